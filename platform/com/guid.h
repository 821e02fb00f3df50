// GUID, IID and CLSID: 128-bit identifiers of interfaces, classes and libraries.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) {
    return IsEqualGUID(a, b);
}
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return IsEqualGUID(a, b);
}
constexpr bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}

// Orders GUIDs field by field, so they can key ordered containers.
bool operator<(REFGUID a, REFGUID b);

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

namespace norvanesa::com {

// Number of characters of the braced form "{8-4-4-4-12}", without the terminating NUL.
inline constexpr std::size_t kGuidStringLength = 38;

// Formats a GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hex digits,
// the form the registry and type libraries use.
std::wstring GuidToWString(REFGUID guid);
std::string GuidToString(REFGUID guid);

// Parses the braced form; hex digits of either case. Returns nothing for any other text
// (no braces, wrong group lengths, non-hex digits, trailing characters).
std::optional<GUID> ParseGuid(std::wstring_view text);
std::optional<GUID> ParseGuid(std::string_view text);

// Compile-time parse of the unbraced or braced form, for constants in generated headers:
//   constexpr GUID id = MakeGuid("47ED5184-A398-11D4-BA58-000064657374");
// A malformed literal fails to compile.
consteval GUID MakeGuid(std::string_view text) {
    if (text.size() == kGuidStringLength && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, text.size() - 2);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        throw "MakeGuid: malformed GUID literal";
    }
    auto nibble = [](char c) -> std::uint32_t {
        if (c >= '0' && c <= '9')
            return static_cast<std::uint32_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<std::uint32_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<std::uint32_t>(c - 'A' + 10);
        throw "MakeGuid: non-hex digit in GUID literal";
    };
    auto hex = [&](std::size_t pos, std::size_t count) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < count; ++i)
            v = (v << 4) | nibble(text[pos + i]);
        return v;
    };
    GUID g{};
    g.Data1 = hex(0, 8);
    g.Data2 = static_cast<std::uint16_t>(hex(9, 4));
    g.Data3 = static_cast<std::uint16_t>(hex(14, 4));
    g.Data4[0] = static_cast<std::uint8_t>(hex(19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(hex(21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(hex(24 + 2 * i, 2));
    return g;
}

struct GuidHash {
    std::size_t operator()(REFGUID g) const noexcept;
};

}  // namespace norvanesa::com

template <>
struct std::hash<GUID> {
    std::size_t operator()(REFGUID g) const noexcept { return norvanesa::com::GuidHash{}(g); }
};

// Writes the braced form of rguid into lpsz (room for cchMax characters including the
// NUL). Returns the number of characters written including the NUL, or 0 when the
// buffer is too small or null.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// Parses the braced form into *pclsid. Text that does not start with '{' is taken as a
// ProgID and looked up with CLSIDFromProgID (activation.h), as on Win32. Returns NOERROR,
// CO_E_CLASSSTRING for malformed text or an unregistered ProgID, or E_POINTER /
// E_INVALIDARG for null arguments.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);

// Parses the braced form into *piid. E_INVALIDARG for malformed text.
HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid);

constexpr HRESULT NOERROR = S_OK;
