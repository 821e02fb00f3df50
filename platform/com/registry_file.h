// The registry file: the text form of a RegistryTree, in the REGEDIT4 format, UTF-8.
//
//   REGEDIT4
//
//   [HKEY_CLASSES_ROOT\NorvaneSa.NorvaneSa]
//   @="NorvaneSa Class"
//
//   [HKEY_CLASSES_ROOT\NorvaneSa.NorvaneSa\CurVer]
//   @="NorvaneSa.NorvaneSa.4"
//   "Count"=dword:0000000a
//
// The first line is "REGEDIT4" (a UTF-8 byte order mark before it is allowed). A line
// "[ROOT\path]" opens a key, creating it and every key above it; ROOT is one of
// HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER (any case). The value lines that
// follow belong to that key: `@=` is the default value, `"name"=` a named value; the data is
// a quoted string (REG_SZ) or `dword:` with 1 to 8 hex digits (REG_DWORD). In quoted names
// and strings, `\\` is a backslash, `\"` a quote, `\n`, `\r`, `\t` the control characters
// and `\xHH` any other character below U+0020 or U+007F. Blank lines and lines starting
// with ';' are ignored; lines may end in CR LF. A file of zero bytes is an empty registry.
// Key blocks may repeat (they merge); a repeated value replaces the earlier one.
//
// The writer puts every key in a block of its own, parents before children, subkeys in
// the registry's order and values in creation order, so empty keys survive a round trip.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/com/registry_tree.h"

namespace norvanesa::com {

// Where and why a registry file was refused. Line and column count from 1; the column
// counts characters, not bytes.
struct RegistryFileError {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string message;
};

// Parses the text of a registry file into *tree (which is reset first).
// Returns false with *error filled for anything that is not the format above: a missing
// header, an unknown root, a malformed key path, a bad escape, an unterminated string,
// malformed UTF-8, a NUL byte, value types other than strings and dwords, deletion lines.
bool ParseRegistryFile(std::string_view text, RegistryTree* tree, RegistryFileError* error);

// Formats a tree as the text of a registry file.
std::string FormatRegistryFile(const RegistryTree& tree);

}  // namespace norvanesa::com
