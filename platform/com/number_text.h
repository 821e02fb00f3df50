// Numbers as text in the invariant ("C") form, independent of the process locale: the
// reading and writing behind VariantChangeType, VarCyFromStr and VarBstrFromCy, and the
// exact rounding rules (banker's rounding) the Automation conversions use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace norvanesa::com {

// A decimal number read from text: (negative ? -1 : 1) * digits * 10^exponent. digits has
// no leading or trailing zeros and is empty for zero.
struct DecimalNumber {
    bool negative = false;
    std::string digits;
    std::int64_t exponent = 0;
};

// A signed integer of up to 64 bits of magnitude, for conversions between integer types.
struct ExactInteger {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// Reads optional white space, an optional sign, digits with an optional decimal point
// (at least one digit), an optional exponent ("e" or "E", optional sign, digits) and
// optional white space. Nothing else: no group separators, no hex, no "inf"/"nan".
std::optional<DecimalNumber> ParseDecimal(std::wstring_view text);

// The value * 10^scale rounded to an integer with banker's rounding. DISP_E_OVERFLOW when
// the magnitude exceeds 64 bits.
HRESULT DecimalToInteger(const DecimalNumber& number, int scale, ExactInteger* out);

// The nearest double. DISP_E_OVERFLOW beyond the double range; tiny values become 0.
HRESULT DecimalToDouble(const DecimalNumber& number, double* out);

// Rounds half to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2), whatever the floating-point
// rounding mode.
double RoundHalfEven(double value);

// A double rounded half to even as an integer; DISP_E_OVERFLOW for NaN, infinities and
// magnitudes of 2^64 and more.
HRESULT DoubleToInteger(double value, ExactInteger* out);

// Writes value like printf("%.*G", significantDigits): "0.1", "1E+20", "1E-05"; a negative
// zero as "0", infinities as "INF"/"-INF", NaN as "NAN".
std::wstring FormatDouble(double value, int significantDigits);

// Writes an integer in decimal.
std::wstring FormatInteger(const ExactInteger& value);

// Writes a currency amount (scaled by 10 000) with up to four decimals and no trailing
// zeros: "1234.5", "-0.0001", "12".
std::wstring FormatCurrency(std::int64_t scaled);

}  // namespace norvanesa::com
