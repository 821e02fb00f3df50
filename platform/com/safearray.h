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
// leftmost first. The data is zeroed. Returns null for an unsupported vt, zero
// dimensions, a null rgsabound, a size overflow or when memory runs out.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);

// One-dimensional array of cElements elements starting at lLbound.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);

// Frees the elements (BSTRs freed, interfaces released, VARIANTs cleared), the data and
// the descriptor. Null: S_OK. Locked: DISP_E_ARRAYISLOCKED and nothing is freed. A
// FADF_STATIC array has its elements cleared but its memory kept by its owner.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa);

UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);

// Bounds of dimension nDim, counted from 1 = leftmost. DISP_E_BADINDEX for a dimension
// out of range, E_INVALIDARG for a null array.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);

// The element type, when the array knows it (FADF_HAVEVARTYPE, or implied by
// FADF_BSTR/FADF_UNKNOWN/FADF_DISPATCH/FADF_VARIANT).
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);

// Lock count up and down; E_UNEXPECTED when unlocking an unlocked array.
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);

// Locks the array and hands out its data pointer; UnaccessData unlocks.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

// Element access by index vector. As Win32 documents, rgIndices[0] is the index of the
// rightmost dimension and varies fastest in memory; rgIndices[cDims - 1] is the leftmost.
// PutElement copies: a BSTR is duplicated, an interface AddRef'ed, a VARIANT copied with
// VariantCopy; the old element is freed first. GetElement hands out a copy the caller owns.
// DISP_E_BADINDEX for an index out of bounds.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);

// Address of an element inside a locked array.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);

// Deep copy: BSTRs duplicated, interfaces AddRef'ed, VARIANTs copied.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

// Changes the element count of the last (rightmost) dimension. DISP_E_ARRAYISLOCKED
// when locked, E_INVALIDARG for FADF_FIXEDSIZE arrays.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);
