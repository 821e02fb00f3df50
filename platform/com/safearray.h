// SAFEARRAY: the Automation array, with its bounds, element size, lock count and
// feature flags. Arrays of BSTR, VARIANT and interface pointers own their elements:
// destroying the array frees or releases them.
#pragma once

#include "platform/com/hresult.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    // cDims entries, stored in reverse of the order given to SafeArrayCreate: rgsabound[0]
    // is the rightmost dimension, rgsabound[cDims - 1] the leftmost (dimension 1).
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_RECORD = 0x0020;
constexpr USHORT FADF_HAVEIID = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;
constexpr USHORT FADF_RESERVED = 0xF008;

// Creates an array of vt elements with cDims dimensions; rgsabound lists the dimensions
// leftmost (dimension 1) first. The data is zeroed. Element types: VT_I1, VT_UI1, VT_I2,
// VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8, VT_CY, VT_DATE,
// VT_BOOL, VT_ERROR, VT_BSTR, VT_VARIANT, VT_UNKNOWN and VT_DISPATCH. The element type is
// kept with the descriptor (FADF_HAVEVARTYPE, or FADF_HAVEIID for interfaces) and owning
// types get FADF_BSTR, FADF_VARIANT, FADF_UNKNOWN or FADF_DISPATCH. Returns null for any
// other vt, zero dimensions, a null rgsabound, a dimension whose upper bound does not fit
// in a LONG, data of 4 GiB or more, or when memory runs out.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);

// One-dimensional array of cElements elements starting at lLbound.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);

// Frees the elements (BSTRs freed, interfaces released, VARIANTs cleared), the data and
// the descriptor. Null: S_OK. Locked: DISP_E_ARRAYISLOCKED and nothing is freed.
// An array whose memory belongs to its creator (FADF_AUTO, FADF_STATIC or FADF_EMBEDDED:
// a descriptor and data set up by the caller) has its elements freed and its data zeroed;
// the descriptor and the data memory are left to the owner.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// The two halves of SafeArrayDestroy: the elements and data (pvData becomes null), then
// the descriptor. Same locking and ownership rules; DestroyData(null) is E_INVALIDARG.
HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa);

// Number of dimensions and size of one element in bytes; 0 for a null array.
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);

// Bounds of dimension nDim, counted from 1 = leftmost. DISP_E_BADINDEX for a dimension
// out of range, E_INVALIDARG for a null array.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);

// The element type, when the array knows it (FADF_HAVEVARTYPE, or implied by
// FADF_BSTR/FADF_UNKNOWN/FADF_DISPATCH/FADF_VARIANT).
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);

// Lock count up and down (thread-safe). E_UNEXPECTED when unlocking an unlocked array or
// locking one already locked 65535 times; E_INVALIDARG for null.
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);

// Locks the array and hands out its data pointer; UnaccessData unlocks. E_INVALIDARG for
// null arguments, E_UNEXPECTED when the lock fails.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

// Element access by index vector. rgIndices holds one index per dimension in the order
// the dimensions were given to SafeArrayCreate: rgIndices[0] indexes dimension 1 (the
// leftmost, rgsabound[cDims - 1] of the descriptor) and varies fastest in memory, so
// elements are laid out in column-major order, as on Windows.
// PutElement copies in: pv points to the value for scalars and VARIANTs, but is the BSTR
// or the interface pointer itself for BSTR and interface arrays; a BSTR is duplicated, an
// interface AddRef'ed, a VARIANT copied with VariantCopy; the old element is freed.
// GetElement copies out through pv (a BSTR*, an IUnknown**, a VARIANT* treated as
// uninitialised, or the scalar's address); the caller owns the copy.
// DISP_E_BADINDEX for an index out of bounds, E_INVALIDARG for null arguments (pv may be
// null for PutElement on BSTR and interface arrays). Both hold a lock during the call.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);

// Address of the element at rgIndices (same index order as PutElement). The caller keeps
// the array locked while using the pointer. DISP_E_BADINDEX out of bounds, E_UNEXPECTED
// when the array has no data.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);

// Deep copy: BSTRs duplicated, interfaces AddRef'ed, VARIANTs copied. The copy owns its
// memory (FADF_AUTO, FADF_STATIC and FADF_EMBEDDED are dropped) and keeps the other flags
// and the element type. A null psa gives S_OK with *ppsaOut null.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

// Changes the bounds of the last (rightmost, slowest-varying) dimension: the elements
// kept stay where they are, dropped ones are freed and new ones are zeroed.
// DISP_E_ARRAYISLOCKED when locked; E_INVALIDARG for FADF_FIXEDSIZE arrays, arrays whose
// memory belongs to their creator, and bounds that do not fit (see SafeArrayCreate).
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);
