/*
 * Answers ITypeInfo queries for one row of a TableTypeLib's constant tables by indexing the
 * library-wide arrays. A type's functions, variables and implemented types are contiguous runs in
 * the shared funcs, vars and implTypes arrays, found through the row's firstFunc, firstVar and
 * firstImpl with their counts. Name and member-id lookups that miss the type's own members go to
 * its first implemented interface, found through Base and the library's ResolveRef. Descriptions
 * handed out are built and freed by this object's own DescriptionStore. Reference counting is
 * handed entirely to the library.
 */
#include "platform/com/table_type_info.h"

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/table_type_lib.h"

namespace norvanesa::com {

// Holds the library by reference and adds no count of its own; index_ selects the row in the
// library's types array.
TableTypeInfo::TableTypeInfo(TableTypeLib& lib, UINT index) noexcept : lib_(lib), index_(index) {}

const TypeLibTables& TableTypeInfo::Tables() const noexcept {
    return lib_.Tables();
}

const TlbType& TableTypeInfo::Type() const noexcept {
    // index_ is not checked here; the constructor's index must be below the library's typeCount.
    return lib_.Tables().types[index_];
}

// Scans only this type's own run, not its bases, and returns the first match. For IDispatch the
// run is kFuncs[3..6].
const TlbFunc* TableTypeInfo::FindFunc(MEMBERID memid) const noexcept {
    const TlbType& t = Type();
    for (UINT i = 0; i < t.funcCount; ++i) {
        const TlbFunc& f = Tables().funcs[t.firstFunc + i];
        if (f.memid == memid)
            return &f;
    }
    return nullptr;
}

const TlbVar* TableTypeInfo::FindVar(MEMBERID memid) const noexcept {
    const TlbType& t = Type();
    for (UINT i = 0; i < t.varCount; ++i) {
        const TlbVar& v = Tables().vars[t.firstVar + i];
        if (v.memid == memid)
            return &v;
    }
    return nullptr;
}

// Follows only the first implemented type. Non-interfaces and interfaces without bases give
// S_FALSE with *ppBase null.
HRESULT TableTypeInfo::Base(ITypeInfo** ppBase) {
    *ppBase = nullptr;
    const TlbType& t = Type();
    if (t.kind != TKIND_INTERFACE || t.implCount == 0)
        return S_FALSE;
    return lib_.ResolveRef(Tables().implTypes[t.firstImpl].ref, ppBase);
}

HRESULT TableTypeInfo::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    // Only IUnknown and ITypeInfo are served; the pointer shares the library's count.
    if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
        *ppv = static_cast<ITypeInfo*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG TableTypeInfo::AddRef() {
    return lib_.AddRef();
}

ULONG TableTypeInfo::Release() {
    return lib_.Release();
}

HRESULT TableTypeInfo::GetTypeAttr(TYPEATTR** ppTypeAttr) {
    if (ppTypeAttr == nullptr)
        return E_INVALIDARG;
    *ppTypeAttr = store_.NewTypeAttr(Tables(), Type());
    return *ppTypeAttr ? S_OK : E_OUTOFMEMORY;
}

HRESULT TableTypeInfo::GetTypeComp(ITypeComp** ppTComp) {
    if (ppTComp != nullptr)
        *ppTComp = nullptr;
    return E_NOTIMPL;
}

HRESULT TableTypeInfo::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) {
    if (ppFuncDesc == nullptr)
        return E_INVALIDARG;
    *ppFuncDesc = nullptr;
    const TlbType& t = Type();
    // The index counts only this type's functions. Index 0 on IDispatch gives kFuncs[3],
    // GetTypeInfoCount, not an inherited method.
    if (index >= t.funcCount)
        return TYPE_E_ELEMENTNOTFOUND;
    *ppFuncDesc = store_.NewFuncDesc(Tables(), Tables().funcs[t.firstFunc + index]);
    return *ppFuncDesc ? S_OK : E_OUTOFMEMORY;
}

HRESULT TableTypeInfo::GetVarDesc(UINT index, VARDESC** ppVarDesc) {
    if (ppVarDesc == nullptr)
        return E_INVALIDARG;
    *ppVarDesc = nullptr;
    const TlbType& t = Type();
    if (index >= t.varCount)
        return TYPE_E_ELEMENTNOTFOUND;
    *ppVarDesc = store_.NewVarDesc(Tables().vars[t.firstVar + index]);
    return *ppVarDesc ? S_OK : E_OUTOFMEMORY;
}

HRESULT TableTypeInfo::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) {
    if (rgBstrNames == nullptr || pcNames == nullptr)
        return E_INVALIDARG;
    *pcNames = 0;
    // The names to hand out: name(0) is the member's, then its parameters'.
    const TlbFunc* f = FindFunc(memid);
    const TlbVar* v = f == nullptr ? FindVar(memid) : nullptr;
    // The count starts at 1 for the member's own name.
    UINT count = 1;
    if (f != nullptr) {
        // The value of a property put has no name, as in Win32 type libraries.
        UINT listed = f->paramCount;
        if ((f->invkind == INVOKE_PROPERTYPUT || f->invkind == INVOKE_PROPERTYPUTREF) && listed)
            --listed;
        // Stops at the first unnamed parameter, so named parameters after it are not returned. For
        // Invoke, all 8 are named, giving count 9.
        while (count <= listed && Tables().params[f->firstParam + count - 1].name != nullptr)
            ++count;
    } else if (v == nullptr) {
        // Used only when neither a function nor a variable matched.
        ComPtr<ITypeInfo> base;
        if (Base(base.GetAddressOf()) == S_OK)
            return base->GetNames(memid, rgBstrNames, cMaxNames, pcNames);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // A variable yields only its own name, because count stays 1 for it.
    auto name = [&](UINT i) {
        if (v != nullptr)
            return v->name;
        return i == 0 ? f->name : Tables().params[f->firstParam + i - 1].name;
    };
    // Truncates to the caller's buffer: Invoke with cMaxNames 4 returns just the method name and
    // its first three parameters.
    const UINT n = count < cMaxNames ? count : cMaxNames;
    for (UINT i = 0; i < n; ++i) {
        rgBstrNames[i] = SysAllocString(name(i));
        // On failure, frees the names already allocated so the caller owns nothing and *pcNames
        // stays 0.
        if (rgBstrNames[i] == nullptr) {
            for (UINT j = 0; j < i; ++j) {
                SysFreeString(rgBstrNames[j]);
                rgBstrNames[j] = nullptr;
            }
            return E_OUTOFMEMORY;
        }
    }
    *pcNames = n;
    return S_OK;
}

HRESULT TableTypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
    if (pRefType == nullptr)
        return E_INVALIDARG;
    const TlbType& t = Type();
    if (index >= t.implCount)
        return TYPE_E_ELEMENTNOTFOUND;
    *pRefType = Tables().implTypes[t.firstImpl + index].ref;
    return S_OK;
}

HRESULT TableTypeInfo::GetImplTypeFlags(UINT index, INT* pImplTypeFlags) {
    if (pImplTypeFlags == nullptr)
        return E_INVALIDARG;
    const TlbType& t = Type();
    if (index >= t.implCount)
        return TYPE_E_ELEMENTNOTFOUND;
    *pImplTypeFlags = Tables().implTypes[t.firstImpl + index].flags;
    return S_OK;
}

HRESULT TableTypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
    if (rgszNames == nullptr || pMemId == nullptr || cNames == 0)
        return E_INVALIDARG;
    // Every slot starts as MEMBERID_NIL, so names that never match can be detected afterward.
    for (UINT i = 0; i < cNames; ++i)
        pMemId[i] = MEMBERID_NIL;
    const TypeLibTables& tables = Tables();
    const TlbType& t = Type();
    for (UINT i = 0; i < t.funcCount; ++i) {
        const TlbFunc& f = tables.funcs[t.firstFunc + i];
        if (!NamesEqualNoCase(f.name, rgszNames[0]))
            continue;
        // The first function whose name matches decides the result; variables and bases are then
        // not searched.
        pMemId[0] = f.memid;
        HRESULT hr = S_OK;
        for (UINT n = 1; n < cNames; ++n) {
            for (UINT p = 0; p < f.paramCount; ++p) {
                if (NamesEqualNoCase(tables.params[f.firstParam + p].name, rgszNames[n]))
                    pMemId[n] = static_cast<MEMBERID>(p);
            }
            if (pMemId[n] == MEMBERID_NIL)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    for (UINT i = 0; i < t.varCount; ++i) {
        const TlbVar& v = tables.vars[t.firstVar + i];
        if (NamesEqualNoCase(v.name, rgszNames[0])) {
            pMemId[0] = v.memid;
            // A variable takes no argument names, so any extra name is unknown.
            return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    }
    ComPtr<ITypeInfo> base;
    if (Base(base.GetAddressOf()) == S_OK)
        return base->GetIDsOfNames(rgszNames, cNames, pMemId);
    return DISP_E_UNKNOWNNAME;
}

HRESULT TableTypeInfo::Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

HRESULT TableTypeInfo::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                        DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
    const OLECHAR* name;
    const OLECHAR* doc;
    DWORD context;
    // MEMBERID_NIL asks about the type itself rather than one of its members.
    if (memid == MEMBERID_NIL) {
        const TlbType& t = Type();
        name = t.name;
        doc = t.helpString;
        context = t.helpContext;
    } else if (const TlbFunc* f = FindFunc(memid)) {
        name = f->name;
        doc = f->helpString;
        context = f->helpContext;
    } else if (const TlbVar* v = FindVar(memid)) {
        name = v->name;
        doc = v->helpString;
        context = v->helpContext;
    } else {
        ComPtr<ITypeInfo> base;
        if (Base(base.GetAddressOf()) == S_OK)
            return base->GetDocumentation(memid, pBstrName, pBstrDocString, pdwHelpContext,
                                          pBstrHelpFile);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    if (pdwHelpContext != nullptr)
        *pdwHelpContext = context;
    if (!PutBstr(pBstrName, name) || !PutBstr(pBstrDocString, doc) ||
        !PutBstr(pBstrHelpFile, Tables().helpFile)) {
        // Clears any strings already produced so that a failure leaves no output owned by the
        // caller.
        for (BSTR* out : {pBstrName, pBstrDocString, pBstrHelpFile}) {
            if (out != nullptr) {
                SysFreeString(*out);
                *out = nullptr;
            }
        }
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT TableTypeInfo::GetDllEntry(MEMBERID, INVOKEKIND, BSTR* pBstrDllName, BSTR* pBstrName,
                                   WORD* pwOrdinal) {
    for (BSTR* out : {pBstrDllName, pBstrName}) {
        if (out != nullptr)
            *out = nullptr;
    }
    if (pwOrdinal != nullptr)
        *pwOrdinal = 0;
    return TYPE_E_BADMODULEKIND;
}

HRESULT TableTypeInfo::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
    // hRefType is resolved against the library, since references are library-wide.
    return lib_.ResolveRef(hRefType, ppTInfo);
}

HRESULT TableTypeInfo::AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) {
    if (ppv != nullptr)
        *ppv = nullptr;
    return TYPE_E_BADMODULEKIND;
}

HRESULT TableTypeInfo::CreateInstance(IUnknown*, REFIID, PVOID* ppvObj) {
    if (ppvObj != nullptr)
        *ppvObj = nullptr;
    return E_NOTIMPL;
}

HRESULT TableTypeInfo::GetMops(MEMBERID, BSTR* pBstrMops) {
    if (pBstrMops == nullptr)
        return E_INVALIDARG;
    *pBstrMops = nullptr;
    return S_OK;
}

HRESULT TableTypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
    if (ppTLib != nullptr) {
        *ppTLib = &lib_;
        lib_.AddRef();
    }
    if (pIndex != nullptr)
        *pIndex = index_;
    return S_OK;
}

void TableTypeInfo::ReleaseTypeAttr(TYPEATTR* pTypeAttr) {
    // Each release must come back to the TableTypeInfo whose store_ produced the object.
    store_.Release(pTypeAttr);
}

void TableTypeInfo::ReleaseFuncDesc(FUNCDESC* pFuncDesc) {
    store_.Release(pFuncDesc);
}

void TableTypeInfo::ReleaseVarDesc(VARDESC* pVarDesc) {
    store_.Release(pVarDesc);
}

}  // namespace norvanesa::com
