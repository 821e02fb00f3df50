// The registry as an in-memory tree: three roots, keys with case-insensitive names, and
// values of type REG_SZ or REG_DWORD. The file store (registry_store.h) loads and saves
// it; the Win32 API (registry.h), the registrar and type-library registration work on it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/wtypes.h"

// Value types of the registry (only REG_SZ and REG_DWORD are stored).
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

namespace norvanesa::com {

// The predefined keys a path starts from.
enum class RegistryRoot { ClassesRoot, LocalMachine, CurrentUser };
inline constexpr std::size_t kRegistryRootCount = 3;

// The long name of a root ("HKEY_CLASSES_ROOT", ...).
std::wstring_view RegistryRootName(RegistryRoot root);

// Longest key name, in characters, as on Win32.
inline constexpr std::size_t kMaxKeyNameLength = 255;
// Longest value name, in characters, as on Win32.
inline constexpr std::size_t kMaxValueNameLength = 16383;

// Compares two names as the registry does: ASCII letters without regard to case, every
// other character by its code. Returns <0, 0 or >0.
int CompareRegistryNames(std::wstring_view a, std::wstring_view b);

// Names and text are stored as UTF-8, so each character must be a Unicode scalar value
// (no surrogate, nothing above U+10FFFF) other than NUL; anything else is refused rather
// than changed on the way to the file.

// True when `name` can name a key: 1 to 255 such characters, no backslash and no control
// character (below U+0020).
bool IsValidKeyName(std::wstring_view name);

// True when `name` can name a value: up to 16383 such characters. The empty name is the
// key's default value.
bool IsValidValueName(std::wstring_view name);

// True when `text` can be stored as REG_SZ data.
bool IsValidStringData(std::wstring_view text);

// Deepest nesting of keys below a root, as on Win32.
inline constexpr std::size_t kMaxKeyDepth = 512;

// Splits a backslash-separated key path into its names. An empty path gives no names; a
// single trailing backslash is ignored. Returns false for an empty name inside the path
// (leading or doubled backslash), an invalid key name, or more than kMaxKeyDepth names.
bool SplitKeyPath(std::wstring_view path, std::vector<std::wstring_view>* names);

// One value: a name ("" for the default value), a type and its data.
struct RegistryValue {
    std::wstring name;
    DWORD type = REG_SZ;
    std::wstring text;  // REG_SZ
    DWORD number = 0;   // REG_DWORD

    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// A key: its name as first written, its values in the order they were created, and its
// subkeys in case-insensitive order of their names (the order Win32 enumerates them in).
class RegistryKey {
public:
    RegistryKey() = default;
    explicit RegistryKey(std::wstring name) : name_(std::move(name)) {}

    const std::wstring& Name() const { return name_; }

    const std::vector<RegistryKey>& Subkeys() const { return subkeys_; }
    // The subkey with that name (any case), or null.
    RegistryKey* FindSubkey(std::wstring_view name);
    const RegistryKey* FindSubkey(std::wstring_view name) const;
    // Opens the subkey with that name or creates it; *created (optional) tells which.
    // Returns null when the name is not a valid key name.
    RegistryKey* CreateSubkey(std::wstring_view name, bool* created = nullptr);
    // Removes the subkey with all it holds. Returns false when there is none.
    bool DeleteSubkey(std::wstring_view name);
    // Removes every subkey and every value.
    void Clear();

    // The key at a backslash-separated path below this one (the empty path is this key),
    // or null when a key on the way is missing or the path is malformed.
    RegistryKey* FindPath(std::wstring_view path);
    const RegistryKey* FindPath(std::wstring_view path) const;
    // Opens or creates every key along the path. *created (optional) tells whether the
    // last key was new. Returns null for a malformed path.
    RegistryKey* CreatePath(std::wstring_view path, bool* created = nullptr);

    const std::vector<RegistryValue>& Values() const { return values_; }
    // The value with that name (any case), "" for the default value, or null.
    const RegistryValue* FindValue(std::wstring_view name) const;
    // The text of a REG_SZ value, or null when missing or of another type.
    const std::wstring* FindString(std::wstring_view name) const;
    // Sets a value, replacing one of the same name (keeping its place and the spelling of
    // its name). Returns false, changing nothing, for an invalid name or text.
    bool SetString(std::wstring_view name, std::wstring_view text);
    bool SetDword(std::wstring_view name, DWORD number);
    // Removes a value. Returns false when there is none.
    bool DeleteValue(std::wstring_view name);

    friend bool operator==(const RegistryKey&, const RegistryKey&) = default;

private:
    RegistryValue* FindValueSlot(std::wstring_view name);
    bool SetValue(RegistryValue value);

    std::wstring name_;
    std::vector<RegistryValue> values_;
    std::vector<RegistryKey> subkeys_;
};

// The whole registry: one key per root.
class RegistryTree {
public:
    RegistryTree();

    RegistryKey& Root(RegistryRoot root) { return roots_[static_cast<std::size_t>(root)]; }
    const RegistryKey& Root(RegistryRoot root) const {
        return roots_[static_cast<std::size_t>(root)];
    }

    friend bool operator==(const RegistryTree&, const RegistryTree&) = default;

private:
    std::array<RegistryKey, kRegistryRootCount> roots_;
};

}  // namespace norvanesa::com
