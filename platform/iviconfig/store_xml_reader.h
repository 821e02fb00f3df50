// Reading the configuration store's XML file format (described in store-file-format.md).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/iviconfig/config_store.h"

namespace norvanesa::iviconfig {

// A store read from text, with the references that lead nowhere.
struct ParsedStore {
    ConfigStore store;
    // One sentence per dangling reference, prefixed "<source>:<line>: ".
    std::vector<std::string> problems;
};

// Largest store file accepted, in bytes; larger input is refused before it is parsed.
inline constexpr std::size_t kMaxStoreFileSize = 64u << 20;

// Parses the text of a store file into a complete store. `sourceName` names the input in
// messages (normally the file path).
//
// Returns the store with its references linked; a reference to an entry the file does not
// contain is kept by name and listed in `problems`. A software module's reference to a
// published API missing from the global list adds that API to the list.
//
// Throws StoreError (DESERIALIZE_FAILED) with "<source>:<line>: <what is wrong>" for text
// that is not well-formed XML, is not a store, has a document type declaration, has an
// unknown or repeated element, a missing or repeated name, a value of the wrong form, a
// structure nested deeper than kMaxStructureDepth, or is larger than kMaxStoreFileSize.
// Nothing is returned partially.
ParsedStore ParseStoreXml(std::string_view text, const std::string& sourceName);

}  // namespace norvanesa::iviconfig
