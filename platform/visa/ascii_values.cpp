/*
 * Converts between VARIANT values and the text of IEEE 488.2 ASCII data. Both directions first map
 * the ASCII type to a VARTYPE through AsciiArrayType and reject unmapped types. Formatting picks a
 * concrete type for ASCIIType_Any from the value's own type, converts it with VariantChangeType
 * and prints the result. Parsing trims the token, keeps it as text for BSTR, and otherwise reads a
 * decimal number once and narrows it to the target type with explicit range checks.
 */
#include "platform/visa/ascii_values.h"

#include <limits>

#include "platform/com/number_text.h"
#include "platform/com/text.h"

namespace norvanesa::visa {

namespace {

std::string_view TrimToken(std::string_view s) {
    return com::TrimChars(s, com::kWhiteSpace);
}

// Builds the format error with the trimmed token quoted, so the description shows what the
// instrument sent.
Status NotANumber(std::string_view token, const char* what) {
    return Status(kErrorInvalidFormat,
                  "The instrument's reply \"" + std::string(token) + "\" is not " + what + ".");
}

std::string FromWide(const std::wstring& text) {
    return com::WideToUtf8(text);
}

}  // namespace

// Every case returns, so any value outside the seven listed types falls through to VT_EMPTY, which
// both callers reject as an invalid parameter.
VARTYPE AsciiArrayType(IEEEASCIIType type) {
    switch (type) {
        case ASCIIType_I2:
            return VT_I2;
        case ASCIIType_I4:
            return VT_I4;
        case ASCIIType_R4:
            return VT_R4;
        case ASCIIType_R8:
            return VT_R8;
        case ASCIIType_BSTR:
            return VT_BSTR;
        case ASCIIType_Any:
            return VT_VARIANT;
        case ASCIIType_UI1:
            return VT_UI1;
    }
    return VT_EMPTY;
}

Status FormatAsciiValue(const VARIANT& value, IEEEASCIIType type, std::string& out) {
    VARTYPE target = AsciiArrayType(type);
    if (target == VT_EMPTY) {
        return Status(kErrorInvalidParameter, "The ASCII type " + std::to_string(type) +
                                                  " is not one of 2, 3, 4, 5, 8, 12 or 17.");
    }
    // For ASCIIType_Any the value's own type chooses the output: every integer kind and booleans
    // print as 64-bit integers, currency, decimal and date as doubles.
    if (target == VT_VARIANT) {
        switch (value.vt) {
            case VT_I1:
            case VT_UI1:
            case VT_I2:
            case VT_UI2:
            case VT_I4:
            case VT_UI4:
            case VT_INT:
            case VT_UINT:
            case VT_I8:
            case VT_UI8:
            case VT_BOOL:
                target = VT_I8;
                break;
            case VT_R4:
                target = VT_R4;
                break;
            case VT_R8:
            case VT_CY:
            case VT_DECIMAL:
            case VT_DATE:
                target = VT_R8;
                break;
            case VT_BSTR:
                target = VT_BSTR;
                break;
            default:
                return Status(kErrorUnsupportedFormat, "A value of variant type " +
                                                           std::to_string(value.vt) +
                                                           " cannot be written as ASCII data.");
        }
    }
    // Booleans are written before conversion because VARIANT_TRUE is -1, which a numeric
    // conversion would print as "-1" rather than "1".
    if (value.vt == VT_BOOL && target != VT_BSTR) {
        out = value.boolVal != VARIANT_FALSE ? "1" : "0";
        return {};
    }
    com::Variant converted;
    HRESULT hr = VariantChangeType(&converted, &value, 0, target);
    if (FAILED(hr)) {
        return Status(kErrorUnsupportedFormat,
                      "The value cannot be converted for writing as "
                      "ASCII type " +
                          std::to_string(type) + ".");
    }
    switch (target) {
        case VT_UI1:
            // bVal is an unsigned char; to_string promotes it to an integer, so 65 prints as "65",
            // not as a character.
            out = std::to_string(converted.bVal);
            break;
        case VT_I2:
            out = std::to_string(converted.iVal);
            break;
        case VT_I4:
            out = std::to_string(converted.lVal);
            break;
        case VT_I8:
            out = std::to_string(converted.llVal);
            break;
        case VT_R4:
            // Single precision is printed with 7 significant digits and double precision with 15.
            out = FromWide(com::FormatDouble(converted.fltVal, 7));
            break;
        case VT_R8:
            out = FromWide(com::FormatDouble(converted.dblVal, 15));
            break;
        case VT_BSTR:
            out = com::WideToUtf8(
                std::wstring_view(converted.bstrVal, SysStringLen(converted.bstrVal)));
            break;
        default:
            return Status(kErrorUnsupportedFormat, "Unsupported ASCII type.");
    }
    return {};
}

Status ParseAsciiValue(std::string_view rawToken, IEEEASCIIType type, VARIANT* out) {
    // Initialising first means the caller gets VT_EMPTY on every failure path.
    VariantInit(out);
    std::string_view token = TrimToken(rawToken);
    VARTYPE target = AsciiArrayType(type);
    if (target == VT_EMPTY) {
        return Status(kErrorInvalidParameter, "The ASCII type " + std::to_string(type) +
                                                  " is not one of 2, 3, 4, 5, 8, 12 or 17.");
    }
    std::wstring wide = com::Utf8ToWide(token);
    if (target == VT_BSTR) {
        // The BSTR keeps the trimmed token as it is, converted to wide text.
        out->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (out->bstrVal == nullptr) {
            return Status(E_OUTOFMEMORY, "Out of memory.");
        }
        out->vt = VT_BSTR;
        return {};
    }
    std::optional<com::DecimalNumber> number = com::ParseDecimal(wide);
    if (!number) {
        // For ASCIIType_Any, a token that is not a number is returned as text by parsing it again
        // as BSTR.
        if (target == VT_VARIANT) {
            return ParseAsciiValue(token, ASCIIType_BSTR, out);
        }
        return NotANumber(token, "a number");
    }
    if (target == VT_VARIANT) {
        com::ExactInteger integer;
        // ASCIIType_Any yields VT_I4 only for a whole number within the 32-bit signed range whose
        // text has no point or exponent. "42" and "-2147483648" give VT_I4; "2147483648", "1.0"
        // and "1e3" give VT_R8.
        bool whole =
            number->exponent >= 0 && SUCCEEDED(com::DecimalToInteger(*number, 0, &integer));
        bool fits =
            whole && integer.magnitude <= (integer.negative ? 0x80000000ull : 0x7FFFFFFFull);
        target = fits && token.find_first_of(".eE") == std::string_view::npos ? VT_I4 : VT_R8;
    }
    if (target == VT_R4 || target == VT_R8) {
        double value = 0;
        // R4 values beyond the float range are refused instead of becoming infinite: "1e39" fails
        // for R4 but parses for R8.
        if (FAILED(com::DecimalToDouble(*number, &value)) ||
            (target == VT_R4 && (value > std::numeric_limits<float>::max() ||
                                 value < -std::numeric_limits<float>::max()))) {
            return NotANumber(token, "a number within the range of the type");
        }
        if (target == VT_R4) {
            out->vt = VT_R4;
            out->fltVal = static_cast<float>(value);
        } else {
            out->vt = VT_R8;
            out->dblVal = value;
        }
        return {};
    }
    com::ExactInteger integer;
    if (FAILED(com::DecimalToInteger(*number, 0, &integer))) {
        return NotANumber(token, "an integer within the range of the type");
    }
    // The limits are the magnitudes each type allows. The negative side is one larger for the
    // signed types, so I2 accepts -32768 but not 32768; UI1 accepts no negative magnitude except
    // zero.
    const std::uint64_t limit = target == VT_UI1 ? 0xFF : target == VT_I2 ? 0x7FFF : 0x7FFFFFFF;
    const std::uint64_t negativeLimit = target == VT_UI1 ? 0 : limit + 1;
    if (integer.magnitude > (integer.negative ? negativeLimit : limit)) {
        return NotANumber(token, "an integer within the range of the type");
    }
    // Negation happens in long long, where a magnitude up to 2^31 cannot overflow, before
    // narrowing to the target field.
    long long value = integer.negative ? -static_cast<long long>(integer.magnitude)
                                       : static_cast<long long>(integer.magnitude);
    switch (target) {
        case VT_UI1:
            out->vt = VT_UI1;
            out->bVal = static_cast<BYTE>(value);
            break;
        case VT_I2:
            out->vt = VT_I2;
            out->iVal = static_cast<SHORT>(value);
            break;
        default:
            out->vt = VT_I4;
            out->lVal = static_cast<LONG>(value);
            break;
    }
    return {};
}

}  // namespace norvanesa::visa
