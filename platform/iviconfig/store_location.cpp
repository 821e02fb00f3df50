/*
 * Works out the master store file and the IVI root folder, trying the environment (master store
 * only), then values under HKEY_LOCAL_MACHINE\SOFTWARE\IVI, then the built-in defaults, and tells
 * whether two paths name one file.
 */
#include "platform/iviconfig/store_location.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/com/registry.h"
#include "platform/com/text.h"

namespace norvanesa::iviconfig {

namespace {

// The text of value `name` of HKEY_LOCAL_MACHINE\SOFTWARE\IVI; nothing when the key or the
// value is missing, empty, not text, or the registry cannot be read.
std::optional<std::string> IviRegistryText(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\IVI", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::string> text;
    DWORD type = 0;
    DWORD size = 0;
    // The first query only asks for the size; values that are not REG_SZ, shorter than one
    // character or of 1 MiB or more are ignored.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size >= sizeof(wchar_t) && size < (1u << 20)) {
        // One extra zeroed element keeps the text terminated even when the stored value lacks its
        // NUL: a 10-byte value gives 6 elements and got = 12 bytes.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()),
                             &got) == ERROR_SUCCESS &&
            type == REG_SZ) {
            std::wstring value(buffer.data());  // up to the terminating NUL
            if (!value.empty())
                text = com::WideToUtf8(value);
        }
    }
    RegCloseKey(key);
    return text;
}

}  // namespace

std::string MasterLocation() {
    // An environment variable set to the empty string counts as unset.
    if (const char* fromEnvironment = std::getenv(kMasterLocationVariable);
        fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return RegisteredMasterLocation();
}

std::string RegisteredMasterLocation() {
    return IviRegistryText(L"MasterLocation").value_or(kDefaultMasterLocation);
}

std::string IviRootDir() {
    return IviRegistryText(L"IviStandardRootDir").value_or(kDefaultIviRootDir);
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.empty() || b.empty())
        return false;
    std::error_code ec;
    // equivalent answers only for files that exist; its error is ignored and the check falls
    // through to weakly canonical forms, so "Data/../Data/Store.xml" and "Data/Store.xml" match
    // even before the file exists.
    if (std::filesystem::equivalent(a, b, ec))
        return true;
    std::error_code ecA;
    std::error_code ecB;
    auto canonicalA = std::filesystem::weakly_canonical(a, ecA);
    auto canonicalB = std::filesystem::weakly_canonical(b, ecB);
    return !ecA && !ecB && canonicalA == canonicalB;
}

}  // namespace norvanesa::iviconfig
