/*
 * Converts GUIDs to and from the braced 38-character text form and gives them an ordering and a
 * hash for containers. Both ParseGuid overloads share one template parser. StringFromGUID2,
 * CLSIDFromString and IIDFromString wrap GuidToWString and ParseGuid with null checks and
 * HRESULTs, and CLSIDFromString also accepts a ProgID.
 */
#include "platform/com/guid.h"

#include <cstdio>
#include <cwchar>
#include <tuple>

#include "platform/com/activation.h"

bool operator<(REFGUID a, REFGUID b) {
    // std::tie compares Data1, Data2, Data3 and then each Data4 byte in turn, stopping at the
    // first difference.
    auto key = [](REFGUID g) {
        return std::tie(g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                        g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    };
    return key(a) < key(b);
}

namespace norvanesa::com {
namespace {

template <class Char>
int HexValue(Char c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

template <class Char>
std::optional<GUID> ParseBraced(std::basic_string_view<Char> text) {
    if (text.size() != kGuidStringLength || text.front() != '{' || text.back() != '}') {
        return std::nullopt;
    }
    // Once the braces are checked and stripped, the positions below count within the 36 characters
    // between them.
    text = text.substr(1, 36);
    for (std::size_t dash : {8u, 13u, 18u, 23u}) {
        if (text[dash] != '-')
            return std::nullopt;
    }
    bool ok = true;
    auto hex = [&](std::size_t pos, std::size_t count) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < count; ++i) {
            int d = HexValue(text[pos + i]);
            if (d < 0)
                ok = false;
            // A bad digit only clears ok. The loop runs on with that value masked to 0xF, and the
            // whole parse is rejected at the ok check afterwards.
            v = (v << 4) | static_cast<std::uint32_t>(d & 0xF);
        }
        return v;
    };
    GUID g{};
    g.Data1 = hex(0, 8);
    g.Data2 = static_cast<std::uint16_t>(hex(9, 4));
    g.Data3 = static_cast<std::uint16_t>(hex(14, 4));
    g.Data4[0] = static_cast<std::uint8_t>(hex(19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(hex(21, 2));
    // The last group starts after the dash at 23, so its six bytes are read at 24, 26, ..., 34.
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(hex(24 + 2 * i, 2));
    if (!ok)
        return std::nullopt;
    return g;
}

}  // namespace

std::string GuidToString(REFGUID g) {
    char buf[kGuidStringLength + 1];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return std::string(buf, kGuidStringLength);
}

std::wstring GuidToWString(REFGUID g) {
    std::string narrow = GuidToString(g);
    return std::wstring(narrow.begin(), narrow.end());
}

std::optional<GUID> ParseGuid(std::wstring_view text) {
    return ParseBraced(text);
}
std::optional<GUID> ParseGuid(std::string_view text) {
    return ParseBraced(text);
}

std::size_t GuidHash::operator()(REFGUID g) const noexcept {
    // FNV-1a over the 16 bytes, field by field so padding never takes part.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            // Bytes are taken lowest first by shifting, so the hash does not depend on the host's
            // byte order.
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    mix(g.Data1, 4);
    mix(g.Data2, 2);
    mix(g.Data3, 2);
    for (auto b : g.Data4)
        mix(b, 1);
    return static_cast<std::size_t>(h);
}

}  // namespace norvanesa::com

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    constexpr int kNeeded = static_cast<int>(norvanesa::com::kGuidStringLength) + 1;
    // 39 characters are needed: the 38 of the text plus the terminating NUL. A buffer of 38
    // returns 0 and is left untouched.
    if (lpsz == nullptr || cchMax < kNeeded)
        return 0;
    std::wstring text = norvanesa::com::GuidToWString(rguid);
    std::wmemcpy(lpsz, text.c_str(), kNeeded);
    return kNeeded;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
    if (pclsid == nullptr)
        return E_POINTER;
    if (lpsz == nullptr)
        return E_INVALIDARG;
    if (lpsz[0] != L'{') {
        // Not the braced form: a ProgID, looked up in the registry.
        CLSID clsid;
        // Any ProgID lookup failure is reported as CO_E_CLASSSTRING, not as the lookup's own code.
        if (FAILED(CLSIDFromProgID(lpsz, &clsid)))
            return CO_E_CLASSSTRING;
        *pclsid = clsid;
        return NOERROR;
    }
    auto parsed = norvanesa::com::ParseGuid(std::wstring_view(lpsz));
    if (!parsed)
        return CO_E_CLASSSTRING;
    *pclsid = *parsed;
    return NOERROR;
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid) {
    if (piid == nullptr)
        return E_POINTER;
    if (lpsz == nullptr)
        return E_INVALIDARG;
    // There is no ProgID fallback here: any text other than the braced form gives E_INVALIDARG.
    auto parsed = norvanesa::com::ParseGuid(std::wstring_view(lpsz));
    if (!parsed)
        return E_INVALIDARG;
    *piid = *parsed;
    return S_OK;
}
