// Validity and storage size of VARTYPE codes, shared by the VARIANT functions.
#pragma once

#include <cstddef>

#include "platform/com/hresult.h"

namespace norvanesa::com {

// S_OK when vt may be held by a VARIANT this runtime handles: a base type from VT_EMPTY to
// VT_UINT (except 15), alone or combined with VT_ARRAY and/or VT_BYREF (those need a base
// type beyond VT_NULL). DISP_E_BADVARTYPE for everything else, VT_RECORD, VT_VECTOR and
// the reserved bit included.
HRESULT ValidateVarType(VARTYPE vt);

// Size in bytes of a value of the fixed-size base type vt (VT_I1 ... VT_UINT, VT_CY,
// VT_DATE, VT_BOOL, VT_ERROR, VT_R4, VT_R8); 0 for other types.
std::size_t ScalarSize(VARTYPE vt);

}  // namespace norvanesa::com
