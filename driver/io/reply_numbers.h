// Numbers in instrument replies, read the same whatever locale the client process uses.
#pragma once

#include <string_view>

#include "platform/com/hresult.h"

namespace norvanesa::driver {

// The characters of a reply that the integer conversion looks at.
inline constexpr std::size_t kIntegerReplyPrefix = 19;

// Reads the decimal integer at the start of `text`: optional leading white space, an optional
// sign, then digits up to the first character that is not one; a value beyond the 32-bit
// range gives the nearest limit. Returns the number of characters read, 0 when there are no
// digits (and `value` is then left alone).
std::size_t ScanReplyInteger(std::wstring_view text, LONG& value) noexcept;

// Reads a decimal integer from the first 19 characters of `reply`: optional leading white
// space, an optional sign, then digits up to the first character that is not one ("+1"
// gives 1, "1,2" gives 1). Text without digits gives 0; a value beyond the 32-bit range
// gives the nearest limit.
LONG ParseReplyInteger(std::wstring_view reply) noexcept;

// Reads a decimal floating-point number from `reply`: optional leading white space, an
// optional sign, digits with an optional decimal point, an optional exponent, stopping at
// the first character that does not fit. Text without a number gives 0.
double ParseReplyReal(std::wstring_view reply) noexcept;

}  // namespace norvanesa::driver
