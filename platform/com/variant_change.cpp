// VariantChangeType: conversions between the Automation value types, and the currency
// text functions they share.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/com/date_text.h"
#include "platform/com/dispatch.h"
#include "platform/com/number_text.h"
#include "platform/com/variant.h"
#include "platform/com/vartype.h"

namespace {

using norvanesa::com::DecimalNumber;
using norvanesa::com::ExactInteger;

// A source value reduced to what the conversions work from.
struct Source {
    enum Kind { kEmpty, kInteger, kBool, kReal, kCurrency, kText } kind = kEmpty;
    // Kept beside kind because VT_R4, VT_R8 and VT_DATE all become kReal, and ToText still needs
    // to tell a date from a double and a float's 7 digits from a double's 15.
    VARTYPE vt = VT_EMPTY;
    ExactInteger integer;       // kInteger, kBool (its VARIANT_BOOL value)
    double real = 0.0;          // kReal: VT_R4, VT_R8, VT_DATE
    std::int64_t currency = 0;  // kCurrency, scaled by 10 000
    std::wstring_view text;     // kText
};

// Returns the sign and the absolute value; the unsigned subtraction keeps the minimum exact, so
// INT64_MIN gives magnitude 2^63 and -5 gives {true, 5}.
ExactInteger FromSigned(std::int64_t v) {
    return ExactInteger{v < 0,
                        v < 0 ? 0u - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v)};
}

std::int64_t ToSigned(const ExactInteger& v) {
    // Two's complement wrap is exact here: callers have range-checked the magnitude.
    return v.negative ? static_cast<std::int64_t>(0u - v.magnitude)
                      : static_cast<std::int64_t>(v.magnitude);
}

// Integer types break out of the switch to share the kInteger assignment at the end; the other
// kinds set their own kind and return at once. Returns false for types with no Source form, which
// Convert turns into DISP_E_TYPEMISMATCH.
bool Classify(const VARIANT& v, Source* s) {
    s->vt = v.vt;
    switch (v.vt) {
        case VT_EMPTY:
            s->kind = Source::kEmpty;
            return true;
        case VT_I1:
            // CHAR may be signed or unsigned; the cast makes a stored byte 0xFF read as -1.
            s->integer = FromSigned(static_cast<signed char>(v.cVal));
            break;
        case VT_UI1:
            s->integer = FromSigned(v.bVal);
            break;
        case VT_I2:
            s->integer = FromSigned(v.iVal);
            break;
        case VT_UI2:
            s->integer = FromSigned(v.uiVal);
            break;
        case VT_I4:
        case VT_INT:
            s->integer = FromSigned(v.lVal);
            break;
        case VT_UI4:
        case VT_UINT:
            s->integer = FromSigned(v.ulVal);
            break;
        case VT_I8:
            s->integer = FromSigned(v.llVal);
            break;
        case VT_UI8:
            // Built directly rather than through FromSigned, whose int64 parameter cannot hold
            // values above INT64_MAX.
            s->integer = ExactInteger{false, v.ullVal};
            break;
        case VT_BOOL:
            s->kind = Source::kBool;
            // True is kept as its VARIANT_BOOL value -1, so it becomes -1 as a number and fails
            // the range check of unsigned targets.
            s->integer = FromSigned(v.boolVal);
            return true;
        case VT_R4:
            s->kind = Source::kReal;
            s->real = v.fltVal;
            return true;
        case VT_R8:
        case VT_DATE:
            s->kind = Source::kReal;
            s->real = v.dblVal;
            return true;
        case VT_CY:
            s->kind = Source::kCurrency;
            s->currency = v.cyVal.int64;
            return true;
        case VT_BSTR:
            s->kind = Source::kText;
            // The length comes from SysStringLen, so embedded null characters stay in the view; a
            // null BSTR reads as empty text.
            s->text = v.bstrVal != nullptr ? std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal))
                                           : std::wstring_view();
            return true;
        default:
            // Covers VT_NULL, VT_ERROR, VT_DECIMAL, VT_UNKNOWN and any other type not listed
            // above.
            return false;
    }
    s->kind = Source::kInteger;
    return true;
}

// Maps any parse failure to DISP_E_TYPEMISMATCH, the result these conversions report for text that
// is not a number.
HRESULT ParseNumber(std::wstring_view text, DecimalNumber* out) {
    auto parsed = norvanesa::com::ParseDecimal(text);
    if (!parsed)
        return DISP_E_TYPEMISMATCH;
    *out = std::move(*parsed);
    return S_OK;
}

// Currency to an integer, exactly, rounding half to even.
ExactInteger CurrencyToInteger(std::int64_t scaled) {
    const ExactInteger v = FromSigned(scaled);
    std::uint64_t q = v.magnitude / 10000;
    const std::uint64_t r = v.magnitude % 10000;
    // Rounds the remainder in ten-thousandths half to even: 25000 (2.5) gives q 2, r 5000, q even,
    // so 2; 35000 gives 4; 25001 gives 3.
    if (r > 5000 || (r == 5000 && (q & 1u) != 0))
        ++q;
    // A negative value that rounds to zero, such as -5000 (-0.5), comes out as a non-negative
    // zero.
    return ExactInteger{v.negative && q != 0, q};
}

HRESULT ToInteger(const Source& s, ExactInteger* out) {
    switch (s.kind) {
        case Source::kEmpty:
            *out = ExactInteger{};
            return S_OK;
        case Source::kInteger:
        case Source::kBool:
            *out = s.integer;
            return S_OK;
        case Source::kReal:
            return norvanesa::com::DoubleToInteger(s.real, out);
        case Source::kCurrency:
            *out = CurrencyToInteger(s.currency);
            return S_OK;
        case Source::kText: {
            DecimalNumber n;
            HRESULT hr = ParseNumber(s.text, &n);
            // The 0 asks for no decimal places; ToCurrency passes 4 to the same function to get
            // ten-thousandths.
            return FAILED(hr) ? hr : norvanesa::com::DecimalToInteger(n, 0, out);
        }
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT ToDouble(const Source& s, double* out) {
    switch (s.kind) {
        case Source::kEmpty:
            *out = 0.0;
            return S_OK;
        case Source::kInteger:
        case Source::kBool: {
            // Magnitudes above 2^53 round to the nearest double.
            const auto mag = static_cast<double>(s.integer.magnitude);
            *out = s.integer.negative ? -mag : mag;
            return S_OK;
        }
        case Source::kReal:
            *out = s.real;
            return S_OK;
        case Source::kCurrency:
            *out = static_cast<double>(s.currency) / 10000.0;
            return S_OK;
        case Source::kText: {
            DecimalNumber n;
            HRESULT hr = ParseNumber(s.text, &n);
            return FAILED(hr) ? hr : norvanesa::com::DecimalToDouble(n, out);
        }
    }
    return DISP_E_TYPEMISMATCH;
}

// An exact integer as a signed 64-bit value; false when it does not fit.
bool FitsInt64(const ExactInteger& v) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side allows one more than kMax: magnitude 2^63 with negative set is INT64_MIN.
    return v.negative ? v.magnitude <= kMax + 1 : v.magnitude <= kMax;
}

HRESULT ToCurrency(const Source& s, std::int64_t* out) {
    ExactInteger scaled;
    switch (s.kind) {
        case Source::kEmpty:
            *out = 0;
            return S_OK;
        case Source::kCurrency:
            *out = s.currency;
            return S_OK;
        case Source::kInteger:
        case Source::kBool:
            // Multiplies the magnitude before the sign is applied, e.g. 5 becomes 50000; a product
            // beyond 64 unsigned bits overflows here, and FitsInt64 below catches magnitudes that
            // fit 64 bits but not int64.
            if (__builtin_mul_overflow(s.integer.magnitude, std::uint64_t{10000},
                                       &scaled.magnitude))
                return DISP_E_OVERFLOW;
            scaled.negative = s.integer.negative;
            break;
        case Source::kReal: {
            const double r = norvanesa::com::RoundHalfEven(s.real * 10000.0);
            constexpr double kTwo63 = 9223372036854775808.0;
            // Written as a negated range test so a NaN, which fails every comparison, also reports
            // overflow; -2^63 is exact and allowed, 2^63 is not.
            if (!(r >= -kTwo63 && r < kTwo63))
                return DISP_E_OVERFLOW;
            *out = static_cast<std::int64_t>(r);
            return S_OK;
        }
        case Source::kText: {
            DecimalNumber n;
            HRESULT hr = ParseNumber(s.text, &n);
            if (SUCCEEDED(hr))
                hr = norvanesa::com::DecimalToInteger(n, 4, &scaled);
            if (FAILED(hr))
                return hr;
            break;
        }
    }
    // Reached by the integer and text paths, whose scaled magnitude may still exceed the int64
    // range.
    if (!FitsInt64(scaled))
        return DISP_E_OVERFLOW;
    *out = ToSigned(scaled);
    return S_OK;
}

// Only ASCII lower-case letters in text are folded, so word must be given in upper case.
bool EqualsIgnoringCase(std::wstring_view text, std::wstring_view word) {
    if (text.size() != word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c != word[i])
            return false;
    }
    return true;
}

HRESULT BoolFromText(std::wstring_view text, bool* out) {
    if (EqualsIgnoringCase(text, L"TRUE") || EqualsIgnoringCase(text, L"#TRUE#")) {
        *out = true;
        return S_OK;
    }
    if (EqualsIgnoringCase(text, L"FALSE") || EqualsIgnoringCase(text, L"#FALSE#")) {
        *out = false;
        return S_OK;
    }
    // Any other text is read as a number: "0.0" is false, "-1" and "2" are true, "abc" fails with
    // DISP_E_TYPEMISMATCH.
    DecimalNumber n;
    double value = 0.0;
    HRESULT hr = ParseNumber(text, &n);
    if (SUCCEEDED(hr))
        hr = norvanesa::com::DecimalToDouble(n, &value);
    if (SUCCEEDED(hr))
        *out = value != 0.0;
    return hr;
}

HRESULT ToBool(const Source& s, bool* out) {
    switch (s.kind) {
        case Source::kEmpty:
            *out = false;
            return S_OK;
        case Source::kInteger:
        case Source::kBool:
            *out = s.integer.magnitude != 0;
            return S_OK;
        case Source::kReal:
            *out = s.real != 0.0;
            return S_OK;
        case Source::kCurrency:
            *out = s.currency != 0;
            return S_OK;
        case Source::kText:
            return BoolFromText(s.text, out);
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT ToDate(const Source& s, DATE* out) {
    // Text goes to the date parser rather than the number parser; every other kind is taken as a
    // day count, so VT_I4 2 becomes DATE 2.0.
    if (s.kind == Source::kText)
        return norvanesa::com::ParseDateText(s.text, out);
    double value = 0.0;
    HRESULT hr = ToDouble(s, &value);
    if (FAILED(hr))
        return hr;
    // Range-checked after the conversion to double, so numbers beyond the date range report
    // DISP_E_OVERFLOW rather than being stored.
    if (!norvanesa::com::IsDateInRange(value))
        return DISP_E_OVERFLOW;
    *out = value;
    return S_OK;
}

HRESULT ToText(const Source& s, USHORT flags, BSTR* out) {
    std::wstring text;
    switch (s.kind) {
        // An empty source yields a zero-length BSTR, not a null one.
        case Source::kEmpty:
            break;
        case Source::kBool:
            // Without either flag the VARIANT_BOOL value is written as a number, so true gives
            // "-1".
            if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
                text = s.integer.magnitude != 0 ? L"True" : L"False";
            else
                text = norvanesa::com::FormatInteger(s.integer);
            break;
        case Source::kInteger:
            text = norvanesa::com::FormatInteger(s.integer);
            break;
        case Source::kReal:
            if (s.vt == VT_DATE) {
                // Formatted with no VAR_ flags, so the date and time parts follow the default
                // rules of the date text form.
                HRESULT hr = norvanesa::com::FormatDateText(s.real, 0, &text);
                if (FAILED(hr))
                    return hr;
            } else {
                text = norvanesa::com::FormatDouble(s.real, s.vt == VT_R4 ? 7 : 15);
            }
            break;
        case Source::kCurrency:
            text = norvanesa::com::FormatCurrency(s.currency);
            break;
        case Source::kText:
            text = s.text;
            break;
    }
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Integer targets and their ranges.
struct IntegerRange {
    // min is signed and max unsigned so one struct can hold both the INT64_MIN of VT_I8 and the
    // UINT64_MAX of VT_UI8.
    std::int64_t min;
    std::uint64_t max;
};

bool IntegerRangeOf(VARTYPE vt, IntegerRange* range) {
    switch (vt) {
        case VT_I1:
            *range = {-128, 127};
            return true;
        case VT_UI1:
            *range = {0, 255};
            return true;
        case VT_I2:
            *range = {-32768, 32767};
            return true;
        case VT_UI2:
            *range = {0, 65535};
            return true;
        case VT_I4:
        case VT_INT:
            *range = {std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max()};
            return true;
        case VT_UI4:
        case VT_UINT:
            *range = {0, std::numeric_limits<std::uint32_t>::max()};
            return true;
        case VT_I8:
            *range = {std::numeric_limits<std::int64_t>::min(),
                      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
            return true;
        case VT_UI8:
            *range = {0, std::numeric_limits<std::uint64_t>::max()};
            return true;
        default:
            return false;
    }
}

HRESULT StoreInteger(const ExactInteger& v, VARTYPE vt, const IntegerRange& range, VARIANT* out) {
    // A negative value may reach -range.min: -129 to VT_I1 has magnitude 129 > 128 and overflows;
    // for unsigned types the bound is 0, so -1 to VT_UI1 overflows while 255 fits.
    if (v.negative ? v.magnitude > 0u - static_cast<std::uint64_t>(range.min)
                   : v.magnitude > range.max)
        return DISP_E_OVERFLOW;
    const std::int64_t s = ToSigned(v);
    switch (vt) {
        case VT_I1:
            out->cVal = static_cast<CHAR>(s);
            break;
        case VT_UI1:
            out->bVal = static_cast<BYTE>(s);
            break;
        case VT_I2:
            out->iVal = static_cast<SHORT>(s);
            break;
        case VT_UI2:
            out->uiVal = static_cast<USHORT>(s);
            break;
        case VT_I4:
        case VT_INT:
            out->lVal = static_cast<LONG>(s);
            break;
        case VT_UI4:
        case VT_UINT:
            out->ulVal = static_cast<ULONG>(s);
            break;
        case VT_I8:
            out->llVal = s;
            break;
        default:
            // Only VT_UI8 gets here; it stores the magnitude itself, since values above INT64_MAX
            // do not survive as s.
            out->ullVal = v.magnitude;
            break;
    }
    return S_OK;
}

// Converts a value of a plain type (no array, no reference) to the plain type vt.
HRESULT ConvertValue(VARIANT* out, const Source& s, USHORT flags, VARTYPE vt) {
    IntegerRange range{};
    // Every integer target, VT_INT and VT_UINT included, goes through ToInteger and the range
    // check here, before the switch below.
    if (IntegerRangeOf(vt, &range)) {
        ExactInteger v;
        HRESULT hr = ToInteger(s, &v);
        return FAILED(hr) ? hr : StoreInteger(v, vt, range, out);
    }
    switch (vt) {
        case VT_R8: {
            // Writes straight into the result; on failure the caller discards it.
            return ToDouble(s, &out->dblVal);
        }
        case VT_R4: {
            double d = 0.0;
            HRESULT hr = ToDouble(s, &d);
            if (FAILED(hr))
                return hr;
            // Infinities and finite values beyond the float range report overflow; a NaN passes
            // this test and is stored as a float NaN.
            if (std::fabs(d) > FLT_MAX)
                return DISP_E_OVERFLOW;
            out->fltVal = static_cast<float>(d);
            return S_OK;
        }
        case VT_CY:
            return ToCurrency(s, &out->cyVal.int64);
        case VT_DATE:
            return ToDate(s, &out->date);
        case VT_BOOL: {
            bool b = false;
            HRESULT hr = ToBool(s, &b);
            if (SUCCEEDED(hr))
                out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
            return hr;
        }
        case VT_BSTR:
            return ToText(s, flags, &out->bstrVal);
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// VT_INT and VT_UINT use the same union members as VT_I4 and VT_UI4, so Convert treats them as the
// same type and copies.
VARTYPE Canonical(VARTYPE vt) {
    if (vt == VT_INT)
        return VT_I4;
    if (vt == VT_UINT)
        return VT_UI4;
    return vt;
}

// The value of an object: its DISPID_VALUE property, converted on without going through
// another object.
HRESULT ConvertObjectValue(VARIANT* out, IDispatch* object, LCID lcid, USHORT flags, VARTYPE vt) {
    if (object == nullptr)
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    // A property get with no arguments; the lcid given to VariantChangeTypeEx is only passed on
    // here.
    HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &value,
                                nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    // Adding VARIANT_NOVALUEPROP makes a value property that is itself an object fail with
    // DISP_E_TYPEMISMATCH instead of invoking that object in turn.
    hr = VariantChangeTypeEx(out, &value, lcid, flags | VARIANT_NOVALUEPROP, vt);
    // Frees the property value whether or not the conversion succeeded.
    VariantClear(&value);
    return hr;
}

HRESULT Convert(VARIANT* out, const VARIANT& in, LCID lcid, USHORT flags, VARTYPE vt) {
    const VARTYPE from = in.vt;
    if ((from & VT_ARRAY) || (vt & VT_ARRAY))
        return from == vt ? VariantCopy(out, &in) : DISP_E_TYPEMISMATCH;
    if (vt & VT_BYREF)
        return DISP_E_TYPEMISMATCH;
    if (Canonical(from) == Canonical(vt))
        return VariantCopy(out, &in);
    if (vt == VT_EMPTY || vt == VT_NULL) {
        // A value becomes empty or null; null does not become empty, errors and values
        // this runtime does not convert (VT_DECIMAL) become neither.
        if ((vt == VT_EMPTY && from == VT_NULL) || from == VT_ERROR || from == VT_DECIMAL ||
            from == VT_VARIANT)
            return DISP_E_TYPEMISMATCH;
        // The result stays zeroed; the caller sets its vt to VT_EMPTY or VT_NULL.
        return S_OK;
    }
    if (from == VT_DISPATCH) {
        if (vt == VT_UNKNOWN) {
            if (in.pdispVal == nullptr)
                return S_OK;
            // QueryInterface stores a new reference in the result, which the result then owns.
            return in.pdispVal->QueryInterface(IID_IUnknown,
                                               reinterpret_cast<void**>(&out->punkVal));
        }
        if (flags & VARIANT_NOVALUEPROP)
            return DISP_E_TYPEMISMATCH;
        return ConvertObjectValue(out, in.pdispVal, lcid, flags, vt);
    }
    // Any other conversion from VT_UNKNOWN reaches Classify, which rejects it.
    if (from == VT_UNKNOWN && vt == VT_DISPATCH) {
        if (in.punkVal == nullptr)
            return S_OK;
        return in.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out->pdispVal));
    }
    Source s;
    if (!Classify(in, &s))
        return DISP_E_TYPEMISMATCH;
    return ConvertValue(out, s, flags, vt);
}

// Points *value at the variant to convert: src itself, or for a by-reference source a
// non-owning variant built from what the reference points to.
HRESULT Resolve(const VARIANT* src, VARIANT* shallow, const VARIANT** value, int depth = 0) {
    // Leaves *shallow untouched when the source is not by reference.
    if ((src->vt & VT_BYREF) == 0) {
        *value = src;
        return S_OK;
    }
    if (src->byref == nullptr)
        return DISP_E_TYPEMISMATCH;
    const VARTYPE vt = src->vt & static_cast<VARTYPE>(~VT_BYREF);
    if (vt == VT_VARIANT) {
        const VARIANT* inner = src->pvarVal;
        // Allows a single VT_VARIANT indirection: the variant it points to may be a value or a
        // reference to a non-variant value, but not another reference to a variant.
        if (depth > 0 || inner->vt == (VT_VARIANT | VT_BYREF))
            return E_INVALIDARG;
        HRESULT hr = norvanesa::com::ValidateVarType(inner->vt);
        // A non-reference inner variant is used in place, without copying.
        return FAILED(hr) ? hr : Resolve(inner, shallow, value, depth + 1);
    }
    // The shallow variant borrows: no AddRef, no string or array copy, so it must never be
    // cleared; Convert builds owned copies from it.
    VariantInit(shallow);
    if (vt & VT_ARRAY) {
        shallow->parray = *src->pparray;
    } else if (vt == VT_BSTR) {
        shallow->bstrVal = *src->pbstrVal;
    } else if (vt == VT_UNKNOWN) {
        shallow->punkVal = *src->ppunkVal;
    } else if (vt == VT_DISPATCH) {
        shallow->pdispVal = *src->ppdispVal;
    } else if (const std::size_t size = norvanesa::com::ScalarSize(vt); size != 0) {
        std::memcpy(&shallow->llVal, src->byref, size);
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    shallow->vt = vt;
    *value = shallow;
    return S_OK;
}

}  // namespace

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                          VARTYPE vt) {
    // Uses LOCALE_USER_DEFAULT, which matters only for the Invoke of an object's value property.
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                            USHORT wFlags, VARTYPE vt) {
    if (pvargDest == nullptr || pvarSrc == nullptr)
        return E_INVALIDARG;
    // Both the source type and the target type are checked before anything is read or written.
    HRESULT hr = norvanesa::com::ValidateVarType(pvarSrc->vt);
    if (SUCCEEDED(hr))
        hr = norvanesa::com::ValidateVarType(vt);
    if (FAILED(hr))
        return hr;
    VARIANT shallow;
    const VARIANT* value = nullptr;
    hr = Resolve(pvarSrc, &shallow, &value);
    if (FAILED(hr))
        return hr;
    VARIANT result;
    // Starts empty so every failure path can clear it without freeing stray data.
    VariantInit(&result);
    hr = Convert(&result, *value, lcid, wFlags, vt);
    if (FAILED(hr)) {
        // Frees anything Convert placed in the result before it failed, such as a reference taken
        // by QueryInterface.
        VariantClear(&result);
        return hr;
    }
    // Set only after success, since most paths write only the payload and copies carry the
    // source's type.
    result.vt = vt;
    // The result owns its value, so clearing the destination (even when it is the source)
    // loses nothing the result needs.
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The destination is left as it was when it cannot be cleared.
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

// The locale and flags are ignored; the text always uses the fixed form of FormatCurrency.
HRESULT VarBstrFromCy(CY cyIn, LCID /*lcid*/, ULONG /*dwFlags*/, BSTR* pbstrOut) {
    if (pbstrOut == nullptr)
        return E_INVALIDARG;
    const std::wstring text = norvanesa::com::FormatCurrency(cyIn.int64);
    *pbstrOut = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *pbstrOut != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT VarCyFromStr(LPCOLESTR strIn, LCID /*lcid*/, ULONG /*dwFlags*/, CY* pcyOut) {
    if (pcyOut == nullptr)
        return E_INVALIDARG;
    Source s;
    // Reuses the text path of ToCurrency, so the parsing, rounding and overflow rules match those
    // of VariantChangeType to VT_CY.
    s.kind = Source::kText;
    // A null string is read as empty text.
    s.text = strIn != nullptr ? std::wstring_view(strIn) : std::wstring_view();
    std::int64_t scaled = 0;
    HRESULT hr = ToCurrency(s, &scaled);
    // *pcyOut is written only on success.
    if (SUCCEEDED(hr))
        pcyOut->int64 = scaled;
    return hr;
}
