#include "driver/io/reply_numbers.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace norvanesa::driver {

namespace {

bool IsBlank(wchar_t c) noexcept {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

bool IsDigit(wchar_t c) noexcept {
    return c >= L'0' && c <= L'9';
}

}  // namespace

std::size_t ScanReplyInteger(std::wstring_view text, LONG& value) noexcept {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    if (i == text.size() || !IsDigit(text[i]))
        return 0;
    // Accumulate in 64 bits, held at one past the largest 32-bit value.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<LONG>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        magnitude = std::min(magnitude * 10 + (text[i] - L'0'), kLimit);
    value = negative ? static_cast<LONG>(-magnitude)
                     : static_cast<LONG>(
                           std::min<std::int64_t>(magnitude, std::numeric_limits<LONG>::max()));
    return i;
}

LONG ParseReplyInteger(std::wstring_view reply) noexcept {
    LONG value = 0;
    ScanReplyInteger(reply.substr(0, std::min(reply.size(), kIntegerReplyPrefix)), value);
    return value;
}

double ParseReplyReal(std::wstring_view reply) noexcept {
    std::size_t i = 0;
    while (i < reply.size() && IsBlank(reply[i]))
        ++i;
    // Copy the longest run that can belong to a number as narrow text; from_chars then
    // takes the longest valid prefix of it, in the C locale's format.
    char text[400];
    std::size_t length = 0;
    bool negative = false;
    if (i < reply.size() && (reply[i] == L'+' || reply[i] == L'-')) {
        negative = reply[i] == L'-';
        ++i;
    }
    for (; i < reply.size() && length < sizeof(text); ++i) {
        const wchar_t c = reply[i];
        if (IsDigit(c) || c == L'.' || c == L'e' || c == L'E' || c == L'+' || c == L'-')
            text[length++] = static_cast<char>(c);
        else
            break;
    }
    const std::string_view number(text, length);
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                              std::chars_format::general);
    (void)end;
    if (error == std::errc::invalid_argument)
        return 0.0;
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value unset: give the infinity or zero the text means.
        const std::size_t exponent = number.find_first_of("eE");
        const bool tiny = exponent != std::string_view::npos &&
                          number.find('-', exponent) != std::string_view::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

}  // namespace norvanesa::driver
