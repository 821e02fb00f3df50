/*
 * Implements the in-memory registry tree: comparing and checking names, splitting key paths, and
 * looking up, creating and deleting subkeys and values. Subkeys sit in a vector sorted by
 * CompareRegistryNames, so lookup and insertion both run lower_bound with that comparator, while
 * values stay in creation order and are found by a linear scan. The path operations run
 * SplitKeyPath first, which checks every name, and walk the tree only after that, so a malformed
 * path changes nothing. Names and text are checked where they are set, so CreateSubkey and
 * SetValue refuse what the UTF-8 file cannot hold.
 */
#include "platform/com/registry_tree.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace norvanesa::com {
namespace {

// Folds only ASCII lowercase to uppercase; every other character, including non-ASCII letters,
// keeps its code.
wchar_t FoldCase(wchar_t c) {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// The size test rejects most mismatches before any character is folded; equal sizes leave the full
// comparison to decide.
bool NamesEqual(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && CompareRegistryNames(a, b) == 0;
}

// A character the UTF-8 file can hold unchanged: a Unicode scalar value other than NUL.
bool IsStorable(wchar_t c) {
    // Casting to an unsigned 32-bit value means a negative wchar_t becomes huge and fails the
    // range test.
    auto cp = static_cast<std::uint32_t>(c);
    return cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

bool AllStorable(std::wstring_view text) {
    return std::all_of(text.begin(), text.end(), IsStorable);
}

}  // namespace

std::wstring_view RegistryRootName(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::ClassesRoot:
            return L"HKEY_CLASSES_ROOT";
        case RegistryRoot::LocalMachine:
            return L"HKEY_LOCAL_MACHINE";
        case RegistryRoot::CurrentUser:
            return L"HKEY_CURRENT_USER";
    }
    return L"";
}

// Because letters fold to uppercase, '_' (0x5F) sorts after every letter: "a_" against "aZ"
// compares 0x5F with 0x5A and gives 1. When one name is a prefix of the other, the shorter name
// sorts first.
int CompareRegistryNames(std::wstring_view a, std::wstring_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compare as unsigned code units so every wchar_t orders the same way.
        auto ca = static_cast<std::uint32_t>(FoldCase(a[i]));
        auto cb = static_cast<std::uint32_t>(FoldCase(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool IsValidKeyName(std::wstring_view name) {
    if (name.empty() || name.size() > kMaxKeyNameLength || !AllStorable(name))
        return false;
    // Backslash is refused because it separates names in a path; control characters are refused on
    // top of the storability test.
    return std::none_of(name.begin(), name.end(), [](wchar_t c) { return c == L'\\' || c < 0x20; });
}

bool IsValidValueName(std::wstring_view name) {
    return name.size() <= kMaxValueNameLength && AllStorable(name);
}

bool IsValidStringData(std::wstring_view text) {
    return AllStorable(text);
}

// Example: "A\B\" loses its trailing backslash and gives {"A", "B"}. "\A" and "A\\B" fail because
// an empty name is not a valid key name. On failure, names may already hold the names found before
// the bad one.
bool SplitKeyPath(std::wstring_view path, std::vector<std::wstring_view>* names) {
    names->clear();
    if (!path.empty() && path.back() == L'\\')
        path.remove_suffix(1);
    if (path.empty())
        return true;
    while (true) {
        std::size_t sep = path.find(L'\\');
        std::wstring_view name = path.substr(0, sep);
        if (!IsValidKeyName(name))
            return false;
        // The check runs before the push, so 512 names pass and the 513th fails.
        if (names->size() == kMaxKeyDepth)
            return false;
        names->push_back(name);
        if (sep == std::wstring_view::npos)
            return true;
        path.remove_prefix(sep + 1);
    }
}

// Delegates to the const overload; the const_cast is sound because *this is not const here.
RegistryKey* RegistryKey::FindSubkey(std::wstring_view name) {
    return const_cast<RegistryKey*>(std::as_const(*this).FindSubkey(name));
}

const RegistryKey* RegistryKey::FindSubkey(std::wstring_view name) const {
    // This finds the first subkey not less than name; it matches only when it compares equal, case
    // ignored.
    auto it = std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                               [](const RegistryKey& key, std::wstring_view n) {
                                   return CompareRegistryNames(key.name_, n) < 0;
                               });
    if (it != subkeys_.end() && CompareRegistryNames(it->name_, name) == 0)
        return &*it;
    return nullptr;
}

RegistryKey* RegistryKey::CreateSubkey(std::wstring_view name, bool* created) {
    if (created)
        *created = false;
    if (!IsValidKeyName(name))
        return nullptr;
    auto it = std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                               [](const RegistryKey& key, std::wstring_view n) {
                                   return CompareRegistryNames(key.name_, n) < 0;
                               });
    if (it != subkeys_.end() && CompareRegistryNames(it->name_, name) == 0)
        return &*it;
    if (created)
        *created = true;
    // Inserting at the lower_bound position keeps subkeys_ sorted. Since subkeys_ is a vector, the
    // insert can invalidate pointers to sibling subkeys taken earlier.
    return &*subkeys_.insert(it, RegistryKey(std::wstring(name)));
}

bool RegistryKey::DeleteSubkey(std::wstring_view name) {
    const RegistryKey* key = FindSubkey(name);
    if (key == nullptr)
        return false;
    // The index comes from the pointer's distance to the vector's start; erasing also drops the
    // whole subtree the key holds.
    subkeys_.erase(subkeys_.begin() + (key - subkeys_.data()));
    return true;
}

void RegistryKey::Clear() {
    subkeys_.clear();
    values_.clear();
}

RegistryKey* RegistryKey::FindPath(std::wstring_view path) {
    return const_cast<RegistryKey*>(std::as_const(*this).FindPath(path));
}

const RegistryKey* RegistryKey::FindPath(std::wstring_view path) const {
    std::vector<std::wstring_view> names;
    if (!SplitKeyPath(path, &names))
        return nullptr;
    const RegistryKey* key = this;
    for (std::wstring_view name : names) {
        key = key->FindSubkey(name);
        if (key == nullptr)
            return nullptr;
    }
    return key;
}

// With an empty path this returns this key and leaves *created false.
RegistryKey* RegistryKey::CreatePath(std::wstring_view path, bool* created) {
    if (created)
        *created = false;
    std::vector<std::wstring_view> names;
    if (!SplitKeyPath(path, &names))
        return nullptr;
    RegistryKey* key = this;
    // Every name has already passed SplitKeyPath, so CreateSubkey cannot return null here. Each
    // call overwrites *created, so it ends up describing the last key only.
    for (std::wstring_view name : names)
        key = key->CreateSubkey(name, created);
    return key;
}

const RegistryValue* RegistryKey::FindValue(std::wstring_view name) const {
    for (const RegistryValue& value : values_) {
        if (NamesEqual(value.name, name))
            return &value;
    }
    return nullptr;
}

RegistryValue* RegistryKey::FindValueSlot(std::wstring_view name) {
    // Sound because this overload is non-const, so the value it returns belongs to a mutable key.
    return const_cast<RegistryValue*>(FindValue(name));
}

const std::wstring* RegistryKey::FindString(std::wstring_view name) const {
    const RegistryValue* value = FindValue(name);
    return value != nullptr && value->type == REG_SZ ? &value->text : nullptr;
}

bool RegistryKey::SetValue(RegistryValue value) {
    if (!IsValidValueName(value.name))
        return false;
    // Keeping slot->name preserves the spelling the value was created with: setting "FOO" over an
    // existing "Foo" leaves the name "Foo". The value also keeps its place in values_.
    if (RegistryValue* slot = FindValueSlot(value.name)) {
        value.name = std::move(slot->name);
        *slot = std::move(value);
    } else {
        values_.push_back(std::move(value));
    }
    return true;
}

bool RegistryKey::SetString(std::wstring_view name, std::wstring_view text) {
    // The text is checked here, because SetValue checks only the name.
    if (!IsValidStringData(text))
        return false;
    return SetValue(RegistryValue{std::wstring(name), REG_SZ, std::wstring(text), 0});
}

bool RegistryKey::SetDword(std::wstring_view name, DWORD number) {
    return SetValue(RegistryValue{std::wstring(name), REG_DWORD, {}, number});
}

bool RegistryKey::DeleteValue(std::wstring_view name) {
    const RegistryValue* value = FindValue(name);
    if (value == nullptr)
        return false;
    values_.erase(values_.begin() + (value - values_.data()));
    return true;
}

// The order of roots_ must match the enumerators of RegistryRoot, since Root() indexes the array
// by the enum value.
RegistryTree::RegistryTree()
    : roots_{RegistryKey(std::wstring(RegistryRootName(RegistryRoot::ClassesRoot))),
             RegistryKey(std::wstring(RegistryRootName(RegistryRoot::LocalMachine))),
             RegistryKey(std::wstring(RegistryRootName(RegistryRoot::CurrentUser)))} {}

}  // namespace norvanesa::com
