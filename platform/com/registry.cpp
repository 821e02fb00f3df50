/*
 * Provides the Win32 registry calls (create, open, close, query, set, delete, enumerate) over a
 * RegistryTree that is read whole with ReadRegistry and changed through UpdateRegistry. A handle
 * is a number mapped by a process-wide table to an OpenKey (root, backslash-joined path, rights),
 * so each use looks the key up again by path, and a key deleted after its handle was opened shows
 * up as ERROR_KEY_DELETED. Most calls first resolve the handle and check its rights, then either
 * read a snapshot or run a mutation as a transaction. Failures return an LSTATUS and leave a
 * message in a thread-local string that GetRegistryErrorText hands back.
 */
#include "platform/com/registry.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/com/registry_store.h"
#include "platform/com/text.h"

namespace norvanesa::com {
namespace {

// Set by Fail on every call and by Report only on failure, so a successful call leaves the
// previous message in place.
thread_local std::string t_errorText;

// What a handle stands for: a key named by its root and path, and the rights it was
// opened with.
struct OpenKey {
    RegistryRoot root = RegistryRoot::ClassesRoot;
    std::wstring path;  // below the root, names joined by backslashes; empty for the root
    // Rights given when the handle was opened; Resolve tests them bit by bit against what each
    // call needs. Predefined root handles always carry KEY_ALL_ACCESS.
    REGSAM access = KEY_ALL_ACCESS;

    bool IsRoot() const { return path.empty(); }
    // Builds the root's name plus the path for error messages; for example, path CLSID\X under a
    // root gives that root's name followed by \CLSID\X, converted to UTF-8.
    std::string Describe() const {
        std::wstring full(RegistryRootName(root));
        if (!path.empty())
            full += L'\\' + path;
        return WideToUtf8(full);
    }
};

// Open handles of the process. Handles are numbers, never pointers, so a stale or made-up
// handle is recognised instead of being followed.
class HandleTable {
public:
    static HandleTable& Instance() {
        // Allocated once and never deleted, so the table stays usable even from destructors of
        // other static objects.
        static HandleTable* table = new HandleTable;  // lives as long as the process
        return *table;
    }

    // next_ grows by 4 under the lock before each insert, so the first handle is 0x1004 and the
    // next is 0x1008. Numbers are not reused within the process, so a closed handle stays unknown
    // instead of naming a later key.
    HKEY Add(OpenKey key) {
        std::lock_guard lock(mutex_);
        next_ += 4;
        keys_.emplace(next_, std::move(key));
        return reinterpret_cast<HKEY>(next_);
    }

    // False for a handle that was never added or is already closed; predefined handles are not in
    // the map, so RegCloseKey tests them first.
    bool Remove(HKEY handle) {
        std::lock_guard lock(mutex_);
        return keys_.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0;
    }

    // Predefined handles are answered without the lock as full-access root keys. Other handles
    // return a copy of the entry, so the caller keeps no reference into the map once the lock is
    // released.
    std::optional<OpenKey> Find(HKEY handle) const {
        if (handle == HKEY_CLASSES_ROOT)
            return OpenKey{RegistryRoot::ClassesRoot, {}, KEY_ALL_ACCESS};
        if (handle == HKEY_LOCAL_MACHINE)
            return OpenKey{RegistryRoot::LocalMachine, {}, KEY_ALL_ACCESS};
        if (handle == HKEY_CURRENT_USER)
            return OpenKey{RegistryRoot::CurrentUser, {}, KEY_ALL_ACCESS};
        std::lock_guard lock(mutex_);
        auto it = keys_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == keys_.end())
            return std::nullopt;
        return it->second;
    }

private:
    // Mutable so that the const Find can lock it.
    mutable std::mutex mutex_;
    std::uintptr_t next_ = 0x1000;
    std::unordered_map<std::uintptr_t, OpenKey> keys_;
};

bool IsPredefined(HKEY handle) {
    return handle == HKEY_CLASSES_ROOT || handle == HKEY_LOCAL_MACHINE ||
           handle == HKEY_CURRENT_USER;
}

// Records the message and passes the code through, so a call site can fail with a single return.
LSTATUS Fail(LSTATUS code, std::string message) {
    t_errorText = std::move(message);
    return code;
}

LSTATUS Report(const RegistryStatus& status) {
    if (!status.Ok())
        t_errorText = status.message;
    return status.code;
}

// A null pointer reads as an empty name or path, so null and empty mean the same to every caller
// of ViewOf.
std::wstring_view ViewOf(LPCWSTR text) {
    return text != nullptr ? std::wstring_view(text) : std::wstring_view();
}

// Joins a handle's path and a subkey path given by a caller; false when the subkey path
// is malformed.
bool JoinPath(const OpenKey& base, LPCWSTR subKey, OpenKey* joined) {
    // SplitKeyPath checks the caller's names first. Example: base path A\B joined with C\D gives
    // A\B\C\D. An empty subkey leaves the path equal to the base's, which callers compare to
    // detect that no subkey was given.
    std::vector<std::wstring_view> names;
    if (!SplitKeyPath(ViewOf(subKey), &names))
        return false;
    *joined = base;
    for (std::wstring_view name : names) {
        if (!joined->path.empty())
            joined->path += L'\\';
        joined->path += name;
    }
    // The second split repeats the checks on the whole joined path, because each part can be
    // within the limits while the sum is not.
    return SplitKeyPath(joined->path, &names);  // the joined path must not be too deep
}

RegistryKey* KeyOf(RegistryTree& tree, const OpenKey& key) {
    // Looked up by root and path each time; nullptr once the key no longer exists in this tree.
    return tree.Root(key.root).FindPath(key.path);
}
const RegistryKey* KeyOf(const RegistryTree& tree, const OpenKey& key) {
    return tree.Root(key.root).FindPath(key.path);
}

// Resolves a handle and checks its rights.
LSTATUS Resolve(HKEY handle, REGSAM needed, OpenKey* key) {
    std::optional<OpenKey> found = HandleTable::Instance().Find(handle);
    if (!found)
        return Fail(ERROR_INVALID_HANDLE, "not an open registry key handle");
    // Example: a handle opened with only KEY_QUERY_VALUE, asked for KEY_SET_VALUE, masks to 0,
    // which differs from the needed bits, so ERROR_ACCESS_DENIED. A need of 0 always passes.
    if ((found->access & needed) != needed)
        return Fail(ERROR_ACCESS_DENIED,
                    "key " + found->Describe() + " was not opened with the rights this call needs");
    *key = std::move(*found);
    return ERROR_SUCCESS;
}

// Resolves a handle (no rights needed) and joins a caller's subkey path to it.
LSTATUS ResolveSubkey(HKEY handle, LPCWSTR subKey, OpenKey* base, OpenKey* key) {
    // Only the base must be a live handle here; callers that need rights on the base check them
    // themselves.
    if (LSTATUS status = Resolve(handle, 0, base); status != ERROR_SUCCESS)
        return status;
    if (!JoinPath(*base, subKey, key))
        return Fail(ERROR_BAD_PATHNAME, "malformed key path '" + WideToUtf8(ViewOf(subKey)) + "'");
    return ERROR_SUCCESS;
}

// Reads the registry and finds the handle's key in it.
LSTATUS Snapshot(const OpenKey& key, std::shared_ptr<const RegistryTree>* tree,
                 const RegistryKey** found) {
    // *found points into *tree, so the caller must keep the shared_ptr alive for as long as it
    // uses the key.
    LSTATUS status = Report(ReadRegistry(tree));
    if (status != ERROR_SUCCESS)
        return status;
    *found = KeyOf(**tree, key);
    if (*found == nullptr)
        return Fail(ERROR_KEY_DELETED, "key " + key.Describe() + " has been deleted");
    return ERROR_SUCCESS;
}

RegistryStatus Deleted(const OpenKey& key) {
    return RegistryStatus::Failure(ERROR_KEY_DELETED,
                                   "key " + key.Describe() + " has been deleted");
}

// Removes `target`, the key at `key`, from its parent.
void DeleteFromParent(RegistryTree& tree, const OpenKey& key, const RegistryKey& target) {
    // The parent is everything before the last backslash: A\B\C gives A\B, and A gives the root.
    // The target was found in this same tree, so its parent exists and the lookup is not checked.
    const std::size_t sep = key.path.rfind(L'\\');
    OpenKey parent = key;
    parent.path = sep == std::wstring::npos ? std::wstring() : key.path.substr(0, sep);
    KeyOf(tree, parent)->DeleteSubkey(target.Name());
}

DWORD DataSize(const RegistryValue& value) {
    // REG_SZ counts the terminating NUL: abc takes four characters of sizeof(wchar_t) bytes each.
    // Any other type is reported as the size of a DWORD.
    return value.type == REG_SZ ? static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t))
                                : static_cast<DWORD>(sizeof(DWORD));
}

// Hands out a value's type and data the way RegQueryValueExW does.
LSTATUS CopyData(const RegistryValue& value, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (data != nullptr && size == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, "a data buffer needs its size");
    if (type != nullptr)
        *type = value.type;
    const DWORD needed = DataSize(value);
    // With no buffer the call only reports the size needed, so a caller can query, allocate and
    // call again.
    if (data == nullptr) {
        if (size != nullptr)
            *size = needed;
        return ERROR_SUCCESS;
    }
    // The needed size goes back even on failure, and the type was already written above, so the
    // caller can retry with a large enough buffer.
    if (*size < needed) {
        *size = needed;
        return Fail(ERROR_MORE_DATA, "the data buffer is too small");
    }
    if (value.type == REG_SZ)
        std::memcpy(data, value.text.c_str(), needed);  // includes the terminating NUL
    else
        std::memcpy(data, &value.number, needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *capacity characters (NUL included);
// *capacity becomes the length without the NUL.
LSTATUS CopyName(std::wstring_view name, LPWSTR buffer, LPDWORD capacity) {
    if (buffer == nullptr || capacity == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, "a name buffer and its size are required");
    // Example: CLSID has 5 characters and needs a capacity of 6; on success *capacity becomes 5.
    // On failure *capacity is left unchanged.
    if (name.size() + 1 > *capacity)
        return Fail(ERROR_MORE_DATA, "the name buffer is too small");
    std::wmemcpy(buffer, name.data(), name.size());
    buffer[name.size()] = L'\0';
    *capacity = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

FILETIME RegistryFileTime() {
    FILETIME time{0, 0};
    struct stat st;
    // The registry file's modification time stands for the time of every key; when stat fails, the
    // result is zero.
    if (::stat(RegistryFilePath().c_str(), &st) != 0)
        return time;
    // 100-nanosecond intervals since 1601-01-01.
    constexpr std::uint64_t kEpochDifference = 11644473600ull;
    // The offset is the number of seconds from 1601 to 1970; seconds are scaled to 100 ns units
    // and the nanoseconds are divided down, then the 64-bit count is split into its low and high
    // halves.
    std::uint64_t ticks =
        (static_cast<std::uint64_t>(st.st_mtim.tv_sec) + kEpochDifference) * 10000000ull +
        static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// Runs a transaction, turning exceptions and the outcome into the call's result.
LSTATUS Transact(const std::function<RegistryStatus(RegistryTree&)>& mutate) {
    // A failure status returned by mutate becomes the call's code and its message becomes the
    // thread's error text.
    return Report(UpdateRegistry(mutate));
}

}  // namespace

std::string GetRegistryErrorText() {
    return t_errorText;
}

}  // namespace norvanesa::com

using namespace norvanesa::com;

// *phkResult is set to null before any other check, so every later failure leaves it null.
// samDesired is stored on the new handle and checked only when that handle is used.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR /*lpClass*/,
                        DWORD dwOptions, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    if (phkResult == nullptr || Reserved != 0)
        return Fail(ERROR_INVALID_PARAMETER, "RegCreateKeyExW: null result or reserved not 0");
    *phkResult = nullptr;
    if (dwOptions != REG_OPTION_NON_VOLATILE)
        return Fail(ERROR_NOT_SUPPORTED, "RegCreateKeyExW: only non-volatile keys are supported");
    OpenKey base;
    OpenKey key;
    if (LSTATUS status = ResolveSubkey(hKey, lpSubKey, &base, &key); status != ERROR_SUCCESS)
        return status;
    key.access = samDesired;

    bool created = false;
    std::shared_ptr<const RegistryTree> tree;
    const RegistryKey* existing = nullptr;
    if (LSTATUS status = Report(ReadRegistry(&tree)); status != ERROR_SUCCESS)
        return status;
    existing = KeyOf(*tree, key);
    // An existing key is opened without needing KEY_CREATE_SUB_KEY on the base; that right is
    // required only when something must be created.
    if (existing == nullptr) {
        // With no subkey given, the missing key is the base itself, so its handle has gone stale.
        if (key.path == base.path)
            return Fail(ERROR_KEY_DELETED, "key " + base.Describe() + " has been deleted");
        if ((base.access & KEY_CREATE_SUB_KEY) == 0)
            return Fail(ERROR_ACCESS_DENIED,
                        "key " + base.Describe() + " was not opened with KEY_CREATE_SUB_KEY");
        LSTATUS status = Transact([&](RegistryTree& t) {
            RegistryKey* parent = KeyOf(t, base);
            if (parent == nullptr)
                return Deleted(base);
            // Path relative to the base: base A\B and key A\B\C\D skip four characters and leave
            // C\D; under a root nothing is skipped.
            const std::wstring_view rest =
                std::wstring_view(key.path).substr(base.path.empty() ? 0 : base.path.size() + 1);
            parent->CreatePath(rest, &created);
            return RegistryStatus::Success();
        });
        if (status != ERROR_SUCCESS)
            return status;
    }
    *phkResult = HandleTable::Instance().Add(std::move(key));
    if (lpdwDisposition != nullptr)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// The base is read first, so a stale hKey gives ERROR_KEY_DELETED, while a missing subkey under a
// live base gives ERROR_FILE_NOT_FOUND.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult) {
    if (phkResult == nullptr || ulOptions != 0)
        return Fail(ERROR_INVALID_PARAMETER, "RegOpenKeyExW: null result or options not 0");
    *phkResult = nullptr;
    OpenKey base;
    OpenKey key;
    if (LSTATUS status = ResolveSubkey(hKey, lpSubKey, &base, &key); status != ERROR_SUCCESS)
        return status;
    key.access = samDesired;
    std::shared_ptr<const RegistryTree> tree;
    const RegistryKey* baseKey = nullptr;
    if (LSTATUS status = Snapshot(base, &tree, &baseKey); status != ERROR_SUCCESS)
        return status;
    if (KeyOf(*tree, key) == nullptr)
        return Fail(ERROR_FILE_NOT_FOUND, "key " + key.Describe() + " does not exist");
    *phkResult = HandleTable::Instance().Add(std::move(key));
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    // Predefined handles close without effect; closing the same handle twice fails the second
    // time, because Remove finds nothing.
    if (IsPredefined(hKey) || HandleTable::Instance().Remove(hKey))
        return ERROR_SUCCESS;
    return Fail(ERROR_INVALID_HANDLE, "RegCloseKey: not an open registry key handle");
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved != nullptr)
        return Fail(ERROR_INVALID_PARAMETER, "RegQueryValueExW: reserved must be null");
    OpenKey key;
    if (LSTATUS status = Resolve(hKey, KEY_QUERY_VALUE, &key); status != ERROR_SUCCESS)
        return status;
    std::shared_ptr<const RegistryTree> tree;
    const RegistryKey* found = nullptr;
    if (LSTATUS status = Snapshot(key, &tree, &found); status != ERROR_SUCCESS)
        return status;
    // A null value name is looked up as the empty name.
    const RegistryValue* value = found->FindValue(ViewOf(lpValueName));
    if (value == nullptr)
        return Fail(ERROR_FILE_NOT_FOUND, "key " + key.Describe() + " has no value '" +
                                              WideToUtf8(ViewOf(lpValueName)) + "'");
    return CopyData(*value, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData) {
    // Arguments and data are checked before the handle is resolved, so bad data is reported as
    // ERROR_INVALID_PARAMETER even when the handle is also bad.
    if (Reserved != 0 || (lpData == nullptr && cbData != 0))
        return Fail(ERROR_INVALID_PARAMETER, "RegSetValueExW: reserved not 0 or no data");
    const std::wstring_view name = ViewOf(lpValueName);
    if (!IsValidValueName(name))
        return Fail(ERROR_INVALID_PARAMETER, "RegSetValueExW: invalid value name");
    RegistryValue value;
    value.type = dwType;
    if (dwType == REG_SZ) {
        if (cbData % sizeof(wchar_t) != 0)
            return Fail(ERROR_INVALID_PARAMETER,
                        "RegSetValueExW: REG_SZ size is not a whole "
                        "number of characters");
        // The bytes are copied as whole characters, and one trailing NUL is dropped, so data with
        // or without its terminator stores the same text: a, b, NUL becomes ab. Any further NUL
        // stays in and is refused by IsValidStringData.
        value.text.resize(cbData / sizeof(wchar_t));
        if (cbData != 0)
            std::memcpy(value.text.data(), lpData, cbData);
        if (!value.text.empty() && value.text.back() == L'\0')
            value.text.pop_back();
        if (!IsValidStringData(value.text))
            return Fail(ERROR_INVALID_PARAMETER,
                        "RegSetValueExW: the string holds a NUL or a character that is not a "
                        "Unicode scalar value");
    } else if (dwType == REG_DWORD) {
        if (cbData != sizeof(DWORD))
            return Fail(ERROR_INVALID_PARAMETER, "RegSetValueExW: REG_DWORD data must be 4 bytes");
        // The four bytes are taken in the host's byte order.
        std::memcpy(&value.number, lpData, sizeof(DWORD));
    } else {
        return Fail(ERROR_NOT_SUPPORTED, "RegSetValueExW: only REG_SZ and REG_DWORD are stored");
    }
    OpenKey key;
    if (LSTATUS status = Resolve(hKey, KEY_SET_VALUE, &key); status != ERROR_SUCCESS)
        return status;
    return Transact([&](RegistryTree& tree) {
        RegistryKey* target = KeyOf(tree, key);
        if (target == nullptr)
            return Deleted(key);
        if (value.type == REG_SZ)
            target->SetString(name, value.text);
        else
            target->SetDword(name, value.number);
        return RegistryStatus::Success();
    });
}

// Unlike most calls here, a null subkey is refused; an empty one names hKey's own key. No rights
// are required on hKey.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (lpSubKey == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, "RegDeleteKeyW: the subkey may not be null");
    OpenKey base;
    OpenKey key;
    if (LSTATUS status = ResolveSubkey(hKey, lpSubKey, &base, &key); status != ERROR_SUCCESS)
        return status;
    if (key.IsRoot())
        return Fail(ERROR_ACCESS_DENIED, "a root key cannot be deleted");
    return Transact([&](RegistryTree& tree) {
        RegistryKey* target = KeyOf(tree, key);
        if (target == nullptr)
            return RegistryStatus::Failure(ERROR_FILE_NOT_FOUND,
                                           "key " + key.Describe() + " does not exist");
        // Only a key without subkeys can be deleted here; its values go with it. RegDeleteTreeW
        // removes whole branches.
        if (!target->Subkeys().empty())
            return RegistryStatus::Failure(ERROR_ACCESS_DENIED,
                                           "key " + key.Describe() + " still has subkeys");
        DeleteFromParent(tree, key, *target);
        return RegistryStatus::Success();
    });
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    OpenKey base;
    OpenKey key;
    if (LSTATUS status = ResolveSubkey(hKey, lpSubKey, &base, &key); status != ERROR_SUCCESS)
        return status;
    // Example: a null or empty subkey keeps hKey's key and empties it with Clear, while subkey X
    // deletes the key X itself from its parent.
    const bool keepKey = key.path == base.path;  // no subkey given: empty hKey itself
    return Transact([&](RegistryTree& tree) {
        RegistryKey* target = KeyOf(tree, key);
        if (target == nullptr)
            return keepKey ? Deleted(key)
                           : RegistryStatus::Failure(ERROR_FILE_NOT_FOUND,
                                                     "key " + key.Describe() + " does not exist");
        if (keepKey) {
            target->Clear();
        } else {
            DeleteFromParent(tree, key, *target);
        }
        return RegistryStatus::Success();
    });
}

// A null value name deletes the value with the empty name.
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    OpenKey key;
    if (LSTATUS status = Resolve(hKey, KEY_SET_VALUE, &key); status != ERROR_SUCCESS)
        return status;
    const std::wstring_view name = ViewOf(lpValueName);
    return Transact([&](RegistryTree& tree) {
        RegistryKey* target = KeyOf(tree, key);
        if (target == nullptr)
            return Deleted(key);
        if (!target->DeleteValue(name))
            return RegistryStatus::Failure(
                ERROR_FILE_NOT_FOUND,
                "key " + key.Describe() + " has no value '" + WideToUtf8(name) + "'");
        return RegistryStatus::Success();
    });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                      LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                      PFILETIME lpftLastWriteTime) {
    if (lpReserved != nullptr || (lpClass != nullptr && lpcchClass == nullptr))
        return Fail(ERROR_INVALID_PARAMETER,
                    "RegEnumKeyExW: reserved not null or class size "
                    "missing");
    OpenKey key;
    if (LSTATUS status = Resolve(hKey, KEY_ENUMERATE_SUB_KEYS, &key); status != ERROR_SUCCESS)
        return status;
    std::shared_ptr<const RegistryTree> tree;
    const RegistryKey* found = nullptr;
    // Each call reads the registry again, so an index refers to the tree at that moment, and
    // changes made between calls can shift entries.
    if (LSTATUS status = Snapshot(key, &tree, &found); status != ERROR_SUCCESS)
        return status;
    if (dwIndex >= found->Subkeys().size())
        return ERROR_NO_MORE_ITEMS;
    if (LSTATUS status = CopyName(found->Subkeys()[dwIndex].Name(), lpName, lpcchName);
        status != ERROR_SUCCESS)
        return status;
    // Keys carry no class, so it is always returned as an empty string.
    if (lpClass != nullptr) {
        if (*lpcchClass > 0)
            lpClass[0] = L'\0';
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime != nullptr)
        *lpftLastWriteTime = RegistryFileTime();
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved != nullptr)
        return Fail(ERROR_INVALID_PARAMETER, "RegEnumValueW: reserved must be null");
    OpenKey key;
    if (LSTATUS status = Resolve(hKey, KEY_QUERY_VALUE, &key); status != ERROR_SUCCESS)
        return status;
    std::shared_ptr<const RegistryTree> tree;
    const RegistryKey* found = nullptr;
    if (LSTATUS status = Snapshot(key, &tree, &found); status != ERROR_SUCCESS)
        return status;
    if (dwIndex >= found->Values().size())
        return ERROR_NO_MORE_ITEMS;
    const RegistryValue& value = found->Values()[dwIndex];
    // The name is copied before the data, so a data buffer that is too small still leaves the name
    // written.
    if (LSTATUS status = CopyName(value.name, lpValueName, lpcchValueName); status != ERROR_SUCCESS)
        return status;
    return CopyData(value, lpType, lpData, lpcbData);
}
