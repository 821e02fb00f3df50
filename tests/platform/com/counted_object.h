// A COM object for ownership tests: counts its references and, when asked to, answers
// for IDispatch with a value property (DISPID_VALUE). It lives on the test's stack; the
// count starts at 1 for the test's own reference.
#pragma once

#include "platform/com/dispatch.h"

namespace norvanesa::com::testing {

class CountedObject final : public IDispatch {
public:
    explicit CountedObject(bool dispatch = false) : dispatch_(dispatch) {}

    ULONG refs() const { return refs_; }
    // The value the DISPID_VALUE property returns.
    void SetValue(const VARIANT& v) { VariantCopy(&value_, &v); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || (dispatch_ && riid == IID_IDispatch)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }

    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        if (id != DISPID_VALUE || (flags & DISPATCH_PROPERTYGET) == 0 || result == nullptr)
            return DISP_E_MEMBERNOTFOUND;
        VariantInit(result);
        return VariantCopy(result, &value_);
    }

private:
    bool dispatch_;
    ULONG refs_ = 1;
    Variant value_;
};

}  // namespace norvanesa::com::testing
