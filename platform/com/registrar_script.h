// Registry scripts: the text a module carries to describe the registry entries it owns,
// parsed into a tree and applied to or reversed on a RegistryTree.
//
// Syntax (tokens are separated by white space; keywords are matched without regard to
// case and only when not quoted):
//
//   script  := { root '{' body '}' }
//   root    := HKCR | HKEY_CLASSES_ROOT | HKLM | HKEY_LOCAL_MACHINE | HKCU | HKEY_CURRENT_USER
//   body    := { entry }
//   entry   := 'val' name '=' value                    a named value of the enclosing key
//            | [modifier] name ['=' value] ['{' body '}']
//                                                      a key, its default value, its content
//   modifier:= NoRemove | ForceRemove | Delete
//   value   := 's' text                                REG_SZ
//            | 'd' number                              REG_DWORD: decimal or 0x hex, 32 bits
//   name, text, number := a bare word (any run of characters other than white space) or a
//            quoted string 'like this' on one line, in which '' stands for one quote
//            ('It''s' is It's). Backslashes are ordinary characters.
//
// '{', '}' and '=' are tokens only when they stand alone, so a class key such as
// {47ED5184-A398-11D4-BA58-000064657374} is a bare name. Key names follow the registry's
// rules (no backslash: nest the keys instead). Nesting is limited to 128 levels.
//
// Replacements: in every name and text, %NAME% is replaced by the value the caller gave
// for NAME (names matched without regard to case) and %% stands for one percent sign. A
// name without a value is an error. Replacements work inside one token and never form
// syntax, so a value may hold quotes, braces or blanks.
//
// Applying (registration), entry by entry in script order:
//   - a key is opened or created and its default value set when the script gives one;
//   - ForceRemove deletes the key with everything below it first, then writes it anew;
//   - Delete deletes the key with everything below it (and writes nothing);
//   - val sets the named value;
//   - NoRemove has no effect.
// Reversing (unregistration):
//   - a key that does not exist is skipped with all its entries;
//   - the entries inside a key are reversed first; val deletes its value;
//   - then a ForceRemove key is deleted with everything below it;
//   - a NoRemove key is kept;
//   - any other key is deleted when no subkeys remain in it (its other values go with it),
//     and kept when it still has subkeys that other registrations put there;
//   - Delete entries are ignored.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/registry_tree.h"

namespace norvanesa::com {

// Orders names as the registry compares them (ASCII without regard to case).
struct RegistryNameLess {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const {
        return CompareRegistryNames(a, b) < 0;
    }
};

// Replacement values by name; values are plain text (no %% doubling any more).
using RegistrarReplacements = std::map<std::wstring, std::wstring, RegistryNameLess>;

// A value written by a script.
struct RegistrarData {
    DWORD type = REG_SZ;
    std::wstring text;  // REG_SZ
    DWORD number = 0;   // REG_DWORD
};

// One entry of a body: a key (with its own body) or a named value.
struct RegistrarEntry {
    enum class Kind { Key, Value };
    enum class Modifier { None, NoRemove, ForceRemove, Delete };

    Kind kind = Kind::Key;
    Modifier modifier = Modifier::None;
    std::wstring name;
    std::optional<RegistrarData> data;     // default value of a key, or the named value
    std::vector<RegistrarEntry> children;  // keys only
};

// The entries under one root.
struct RegistrarBlock {
    RegistryRoot root = RegistryRoot::ClassesRoot;
    std::vector<RegistrarEntry> entries;
};

struct RegistrarScript {
    std::vector<RegistrarBlock> blocks;
};

// Where and why a script was refused; line and column count characters from 1.
struct RegistrarScriptError {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string message;
};

// Deepest nesting of braces a script may use.
inline constexpr std::size_t kMaxRegistrarNesting = 128;

// Parses a script, expanding replacements. Returns false with *error filled for any text
// outside the syntax above, an unknown replacement, a lone '%', or an invalid key or value
// name after expansion.
bool ParseRegistrarScript(std::wstring_view text, const RegistrarReplacements& replacements,
                          RegistrarScript* script, RegistrarScriptError* error);

enum class RegistrarAction { Register, Unregister };

// Applies (Register) or reverses (Unregister) a parsed script on a tree, by the rules
// above. Cannot fail: the parser has already checked every name.
void ApplyRegistrarScript(const RegistrarScript& script, RegistrarAction action,
                          RegistryTree* tree);

}  // namespace norvanesa::com
