// IUnknown and IClassFactory, the base of every interface.
//
// Interfaces are abstract classes whose virtual functions stand in slot order; they have
// no virtual destructor, so the vtable holds exactly the declared slots. Each interface
// names its identifier as a static member `iid`, and a global IID_<Name> constant, so
// `T::iid` stands in for the Windows compiler's __uuidof(T).
#pragma once

#include <type_traits>

#include "platform/com/guid.h"

#define STDMETHODCALLTYPE
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE

struct IUnknown {
    static constexpr IID iid = norvanesa::com::MakeGuid("00000000-0000-0000-C000-000000000046");
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};
inline constexpr IID IID_IUnknown = IUnknown::iid;
using LPUNKNOWN = IUnknown*;

struct IClassFactory : public IUnknown {
    static constexpr IID iid = norvanesa::com::MakeGuid("00000001-0000-0000-C000-000000000046");
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};
inline constexpr IID IID_IClassFactory = IClassFactory::iid;

// IID_PPV_ARGS(&p): the identifier and the out-pointer of an interface query, typed by p.
#define IID_PPV_ARGS(pp) \
    std::remove_reference_t<decltype(**(pp))>::iid, reinterpret_cast<void**>(pp)
