// Turning ivi-config's entry options into store values: virtual names with ranges, and
// initial settings.
#pragma once

#include <string>

#include "platform/iviconfig/config_store.h"

namespace norvanesa::iviconfig::cli {

// Parses a --virtual-name value, NAME=MAPTO[:MIN-MAX[@START]]... (START defaults to MIN;
// indices are whole numbers from 0). Throws UsageError naming the value for any other form
// or for MAX below MIN.
VirtualNamePtr ParseVirtualName(const std::string& option);

// Applies a --setting value, NAME=VALUE: sets NAME in the "Configurable Initial Settings"
// structure of `list`, creating the structure (used in sessions: "Required") and a string
// component as needed; an existing component keeps its type and the value is read as such.
// Throws UsageError for a malformed value, StoreError when the structure is not one.
void ApplySetting(DataComponentList& list, const std::string& option);

// Removes NAME from the "Configurable Initial Settings" structure of `list`; StoreError
// (NOT_EXIST) when there is no such setting.
void RemoveSetting(DataComponentList& list, const std::string& name);

}  // namespace norvanesa::iviconfig::cli
