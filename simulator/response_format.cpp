/*
 * Builds response data text using std::to_chars, which never consults the locale. Reals get an
 * upper-case exponent; strings are quoted with embedded quotes doubled; block headers state the
 * digit count and then the length.
 */
#include "simulator/response_format.h"

#include <charconv>
#include <system_error>

namespace norvanesa::sim {

std::string FormatInteger(std::int64_t value) {
    // 24 bytes hold the longest int64 text, "-9223372036854775808" (20 characters), so the
    // conversion cannot run out of room.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

std::string FormatReal(double value) {
    char buffer[40];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 11);
    if (ec != std::errc{})
        return "9.91E+37";  // SCPI "not a number"
    std::string out(buffer, end);
    // to_chars writes "1.00000000000e+07"; SCPI instruments use an upper-case E.
    for (char& c : out) {
        if (c == 'e')
            c = 'E';
    }
    return out;
}

std::string QuoteString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

// For 1234 data bytes this appends "#41234": the '#', the digit count 4, then the length.
void AppendBlockHeader(std::string& out, std::size_t length) {
    const std::string digits = std::to_string(length);
    out += '#';
    out += static_cast<char>('0' + digits.size());
    out += digits;
}

}  // namespace norvanesa::sim
