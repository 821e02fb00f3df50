/*
 * Checks VARTYPE codes and gives the byte size of fixed-size scalar types. ScalarSize expects a
 * bare base type: a code carrying VT_ARRAY or VT_BYREF matches no case and gives 0.
 */
#include "platform/com/vartype.h"

namespace norvanesa::com {

HRESULT ValidateVarType(VARTYPE vt) {
    const VARTYPE base = vt & VT_TYPEMASK;
    const VARTYPE extra = vt & static_cast<VARTYPE>(~VT_TYPEMASK);
    // Only VT_ARRAY and VT_BYREF may sit above the type mask. For example, 0x2003 (VT_ARRAY with
    // VT_I4) passes, while a code with bit 0x1000 set is refused.
    if ((extra & static_cast<VARTYPE>(~(VT_ARRAY | VT_BYREF))) != 0)
        return DISP_E_BADVARTYPE;
    if (base > VT_UINT || base == 15)
        return DISP_E_BADVARTYPE;
    // Flags on VT_EMPTY or VT_NULL are refused, so 0x4001 fails here.
    if (extra != 0 && base <= VT_NULL)
        return DISP_E_BADVARTYPE;
    return S_OK;
}

std::size_t ScalarSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
            return 8;
        default:
            return 0;
    }
}

}  // namespace norvanesa::com
