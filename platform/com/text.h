// Conversion between the runtime's wide text (wchar_t, UTF-32 on Linux) and the narrow
// text used inside the driver and on the wire (UTF-8, the "ANSI code page" of this
// platform). Independent of setlocale: a client's locale never changes what is sent.
#pragma once

#include <string>
#include <string_view>

namespace norvanesa::com {

// Encodes wide text as UTF-8. Code points that cannot be encoded (surrogates, values
// above U+10FFFF) become U+FFFD. Embedded NULs are kept.
std::string WideToUtf8(std::wstring_view text);

// Decodes UTF-8. Each byte of a malformed, overlong or truncated sequence becomes
// U+FFFD, so decoding never fails and never reads past the input. Embedded NULs are kept.
std::wstring Utf8ToWide(std::string_view text);

// Characters that the narrow-text parsers of the project skip around tokens.
inline constexpr std::string_view kBlanks = " \t";
inline constexpr std::string_view kWhiteSpace = " \t\r\n";

// `text` without its leading and trailing characters that stand in `set`.
constexpr std::string_view TrimChars(std::string_view text, std::string_view set) noexcept {
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

}  // namespace norvanesa::com
