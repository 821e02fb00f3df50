// TableTypeInfo: the ITypeInfo of one type (interface, enumeration, class or record) of a
// TableTypeLib. It shares the library's reference count.
//
// Lookups by member id (GetNames, GetDocumentation, GetIDsOfNames) search the type's own
// functions and constants first, then its base interfaces, as Win32 does for interfaces.
// Name comparisons ignore ASCII case.
//
// Not implemented, by design of this runtime (the dispatch adapter invokes through the
// vtable itself and CoCreateInstance creates objects):
//   Invoke, GetTypeComp, CreateInstance      E_NOTIMPL
//   GetDllEntry, AddressOfMember             TYPE_E_BADMODULEKIND (there are no modules)
//   GetMops                                  S_OK with a null string, as on Win32
#pragma once

#include "platform/com/type_descriptions.h"

namespace norvanesa::com {

class TableTypeLib;

class TableTypeInfo final : public ITypeInfo {
public:
    TableTypeInfo(TableTypeLib& lib, UINT index) noexcept;

    // IUnknown: the library's count.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ITypeInfo
    HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override;
    HRESULT GetTypeComp(ITypeComp** ppTComp) override;
    HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
    HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) override;
    HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
    HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
    HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
    HRESULT Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                             DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override;
    HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                        WORD* pwOrdinal) override;
    HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
    HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, PVOID* ppv) override;
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) override;
    HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) override;
    HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
    void ReleaseTypeAttr(TYPEATTR* pTypeAttr) override;
    void ReleaseFuncDesc(FUNCDESC* pFuncDesc) override;
    void ReleaseVarDesc(VARDESC* pVarDesc) override;

    const TlbType& Type() const noexcept;

private:
    const TypeLibTables& Tables() const noexcept;
    const TlbFunc* FindFunc(MEMBERID memid) const noexcept;
    const TlbVar* FindVar(MEMBERID memid) const noexcept;
    // The base interface's type info, or S_FALSE when the type has none.
    HRESULT Base(ITypeInfo** ppBase);

    TableTypeLib& lib_;
    UINT index_;
    DescriptionStore store_;
};

}  // namespace norvanesa::com
