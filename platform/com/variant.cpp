#include "platform/com/variant.h"

#include <cstring>

#include "platform/com/dispatch.h"
#include "platform/com/vartype.h"

using norvanesa::com::ScalarSize;
using norvanesa::com::ValidateVarType;

namespace {

BSTR DuplicateBstr(BSTR s) {
    return SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
}

// Fills *out (treated as uninitialised) with an owned copy of the valid, not by-reference
// or by-reference-as-is, variant *src. On failure *out is VT_EMPTY.
HRESULT DeepCopy(VARIANT* out, const VARIANT* src) {
    *out = *src;
    if (src->vt & VT_BYREF)
        return S_OK;
    if (src->vt & VT_ARRAY) {
        HRESULT hr = SafeArrayCopy(src->parray, &out->parray);
        if (FAILED(hr))
            VariantInit(out);
        return hr;
    }
    switch (src->vt) {
        case VT_BSTR:
            if (src->bstrVal != nullptr) {
                out->bstrVal = DuplicateBstr(src->bstrVal);
                if (out->bstrVal == nullptr) {
                    VariantInit(out);
                    return E_OUTOFMEMORY;
                }
            }
            break;
        case VT_UNKNOWN:
            if (src->punkVal != nullptr)
                src->punkVal->AddRef();
            break;
        case VT_DISPATCH:
            if (src->pdispVal != nullptr)
                src->pdispVal->AddRef();
            break;
        default:
            break;
    }
    return S_OK;
}

// Fills *out (treated as uninitialised) with an owned copy of the value the by-reference
// variant *src points to.
HRESULT Dereference(VARIANT* out, const VARIANT* src) {
    VariantInit(out);
    if (src->byref == nullptr)
        return E_INVALIDARG;
    const VARTYPE vt = src->vt & static_cast<VARTYPE>(~VT_BYREF);
    if (vt & VT_ARRAY) {
        HRESULT hr = SafeArrayCopy(*src->pparray, &out->parray);
        if (SUCCEEDED(hr))
            out->vt = vt;
        return hr;
    }
    switch (vt) {
        case VT_BSTR:
            if (*src->pbstrVal != nullptr) {
                out->bstrVal = DuplicateBstr(*src->pbstrVal);
                if (out->bstrVal == nullptr)
                    return E_OUTOFMEMORY;
            }
            break;
        case VT_UNKNOWN:
            out->punkVal = *src->ppunkVal;
            if (out->punkVal != nullptr)
                out->punkVal->AddRef();
            break;
        case VT_DISPATCH:
            out->pdispVal = *src->ppdispVal;
            if (out->pdispVal != nullptr)
                out->pdispVal->AddRef();
            break;
        case VT_VARIANT: {
            // One more level at most: the variant referred to may itself refer to a value.
            const VARIANT* inner = src->pvarVal;
            if (inner->vt == (VT_VARIANT | VT_BYREF) || FAILED(ValidateVarType(inner->vt)))
                return E_INVALIDARG;
            return (inner->vt & VT_BYREF) ? Dereference(out, inner) : DeepCopy(out, inner);
        }
        case VT_DECIMAL:
            // A DECIMAL fills the whole VARIANT; its first two bytes are where vt lives.
            std::memcpy(reinterpret_cast<char*>(out) + sizeof(VARTYPE),
                        static_cast<const char*>(src->byref) + sizeof(VARTYPE),
                        sizeof(VARIANT) - sizeof(VARTYPE));
            break;
        default: {
            const std::size_t size = ScalarSize(vt);
            if (size == 0)
                return E_INVALIDARG;
            std::memcpy(&out->llVal, src->byref, size);
            break;
        }
    }
    out->vt = vt;
    return S_OK;
}

// Moves the owned value *value into *dest after clearing dest; on failure *value is freed.
HRESULT Replace(VARIANT* dest, VARIANT* value) {
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(value);
        return hr;
    }
    *dest = *value;
    return S_OK;
}

}  // namespace

void VariantInit(VARIANTARG* pvarg) {
    if (pvarg != nullptr)
        std::memset(static_cast<void*>(pvarg), 0, sizeof *pvarg);
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (pvarg == nullptr)
        return E_INVALIDARG;
    HRESULT hr = ValidateVarType(pvarg->vt);
    if (FAILED(hr))
        return hr;
    if (pvarg->vt & VT_BYREF) {
        VariantInit(pvarg);
        return S_OK;
    }
    if (pvarg->vt & VT_ARRAY) {
        hr = SafeArrayDestroy(pvarg->parray);
        if (FAILED(hr))
            return hr;
        VariantInit(pvarg);
        return S_OK;
    }
    // Reset first: a Release may reach back into the object that holds this variant.
    const VARIANT old = *pvarg;
    VariantInit(pvarg);
    if (old.vt == VT_BSTR)
        SysFreeString(old.bstrVal);
    else if (old.vt == VT_UNKNOWN && old.punkVal != nullptr)
        old.punkVal->Release();
    else if (old.vt == VT_DISPATCH && old.pdispVal != nullptr)
        old.pdispVal->Release();
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (pvargDest == nullptr || pvargSrc == nullptr)
        return E_INVALIDARG;
    HRESULT hr = ValidateVarType(pvargSrc->vt);
    if (FAILED(hr))
        return hr;
    if (pvargDest == pvargSrc)
        return S_OK;
    VARIANT copy;
    hr = DeepCopy(&copy, pvargSrc);
    if (FAILED(hr))
        return hr;
    return Replace(pvargDest, &copy);
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (pvarDest == nullptr || pvargSrc == nullptr)
        return E_INVALIDARG;
    if ((pvargSrc->vt & VT_BYREF) == 0)
        return VariantCopy(pvarDest, pvargSrc);
    if (FAILED(ValidateVarType(pvargSrc->vt)))
        return E_INVALIDARG;
    VARIANT value;
    HRESULT hr = Dereference(&value, pvargSrc);
    if (FAILED(hr))
        return hr;
    // A by-reference variant owns nothing, so replacing it in place frees nothing.
    return Replace(pvarDest, &value);
}
