/*
 * Converts between wide strings, one code point per wchar_t, and UTF-8 by hand, without the C
 * library's locale-dependent converters. Both directions substitute U+FFFD for anything that
 * cannot be represented, so neither ever fails.
 */
#include "platform/com/text.h"

#include <cstdint>

namespace norvanesa::com {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point in 1 to 4 bytes chosen by its range; for example U+00E9 becomes 0xC3 0xA9
// (0xC0|0x03, then 0x80|0x29).
void AppendUtf8(std::string& out, char32_t cp) {
    // Surrogates and values beyond U+10FFFF are not valid scalar values, so they are replaced
    // before the length is chosen.
    if (cp >= 0xD800 && cp <= 0xDFFF)
        cp = kReplacement;
    if (cp > 0x10FFFF)
        cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    // Reserving the input length is a lower bound, since each wchar_t yields at least one byte.
    out.reserve(text.size());
    for (wchar_t wc : text) {
        AppendUtf8(out, static_cast<char32_t>(static_cast<std::uint32_t>(wc)));
    }
    return out;
}

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        // len stays 0 for a lead byte that starts no sequence (a stray continuation byte, or 0xF8
        // and above); min is the smallest value that length may encode, which rejects overlong
        // forms.
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07, min = 0x10000;
        }
        // The length check keeps the continuation loop inside the input when a sequence is cut off
        // at the end.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (s[i + k] & 0x3F);
            }
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.push_back(static_cast<wchar_t>(cp));
            i += len;
        } else {
            // Only the bad lead byte is consumed, so the following bytes are decoded afresh; C0 80
            // yields two U+FFFD, one for the overlong lead and one for the stray continuation
            // byte.
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
        }
    }
    return out;
}

}  // namespace norvanesa::com
