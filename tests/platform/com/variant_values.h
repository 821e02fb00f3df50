// Builders for VARIANT values in test tables, and a value comparison.
#pragma once

#include <cstring>
#include <cwchar>

#include "platform/com/format.h"
#include "platform/com/variant.h"

namespace norvanesa::com::testing {

template <class Set>
Variant Make(VARTYPE vt, Set set) {
    Variant v;
    v.vt = vt;
    set(v);
    return v;
}

inline Variant I1(signed char x) {
    return Make(VT_I1, [&](VARIANT& v) { v.cVal = static_cast<CHAR>(x); });
}
inline Variant UI1(BYTE x) {
    return Make(VT_UI1, [&](VARIANT& v) { v.bVal = x; });
}
inline Variant I2(SHORT x) {
    return Make(VT_I2, [&](VARIANT& v) { v.iVal = x; });
}
inline Variant UI2(USHORT x) {
    return Make(VT_UI2, [&](VARIANT& v) { v.uiVal = x; });
}
inline Variant I4(LONG x) {
    return Make(VT_I4, [&](VARIANT& v) { v.lVal = x; });
}
inline Variant UI4(ULONG x) {
    return Make(VT_UI4, [&](VARIANT& v) { v.ulVal = x; });
}
inline Variant I8(LONGLONG x) {
    return Make(VT_I8, [&](VARIANT& v) { v.llVal = x; });
}
inline Variant UI8(ULONGLONG x) {
    return Make(VT_UI8, [&](VARIANT& v) { v.ullVal = x; });
}
inline Variant Int(INT x) {
    return Make(VT_INT, [&](VARIANT& v) { v.intVal = x; });
}
inline Variant UInt(UINT x) {
    return Make(VT_UINT, [&](VARIANT& v) { v.uintVal = x; });
}
inline Variant R4(float x) {
    return Make(VT_R4, [&](VARIANT& v) { v.fltVal = x; });
}
inline Variant R8(double x) {
    return Make(VT_R8, [&](VARIANT& v) { v.dblVal = x; });
}
inline Variant Cy(LONGLONG scaled) {
    return Make(VT_CY, [&](VARIANT& v) { v.cyVal.int64 = scaled; });
}
inline Variant Date(double x) {
    return Make(VT_DATE, [&](VARIANT& v) { v.date = x; });
}
inline Variant Bool(VARIANT_BOOL x) {
    return Make(VT_BOOL, [&](VARIANT& v) { v.boolVal = x; });
}
inline Variant Error(SCODE x) {
    return Make(VT_ERROR, [&](VARIANT& v) { v.scode = x; });
}
inline Variant Str(const wchar_t* s) {
    return Make(VT_BSTR,
                [&](VARIANT& v) { v.bstrVal = s != nullptr ? SysAllocString(s) : nullptr; });
}
inline Variant Empty() {
    return Variant();
}
inline Variant Null() {
    return Make(VT_NULL, [](VARIANT&) {});
}

// Same type and value: strings by their text, everything else by its stored bytes.
inline bool SameValue(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt)
        return false;
    if (a.vt == VT_BSTR) {
        return SysStringLen(a.bstrVal) == SysStringLen(b.bstrVal) &&
               std::wmemcmp(a.bstrVal != nullptr ? a.bstrVal : L"",
                            b.bstrVal != nullptr ? b.bstrVal : L"", SysStringLen(a.bstrVal)) == 0;
    }
    return a.llVal == b.llVal;
}

}  // namespace norvanesa::com::testing
