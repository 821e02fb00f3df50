/*
 * Implements the per-thread error information. CreateErrorInfo allocates an ErrorObject holding
 * one reference. The caller fills it through ICreateErrorInfo, queries it for IErrorInfo and
 * passes that to SetErrorInfo, which stores it in a thread_local ComPtr. GetErrorInfo later moves
 * that reference out to the caller and leaves the slot empty, so a stored object is handed out
 * once unless it is set again. Across threads only the object's own atomic reference count is
 * shared.
 */
#include "platform/com/errorinfo.h"

#include <atomic>
#include <new>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"

namespace {

using norvanesa::com::ComPtr;

// The error object CreateErrorInfo hands out: filled through ICreateErrorInfo, read
// through IErrorInfo. Fields never set read back as null strings.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    // IUnknown (shared by both interfaces)
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        // IUnknown is answered with the IErrorInfo base, so every query for IUnknown yields the
        // same pointer, which identity comparisons between interface pointers rely on.
        if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
            *ppv = static_cast<IErrorInfo*>(this);
        } else if (riid == IID_ICreateErrorInfo) {
            *ppv = static_cast<ICreateErrorInfo*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    // The decrement and the zero test use the one value returned by the atomic operation, so two
    // threads releasing at once cannot both see zero or both miss it.
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    // IErrorInfo
    HRESULT GetGUID(GUID* pGUID) override {
        if (pGUID == nullptr)
            return E_INVALIDARG;
        *pGUID = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override { return Get(source_, out); }
    HRESULT GetDescription(BSTR* out) override { return Get(description_, out); }
    HRESULT GetHelpFile(BSTR* out) override { return Get(helpFile_, out); }
    HRESULT GetHelpContext(DWORD* out) override {
        if (out == nullptr)
            return E_INVALIDARG;
        *out = helpContext_;
        return S_OK;
    }

    // ICreateErrorInfo
    HRESULT SetGUID(REFGUID rguid) override {
        guid_ = rguid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR text) override { return Set(source_, text); }
    HRESULT SetDescription(LPOLESTR text) override { return Set(description_, text); }
    HRESULT SetHelpFile(LPOLESTR text) override { return Set(helpFile_, text); }
    HRESULT SetHelpContext(DWORD context) override {
        helpContext_ = context;
        return S_OK;
    }

private:
    struct Field {
        bool set = false;
        std::wstring text;
    };

    // A field never set, or set from a null pointer, yields S_OK with a null BSTR; a field set to
    // empty text yields an empty, non-null BSTR.
    static HRESULT Get(const Field& field, BSTR* out) {
        if (out == nullptr)
            return E_INVALIDARG;
        *out = nullptr;
        if (!field.set)
            return S_OK;
        *out = SysAllocStringLen(field.text.data(), static_cast<UINT>(field.text.size()));
        return *out == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    static HRESULT Set(Field& field, LPOLESTR text) {
        // The set flag keeps a null argument apart from an empty string, so Get can return null
        // for the former.
        field.set = text != nullptr;
        field.text = text != nullptr ? std::wstring(text) : std::wstring();
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    GUID guid_ = GUID_NULL;
    Field source_;
    Field description_;
    Field helpFile_;
    DWORD helpContext_ = 0;
};

// The calling thread's error object. Held by reference; released when replaced,
// collected, or when the thread ends.
thread_local ComPtr<IErrorInfo> t_errorInfo;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (pperrinfo == nullptr)
        return E_INVALIDARG;
    auto* object = new (std::nothrow) ErrorObject();
    if (object == nullptr) {
        *pperrinfo = nullptr;
        return E_OUTOFMEMORY;
    }
    *pperrinfo = object;
    return S_OK;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    if (dwReserved != 0)
        return E_INVALIDARG;
    t_errorInfo = perrinfo;  // takes a new reference, releases the old one
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    if (pperrinfo == nullptr)
        return E_INVALIDARG;
    *pperrinfo = nullptr;
    if (dwReserved != 0)
        return E_INVALIDARG;
    if (!t_errorInfo)
        return S_FALSE;
    *pperrinfo = t_errorInfo.Detach();
    return S_OK;
}
