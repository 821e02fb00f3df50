// VARIANT: the Automation tagged union, and the conversions between its types.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/unknown.h"

struct IDispatch;
struct IRecordInfo;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

#define V_VT(X) ((X)->vt)
#define V_ISBYREF(X) (V_VT(X) & VT_BYREF)
#define V_ISARRAY(X) (V_VT(X) & VT_ARRAY)
#define V_I2(X) ((X)->iVal)
#define V_I4(X) ((X)->lVal)
#define V_R4(X) ((X)->fltVal)
#define V_R8(X) ((X)->dblVal)
#define V_BOOL(X) ((X)->boolVal)
#define V_BSTR(X) ((X)->bstrVal)
#define V_UNKNOWN(X) ((X)->punkVal)
#define V_DISPATCH(X) ((X)->pdispVal)
#define V_ARRAY(X) ((X)->parray)
#define V_DATE(X) ((X)->date)
#define V_CY(X) ((X)->cyVal)
#define V_ERROR(X) ((X)->scode)
#define V_UI1(X) ((X)->bVal)

// Flags of VariantChangeType(Ex).
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// Flags of the VarXxxFromYyy text conversions.
constexpr ULONG VAR_TIMEVALUEONLY = 0x01;
constexpr ULONG VAR_DATEVALUEONLY = 0x02;
constexpr ULONG VAR_LOCALBOOL = 0x10;

// Sets vt to VT_EMPTY (and zeroes the value).
void VariantInit(VARIANTARG* pvarg);

// Frees what the variant owns (BSTR, interface reference, array) and sets VT_EMPTY.
// By-reference variants are only reset. DISP_E_BADVARTYPE for an unknown type or
// VT_RECORD, DISP_E_ARRAYISLOCKED for a locked array; on failure the variant is left as it
// was, so nothing leaks. E_INVALIDARG for null.
HRESULT VariantClear(VARIANTARG* pvarg);

// Clears pvargDest, then deep-copies pvargSrc into it (BSTR duplicated, interface
// AddRef'ed, array copied with SafeArrayCopy). By-reference values are copied as the
// reference. Copying a variant onto itself is a no-op. DISP_E_BADVARTYPE for a source of
// unknown type; when the copy fails, pvargDest is left as it was.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);

// As VariantCopy but dereferences a VT_BYREF source: the copy holds the value itself
// (an owned copy for BSTR, interface and array values). A VT_VARIANT|VT_BYREF source
// copies the variant it points to, dereferencing that once more if needed.
// E_INVALIDARG for a null reference or a reference to a VT_VARIANT|VT_BYREF variant.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);

// Converts pvarSrc to vt into pvargDest (which may be pvarSrc). A by-reference source is
// read through its reference. Covers VT_I1..VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8, VT_CY,
// VT_DATE, VT_BOOL and VT_BSTR to and from each other, VT_EMPTY as a source (zero, false,
// empty text), VT_EMPTY/VT_NULL as targets, and VT_UNKNOWN <-> VT_DISPATCH through
// QueryInterface; a VT_DISPATCH source is read through its value property (DISPID_VALUE)
// unless VARIANT_NOVALUEPROP is given. Converting to the source's own type copies.
//   Numbers are written and parsed in the invariant ("C") form whatever the process
//   locale: no group separators, "." as decimal point, optional sign, exponent and
//   surrounding white space. Doubles are written with up to 15 significant digits and
//   floats with up to 7 ("%G" style, "1E+20"), a negative zero as "0".
//   Reals and currency go to integers with banker's rounding (2.5 -> 2, 3.5 -> 4).
//   VT_BOOL to text gives "-1"/"0", or "True"/"False" with VARIANT_ALPHABOOL or
//   VARIANT_LOCALBOOL; text to VT_BOOL accepts "True"/"False"/"#TRUE#"/"#FALSE#" in any
//   case, or a number (non-zero is true). True to an unsigned type overflows, as on
//   Windows (it is -1).
//   Dates and currency use the text forms of VarBstrFromDate / VarDateFromStr and
//   VarBstrFromCy / VarCyFromStr.
// Results: DISP_E_OVERFLOW when the value does not fit, DISP_E_TYPEMISMATCH for text that
// is not a number (or date), for types that do not convert (VT_ERROR, VT_NULL and
// VT_DECIMAL except to themselves, arrays to anything but their own type, by-reference
// targets), DISP_E_BADVARTYPE for invalid types and VT_RECORD. pvargDest is untouched on
// failure. The lcid is accepted and ignored: text is always in the fixed locale.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                          VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                            USHORT wFlags, VARTYPE vt);

// Text forms of a date and a currency value, in the fixed (US English, invariant) locale.
// Dates: "M/D/YYYY h:mm:ss AM|PM" with the time rounded to the second; the time is omitted
// at midnight and the date for times of day on 1899-12-30 (0.0 is "12:00:00 AM");
// VAR_DATEVALUEONLY / VAR_TIMEVALUEONLY force one part. A DATE counts days from
// 1899-12-30; for negative values the fraction is the time of day after the (negative)
// day, so -1.25 is 12/29/1899 6:00:00 AM. Years 100 to 9999; E_INVALIDARG outside.
// Currency: up to four decimals without trailing zeros ("1234.5", "-0.0001", "12").
// E_INVALIDARG for a null out-pointer.
HRESULT VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromCy(CY cyIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);

// Reads a date and/or a time of day. Dates: "M/D/YYYY" or "M-D-YYYY", "YYYY-MM-DD" or
// "YYYY/MM/DD", "Month D, YYYY", "D Month YYYY" (month names full or three letters, any
// case); years of one or two digits are 1930-2029. Times: "h:mm", "h:mm:ss", optionally
// followed by AM/PM, or "h AM|PM". Either part may be missing (a time alone is a time of
// day on 1899-12-30). DISP_E_TYPEMISMATCH for anything else or an invalid day or time,
// E_INVALIDARG for a null out-pointer. A null string reads as empty.
HRESULT VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut);

// Reads a currency value in the invariant number form (see VariantChangeType), rounded to
// four decimals with banker's rounding. DISP_E_TYPEMISMATCH for text that is not a
// number, DISP_E_OVERFLOW beyond the currency range, E_INVALIDARG for a null out-pointer.
HRESULT VarCyFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, CY* pcyOut);

namespace norvanesa::com {

// Owns one VARIANT and clears it on destruction.
class Variant : public VARIANT {
public:
    Variant() noexcept { VariantInit(this); }
    Variant(const Variant& other) {
        VariantInit(this);
        VariantCopy(this, &other);
    }
    Variant& operator=(const Variant& other) {
        if (this != &other)
            VariantCopy(this, &other);
        return *this;
    }
    ~Variant() { VariantClear(this); }
};

}  // namespace norvanesa::com
