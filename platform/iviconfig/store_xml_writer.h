// Writing the configuration store's XML file format (described in store-file-format.md).
#pragma once

#include <string>

#include "platform/iviconfig/config_store.h"

namespace norvanesa::iviconfig {

// The text of a store file holding `store`, UTF-8, indented for people to read.
//
// Numbers, booleans, names, resource descriptors and string values are always written;
// other empty texts and empty lists inside an entry are left out (a reader takes them as
// empty). Published APIs that a software module lists but the global list lacks are
// written into the global list.
// References are written by the name of their entry, dangling ones by the name they keep.
//
// Never writes what ParseStoreXml would refuse. Throws StoreError (SERIALIZE_FAILED),
// naming the entry and field, when a text holds something an XML file cannot carry
// (invalid UTF-8, control characters other than tab, line feed and carriage return), when
// two entries of a list (or virtual names of a session, data components of a list) share a
// name or one has none, when a virtual range has Max below Min, or when structures nest
// deeper than kMaxStructureDepth. Nothing is written in that case.
std::string FormatStoreXml(const ConfigStore& store);

// The text of single entries in the same form, used to tell whether two versions of an
// entry differ.
std::string FormatEntryXml(const PublishedApi& api);
std::string FormatEntryXml(const SoftwareModule& module);
std::string FormatEntryXml(const HardwareAsset& asset);
std::string FormatEntryXml(const DriverSession& session);
std::string FormatEntryXml(const LogicalName& logicalName);
// The store's own fields.
std::string FormatEntryXml(const StoreInfo& info);

}  // namespace norvanesa::iviconfig
