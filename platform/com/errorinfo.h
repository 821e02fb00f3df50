// Error information: the per-thread error object that describes the last failure of an
// interface call (description, source, interface identifier, help).
#pragma once

#include "platform/com/unknown.h"

struct IErrorInfo : public IUnknown {
    static constexpr IID iid = norvanesa::com::MakeGuid("1CF2B120-547D-101B-8E65-08002B2BD119");
    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;
};
inline constexpr IID IID_IErrorInfo = IErrorInfo::iid;

struct ICreateErrorInfo : public IUnknown {
    static constexpr IID iid = norvanesa::com::MakeGuid("22F03340-547D-101B-8E65-08002B2BD119");
    virtual HRESULT SetGUID(REFGUID rguid) = 0;
    virtual HRESULT SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;
};
inline constexpr IID IID_ICreateErrorInfo = ICreateErrorInfo::iid;

struct ISupportErrorInfo : public IUnknown {
    static constexpr IID iid = norvanesa::com::MakeGuid("DF0B3D60-548F-101B-8E65-08002B2BD119");
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};
inline constexpr IID IID_ISupportErrorInfo = ISupportErrorInfo::iid;

// Creates an empty error object; query it for IErrorInfo to pass to SetErrorInfo.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);

// Makes perrinfo the calling thread's error object (AddRef'ed), releasing the previous
// one. perrinfo null clears the slot. dwReserved must be 0.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);

// Hands the calling thread's error object over to the caller and empties the slot:
// S_OK with the object, S_FALSE with *pperrinfo null when there is none.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
