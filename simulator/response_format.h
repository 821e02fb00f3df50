// Formatting of response data: locale-free numbers, quoted strings, definite-length blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvanesa::sim {

/// NR1: "42", "-7".
std::string FormatInteger(std::int64_t value);
/// NR3 with 12 significant digits: "1.00000000000E+07". Locale-free.
std::string FormatReal(double value);
/// String response data: the text in double quotes, embedded quotes doubled.
std::string QuoteString(std::string_view text);
/// Appends a definite-length block header "#<n><len>" for `length` data bytes.
void AppendBlockHeader(std::string& out, std::size_t length);

}  // namespace norvanesa::sim
