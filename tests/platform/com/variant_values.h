// Builders for VARIANT values in test tables (I4(5), Str(L"x"), Cy(15000) for 1.5, ...),
// and a value comparison.
#pragma once

#include <cwchar>
#include <type_traits>

#include "platform/com/variant.h"

namespace norvanesa::com::testing {

// A builder of variants of type kVt whose value is stored in kMember.
template <VARTYPE kVt, auto kMember>
struct Of {
    template <class T>
    Variant operator()(T x) const {
        Variant v;
        v.vt = kVt;
        v.*kMember = static_cast<std::remove_reference_t<decltype(v.*kMember)>>(x);
        return v;
    }
};
inline constexpr Of<VT_I1, &VARIANT::cVal> I1;
inline constexpr Of<VT_UI1, &VARIANT::bVal> UI1;
inline constexpr Of<VT_I2, &VARIANT::iVal> I2;
inline constexpr Of<VT_UI2, &VARIANT::uiVal> UI2;
inline constexpr Of<VT_I4, &VARIANT::lVal> I4;
inline constexpr Of<VT_UI4, &VARIANT::ulVal> UI4;
inline constexpr Of<VT_I8, &VARIANT::llVal> I8;
inline constexpr Of<VT_UI8, &VARIANT::ullVal> UI8;
inline constexpr Of<VT_INT, &VARIANT::intVal> Int;
inline constexpr Of<VT_UINT, &VARIANT::uintVal> UInt;
inline constexpr Of<VT_R4, &VARIANT::fltVal> R4;
inline constexpr Of<VT_R8, &VARIANT::dblVal> R8;
inline constexpr Of<VT_DATE, &VARIANT::date> Date;
inline constexpr Of<VT_BOOL, &VARIANT::boolVal> Bool;
inline constexpr Of<VT_ERROR, &VARIANT::scode> Error;
inline constexpr Of<VT_CY, &VARIANT::llVal> Cy;  // the scaled 64-bit value
inline constexpr Of<VT_NULL, &VARIANT::llVal> NullOf;

inline Variant Str(const wchar_t* s) {
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = s != nullptr ? SysAllocString(s) : nullptr;
    return v;
}
inline Variant Empty() {
    return Variant();
}
inline Variant Null() {
    return NullOf(0);
}

// Same type and value: strings by their text, everything else by its stored bytes.
inline bool SameValue(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt)
        return false;
    if (a.vt != VT_BSTR)
        return a.llVal == b.llVal;
    const UINT n = SysStringLen(a.bstrVal);
    return n == SysStringLen(b.bstrVal) && (n == 0 || std::wmemcmp(a.bstrVal, b.bstrVal, n) == 0);
}

}  // namespace norvanesa::com::testing
