// Fuzz target: arbitrary text through VariantChangeType to every type a client converts
// text to (numbers, currency, dates, booleans). A conversion either fails cleanly with
// the destination untouched, or gives a value whose own text converts back to it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/com/text.h"
#include "platform/com/variant.h"

using norvanesa::com::Variant;

namespace {

// Aborts on a broken rule so the fuzzer records the input as a crash.
void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Reads fltVal for R4 and dblVal for every other type; only R4 and R8 values are passed here.
double AsDouble(const VARIANT& v) {
    return v.vt == VT_R4 ? v.fltVal : v.dblVal;
}

// Converts the value to text using the given flags, then converts that text back to the value's
// own type with flags 0. Reals must match within a relative tolerance and dates within half a
// second. All other types must match exactly through llVal.
void RoundTrip(const Variant& value, USHORT flags) {
    Variant text;
    Require(VariantChangeType(&text, &value, flags, VT_BSTR) == S_OK);
    Variant back;
    const HRESULT hr = VariantChangeType(&back, &text, 0, value.vt);
    switch (value.vt) {
        case VT_R8:
        case VT_R4: {
            // 15 (7) significant digits: the largest values may round past the maximum.
            const double limit = value.vt == VT_R8 ? 1.7e308 : 3.4e38;
            if (hr == DISP_E_OVERFLOW && std::fabs(AsDouble(value)) > limit)
                return;
            Require(hr == S_OK);
            const double a = AsDouble(value);
            const double b = AsDouble(back);
            const double tolerance = value.vt == VT_R8 ? 1e-14 : 1e-6;
            // The tolerance is relative: for an R8 of 1e10 the allowed gap is 1e-4.
            Require(std::fabs(a - b) <= tolerance * std::fabs(a));
            break;
        }
        case VT_DATE:
            Require(hr == S_OK && std::fabs(back.date - value.date) <= 0.5 / 86400.0 + 1e-9);
            break;
        default:
            Require(hr == S_OK && back.llVal == value.llVal);
            break;
    }
}

}  // namespace

// The input bytes are read as UTF-8. The string is built with an explicit length, so embedded null
// characters stay in the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text =
        norvanesa::com::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    Variant source;
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    static const VARTYPE kTargets[] = {VT_I1,  VT_UI1, VT_I2,  VT_UI2,  VT_I4,
                                       VT_UI4, VT_I8,  VT_UI8, VT_INT,  VT_UINT,
                                       VT_R4,  VT_R8,  VT_CY,  VT_DATE, VT_BOOL};
    // Each target either fails with only a mismatch or an overflow and leaves out empty, or
    // succeeds with exactly the requested type. A boolean is printed with VARIANT_ALPHABOOL so its
    // text is a word that converts back.
    for (VARTYPE vt : kTargets) {
        Variant out;
        const HRESULT hr = VariantChangeType(&out, &source, 0, vt);
        if (FAILED(hr)) {
            Require(hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW);
            Require(out.vt == VT_EMPTY);
            continue;
        }
        Require(out.vt == vt);
        RoundTrip(out, vt == VT_BOOL ? VARIANT_ALPHABOOL : 0);
    }
    CY cy{};
    // The currency and date parsers are also called directly with locale and flags 0. Any value
    // they accept must round-trip in the same way.
    if (VarCyFromStr(text.c_str(), 0, 0, &cy) == S_OK) {
        Variant v;
        v.vt = VT_CY;
        v.cyVal = cy;
        RoundTrip(v, 0);
    }
    DATE date = 0;
    if (VarDateFromStr(text.c_str(), 0, 0, &date) == S_OK) {
        Variant v;
        v.vt = VT_DATE;
        v.date = date;
        RoundTrip(v, 0);
    }
    return 0;
}
