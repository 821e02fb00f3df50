// The registry API with its Win32 names, signatures and results, over the file-backed
// registry of registry_store.h.
//
// Differences from Win32 a caller may meet:
// - Only REG_SZ and REG_DWORD values are stored; other types give ERROR_NOT_SUPPORTED.
//   Strings may not hold NUL, surrogates or code points above U+10FFFF
//   (ERROR_INVALID_PARAMETER): the file keeps text as UTF-8 and must not change it.
// - REG_SZ data are wchar_t (4 bytes on Linux); byte counts are in those units.
// - The three roots are separate trees: HKEY_CLASSES_ROOT is not a merged view of the
//   machine and user classes.
// - A handle names its key by path. If the key is deleted, calls through the handle fail
//   with ERROR_KEY_DELETED; if a key of the same name is created again, the handle sees
//   the new key.
// - Access rights are checked per handle (KEY_QUERY_VALUE to read values,
//   KEY_SET_VALUE to write or delete them, KEY_ENUMERATE_SUB_KEYS to list subkeys,
//   KEY_CREATE_SUB_KEY to create one); there is no security descriptor behind them.
// - Last-write times reported by RegEnumKeyExW are the modification time of the file.
// - After a failure, GetRegistryErrorText (below) says more, for example the line and
//   column of a malformed registry file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"
#include "platform/com/registry_tree.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;

// Predefined handles, with their Win32 values (sign-extended 32-bit constants).
#define NV_PREDEFINED_HKEY(value) \
    (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<LONG>(value))))
#define HKEY_CLASSES_ROOT NV_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER NV_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE NV_PREDEFINED_HKEY(0x80000002u)

// Access rights (REGSAM).
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options of RegCreateKeyExW; only non-volatile keys are supported.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0000;
constexpr DWORD REG_OPTION_VOLATILE = 0x0001;

// Dispositions reported by RegCreateKeyExW.
constexpr DWORD REG_CREATED_NEW_KEY = 0x0001;
constexpr DWORD REG_OPENED_EXISTING_KEY = 0x0002;

// Opens the key hKey\lpSubKey, creating it and every missing key on the way.
// hKey: an open handle or a predefined one. lpSubKey: backslash-separated path; null or
// empty opens a new handle to hKey itself. Reserved must be 0; lpClass and
// lpSecurityAttributes are ignored. dwOptions: REG_OPTION_NON_VOLATILE only
// (ERROR_NOT_SUPPORTED otherwise). samDesired: the rights of the new handle.
// *phkResult receives the handle (close it with RegCloseKey); *lpdwDisposition
// (optional) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
// Returns ERROR_SUCCESS; ERROR_BAD_PATHNAME for an empty name inside the path, a name
// with a control character or one longer than 255 characters; ERROR_ACCESS_DENIED when
// a key must be created and hKey lacks KEY_CREATE_SUB_KEY or the file cannot be written.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                        DWORD dwOptions, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);

// Opens the existing key hKey\lpSubKey (null or empty: a new handle to hKey).
// ulOptions must be 0. Returns ERROR_FILE_NOT_FOUND when the key does not exist,
// ERROR_BAD_PATHNAME for a malformed path.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult);

// Closes a handle. Predefined handles may be passed and stay valid.
// Returns ERROR_INVALID_HANDLE for anything that is not an open handle.
LSTATUS RegCloseKey(HKEY hKey);

// Reads the value lpValueName (null or empty: the default value) of hKey.
// lpReserved must be null. *lpType (optional) receives REG_SZ or REG_DWORD. With lpData
// null, *lpcbData receives the size in bytes (REG_SZ: including the terminating NUL).
// With lpData set, *lpcbData is the buffer size in bytes on entry and the size of the
// data on return. Returns ERROR_FILE_NOT_FOUND when there is no such value,
// ERROR_MORE_DATA (with the size needed in *lpcbData) when the buffer is too small,
// ERROR_INVALID_PARAMETER when lpData is given without lpcbData.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData);

// Sets the value lpValueName (null or empty: the default value) of hKey, replacing one
// of the same name. REG_SZ: lpData holds cbData bytes of wchar_t, normally ending in a
// NUL (one terminating NUL is dropped; a NUL before it is refused). REG_DWORD: cbData is
// 4. Returns ERROR_NOT_SUPPORTED for other types, ERROR_INVALID_PARAMETER for malformed
// data, ERROR_ACCESS_DENIED without KEY_SET_VALUE.
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData);

// Deletes the key hKey\lpSubKey, which must have no subkeys (ERROR_ACCESS_DENIED
// otherwise, as on Win32). lpSubKey empty deletes hKey's own key. Returns
// ERROR_FILE_NOT_FOUND when it does not exist; a root cannot be deleted.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// Deletes hKey\lpSubKey with all its subkeys and values. With lpSubKey null or empty,
// deletes every subkey and value of hKey but keeps hKey. Returns ERROR_FILE_NOT_FOUND when the
// key does not exist.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// Deletes one value (null or empty name: the default value). ERROR_FILE_NOT_FOUND when
// there is none.
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Reads the name of subkey number dwIndex of hKey, in case-insensitive order of names.
// lpcchName: buffer size in characters (with room for the NUL) on entry, length without
// the NUL on return. lpReserved must be null; lpClass receives an empty class name when
// given; *lpftLastWriteTime (optional) receives the file's modification time.
// Returns ERROR_NO_MORE_ITEMS past the last subkey, ERROR_MORE_DATA when the name does
// not fit.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                      LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                      PFILETIME lpftLastWriteTime);

// Reads value number dwIndex of hKey (values in the order they were created): its name
// (lpcchValueName as for RegEnumKeyExW; the default value has the empty name), type and
// data (as for RegQueryValueExW; lpData and lpcbData may be null). Returns
// ERROR_NO_MORE_ITEMS past the last value, ERROR_MORE_DATA when the name or the data does
// not fit.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

#define RegCreateKeyEx RegCreateKeyExW
#define RegOpenKeyEx RegOpenKeyExW
#define RegQueryValueEx RegQueryValueExW
#define RegSetValueEx RegSetValueExW
#define RegDeleteKey RegDeleteKeyW
#define RegDeleteTree RegDeleteTreeW
#define RegDeleteValue RegDeleteValueW
#define RegEnumKeyEx RegEnumKeyExW
#define RegEnumValue RegEnumValueW

namespace norvanesa::com {

// The message of the last failing registry call of this thread (what failed and why,
// with file path, line and column for a malformed file); empty when the failure had no
// more to say than its code. Calls that succeed leave it as it is, like GetLastError.
std::string GetRegistryErrorText();

}  // namespace norvanesa::com
