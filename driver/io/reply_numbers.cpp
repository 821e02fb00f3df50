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

LONG ParseReplyInteger(std::wstring_view reply) noexcept {
    reply = reply.substr(0, std::min(reply.size(), kIntegerReplyPrefix));
    std::size_t i = 0;
    while (i < reply.size() && IsBlank(reply[i]))
        ++i;
    bool negative = false;
    if (i < reply.size() && (reply[i] == L'+' || reply[i] == L'-')) {
        negative = reply[i] == L'-';
        ++i;
    }
    // Accumulate in 64 bits; 19 characters hold at most 19 digits, which still fit.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<LONG>::max()} + 1;
    std::int64_t value = 0;
    for (; i < reply.size() && IsDigit(reply[i]); ++i) {
        value = value * 10 + (reply[i] - L'0');
        if (value > kLimit)
            value = kLimit;
    }
    if (negative)
        return static_cast<LONG>(-value);
    return static_cast<LONG>(std::min<std::int64_t>(value, std::numeric_limits<LONG>::max()));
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
