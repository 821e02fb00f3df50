/*
 * Reads and writes numbers as text in a fixed form, independent of the locale. ParseDecimal turns
 * text into a DecimalNumber: a digit string with no leading or trailing zeros, plus a power-of-ten
 * exponent. DecimalToInteger rounds that digit string half to even without using floating point.
 * DecimalToDouble rebuilds a short "digits e exponent" string for std::from_chars. RoundHalfEven
 * and DoubleToInteger do the same rounding on doubles. The Format functions write values with
 * std::to_chars. Nothing here keeps state between calls.
 */
#include "platform/com/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace norvanesa::com {
namespace {

bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f';
}

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

std::wstring Widen(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}

// Exponents beyond this read as "very large"; any double is far inside.
constexpr std::int64_t kExponentLimit = 1'000'000'000;

}  // namespace

std::optional<DecimalNumber> ParseDecimal(std::wstring_view text) {
    std::size_t i = 0;
    std::size_t n = text.size();
    while (i < n && IsSpace(text[i]))
        ++i;
    while (n > i && IsSpace(text[n - 1]))
        --n;
    DecimalNumber r;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) {
        r.negative = text[i] == L'-';
        ++i;
    }
    bool anyDigit = false;
    bool point = false;
    for (; i < n; ++i) {
        const wchar_t c = text[i];
        if (IsDigit(c)) {
            anyDigit = true;
            // Each digit after the point lowers the exponent by one. For example, "12.50" collects
            // "1250" with exponent -2.
            if (point)
                --r.exponent;
            // Leading zeros are dropped: "0.05" gives digits "5" with exponent -2.
            if (!r.digits.empty() || c != L'0')
                r.digits.push_back(static_cast<char>(c));
        } else if (c == L'.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!anyDigit)
        return std::nullopt;
    if (i < n && (text[i] == L'e' || text[i] == L'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == L'+' || text[i] == L'-')) {
            negativeExponent = text[i] == L'-';
            ++i;
        }
        if (i == n || !IsDigit(text[i]))
            return std::nullopt;
        std::int64_t e = 0;
        for (; i < n && IsDigit(text[i]); ++i) {
            // Once e reaches the limit it stops growing, so an exponent of any length never
            // overflows int64.
            if (e < kExponentLimit)
                e = e * 10 + (text[i] - L'0');
        }
        r.exponent += negativeExponent ? -e : e;
    }
    if (i != n)
        return std::nullopt;
    // Trailing zeros move into the exponent: "1250" at -2 becomes "125" at -1, and "1200" becomes
    // "12" at 2.
    while (!r.digits.empty() && r.digits.back() == '0') {
        r.digits.pop_back();
        ++r.exponent;
    }
    // Every zero ends up as one form, so "-0.0e5" equals plain zero.
    if (r.digits.empty()) {
        r.negative = false;
        r.exponent = 0;
    }
    return r;
}

HRESULT DecimalToInteger(const DecimalNumber& number, int scale, ExactInteger* out) {
    if (number.digits.empty()) {
        *out = ExactInteger{};
        return S_OK;
    }
    const auto len = static_cast<std::int64_t>(number.digits.size());
    // For example, digits "125" with exponent -1 and scale 0 give intLen 2, that is "12" with '5'
    // first after the point. With scale 4, intLen is 6, giving 125000.
    const std::int64_t intLen = len + number.exponent + scale;  // digits before the point
    // digits10 of uint64 is 19, so more than 20 integer digits can never fit; 20 digits are left
    // to the overflow checks below.
    if (intLen > std::numeric_limits<std::uint64_t>::digits10 + 1)
        return DISP_E_OVERFLOW;
    std::uint64_t mag = 0;
    for (std::int64_t k = 0; k < intLen; ++k) {
        // Positions past the stored digits come from a positive exponent and count as zeros.
        const unsigned d = k < len ? static_cast<unsigned>(number.digits[k] - '0') : 0u;
        if (__builtin_mul_overflow(mag, 10u, &mag) || __builtin_add_overflow(mag, d, &mag))
            return DISP_E_OVERFLOW;
    }
    // digits has no trailing zeros: any digit after the first fractional one is non-zero.
    if (intLen >= 0 && intLen < len) {
        const char first = number.digits[intLen];
        const bool moreAfter = intLen + 1 < len;
        // Half to even. 12.5 keeps mag 12 because 12 is even; 13.5 becomes 14; 12.51 has more
        // digits after the 5, so it becomes 13. A negative intLen means a value below 0.1, which
        // rounds to 0.
        if (first > '5' || (first == '5' && (moreAfter || (mag & 1u) != 0))) {
            if (__builtin_add_overflow(mag, 1u, &mag))
                return DISP_E_OVERFLOW;
        }
    }
    *out = ExactInteger{number.negative && mag != 0, mag};
    return S_OK;
}

HRESULT DecimalToDouble(const DecimalNumber& number, double* out) {
    if (number.digits.empty()) {
        *out = 0.0;
        return S_OK;
    }
    // The value lies in [10^(adjusted-1), 10^adjusted).
    const std::int64_t adjusted = static_cast<std::int64_t>(number.digits.size()) + number.exponent;
    // The largest double lies in the band adjusted 309, so beyond 310 it surely overflows. Below
    // -330 the value is under the smallest subnormal, about 4.9e-324, and becomes 0.
    if (adjusted > 310)
        return DISP_E_OVERFLOW;
    if (adjusted < -330) {
        *out = 0.0;
        return S_OK;
    }
    // For example, digits "125" with exponent -1 become "125e-1".
    std::string text = number.digits;
    text += 'e';
    text += std::to_string(number.exponent);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports both overflow and underflow this way; the sign of adjusted tells which
    // one happened.
    if (ec == std::errc::result_out_of_range) {
        if (adjusted > 0)
            return DISP_E_OVERFLOW;
        value = 0.0;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = number.negative ? -value : value;
    return S_OK;
}

double RoundHalfEven(double value) {
    const double below = std::floor(value);
    // floor keeps negatives right. For -2.5, below is -3 and diff is 0.5; fmod(-3, 2) is -1, which
    // is not 0, so the result is -2.
    const double diff = value - below;
    if (diff > 0.5)
        return below + 1.0;
    if (diff < 0.5)
        return below;
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

HRESULT DoubleToInteger(double value, ExactInteger* out) {
    if (!std::isfinite(value))
        return DISP_E_OVERFLOW;
    const double r = RoundHalfEven(value);
    // 2^64 is exact as a double, and every double below it fits in uint64.
    constexpr double kTwo64 = 18446744073709551616.0;
    if (r >= kTwo64 || r <= -kTwo64)
        return DISP_E_OVERFLOW;
    *out = ExactInteger{r < 0.0, static_cast<std::uint64_t>(std::fabs(r))};
    return S_OK;
}

std::wstring FormatDouble(double value, int significantDigits) {
    if (std::isnan(value))
        return L"NAN";
    if (std::isinf(value))
        return value < 0 ? L"-INF" : L"INF";
    if (value == 0.0)
        return L"0";
    char buffer[64];
    // General format with a precision matches printf's %g apart from letter case, hence the 'E'
    // conversion below.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::general, significantDigits);
    std::string text(buffer, result.ptr);
    for (char& c : text) {
        if (c == 'e')
            c = 'E';
    }
    return Widen(text);
}

std::wstring FormatInteger(const ExactInteger& value) {
    char buffer[32];
    char* p = buffer;
    if (value.negative && value.magnitude != 0)
        *p++ = '-';
    // A sign plus at most 20 digits of uint64 fit well inside 32 characters.
    const auto result = std::to_chars(p, buffer + sizeof buffer, value.magnitude);
    return Widen(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

std::wstring FormatCurrency(std::int64_t scaled) {
    const bool negative = scaled < 0;
    // Magnitude through unsigned arithmetic so that the most negative value works too.
    const std::uint64_t mag =
        negative ? 0u - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    std::wstring text = FormatInteger(ExactInteger{negative, mag / 10000});
    // FormatInteger drops the sign when the magnitude is 0, so it is put back here. For example,
    // scaled -1 gives "0", then "-0", then "-0.0001".
    if (negative && mag / 10000 == 0)
        text.insert(text.begin(), L'-');
    unsigned fraction = static_cast<unsigned>(mag % 10000);
    if (fraction != 0) {
        wchar_t digits[5] = {};
        // Always four digits, with leading zeros kept. For example, fraction 5000 gives "5000",
        // trimmed to "5", as in "1234.5".
        for (int k = 3; k >= 0; --k) {
            digits[k] = static_cast<wchar_t>(L'0' + fraction % 10);
            fraction /= 10;
        }
        std::wstring_view f(digits, 4);
        while (f.back() == L'0')
            f.remove_suffix(1);
        text += L'.';
        text += f;
    }
    return text;
}

}  // namespace norvanesa::com
