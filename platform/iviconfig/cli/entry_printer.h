// How ivi-config shows store entries: aligned text for people, JSON for scripts.
#pragma once

#include <ostream>

#include "platform/iviconfig/cli/json_writer.h"
#include "platform/iviconfig/config_store.h"

namespace norvanesa::iviconfig::cli {

// Full text of one entry, several lines, ending in a newline.
void PrintEntry(std::ostream& out, const HardwareAsset& asset);
void PrintEntry(std::ostream& out, const DriverSession& session);
void PrintEntry(std::ostream& out, const LogicalName& logicalName, const ConfigStore& store);
void PrintEntry(std::ostream& out, const SoftwareModule& module);

// One line per entry of every kind, under a heading per kind.
void PrintList(std::ostream& out, const ConfigStore& store);

// JSON objects of entries; field names are the store's property names in camel case.
void WriteEntry(JsonWriter& json, const HardwareAsset& asset);
void WriteEntry(JsonWriter& json, const DriverSession& session);
void WriteEntry(JsonWriter& json, const LogicalName& logicalName);
void WriteEntry(JsonWriter& json, const SoftwareModule& module);
void WriteEntry(JsonWriter& json, const PublishedApi& api);

// {"publishedApis": [...], "softwareModules": [...], "hardwareAssets": [...],
//  "driverSessions": [...], "logicalNames": [...]}
void WriteStore(JsonWriter& json, const ConfigStore& store);

}  // namespace norvanesa::iviconfig::cli
