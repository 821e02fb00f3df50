/*
 * Implements ITypeLib over a set of constant type-library tables: Create validates the tables and
 * builds one TableTypeInfo per type, and every lookup (by index, GUID or name) reads the tables
 * directly. Type infos handed out are pointers into infos_, but each one adds a reference to the
 * library itself, so the library's single counter governs the lifetime of all of them. Description
 * structures come from a DescriptionStore that the library owns. References to types in other
 * libraries are resolved through Import, which creates or loads each imported library once and
 * caches it under a mutex.
 */
#include "platform/com/table_type_lib.h"

#include <new>

#include "platform/com/bstr.h"
#include "platform/com/table_type_info.h"

namespace norvanesa::com {

// A null out means the caller does not want this string, which counts as success; a null text
// yields a null BSTR, also success, so only an allocation failure returns false.
bool PutBstr(BSTR* out, const OLECHAR* text) {
    if (out == nullptr)
        return true;
    *out = nullptr;
    if (text == nullptr)
        return true;
    *out = SysAllocString(text);
    return *out != nullptr;
}

// Created without a keepAlive handle, so nothing here holds the tables; they must outlive every
// reference to the library.
HRESULT CreateTypeLibFromTables(const TypeLibTables* tables, ITypeLib** pptlib) {
    return TableTypeLib::Create(tables, nullptr, pptlib);
}

HRESULT TableTypeLib::Create(const TypeLibTables* tables, std::shared_ptr<void> keepAlive,
                             ITypeLib** pptlib) {
    // *pptlib is cleared before the other checks so every failure path leaves the caller with
    // null.
    if (pptlib == nullptr)
        return E_POINTER;
    *pptlib = nullptr;
    if (tables == nullptr)
        return E_POINTER;
    // Validation runs before construction because the constructor and VisitNames follow the counts
    // and first-indexes in the tables as given.
    HRESULT hr = ValidateTypeLibTables(*tables);
    if (FAILED(hr))
        return hr;
    // Only allocation failure is mapped; the new object starts with one reference, which passes to
    // the caller.
    try {
        *pptlib = new TableTypeLib(tables, std::move(keepAlive));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

TableTypeLib::TableTypeLib(const TypeLibTables* tables, std::shared_ptr<void> keepAlive)
    : keepAlive_(std::move(keepAlive)), tables_(tables), imports_(tables->importCount) {
    // Reserving first keeps push_back from reallocating; each TableTypeInfo is made with the
    // library and its type index.
    infos_.reserve(tables->typeCount);
    for (UINT i = 0; i < tables->typeCount; ++i)
        infos_.push_back(std::make_unique<TableTypeInfo>(*this, i));
}

TableTypeLib::~TableTypeLib() = default;

HRESULT TableTypeLib::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    // Only IUnknown and ITypeLib are answered, and both map to the same pointer since the class
    // derives solely from ITypeLib.
    if (riid == IID_IUnknown || riid == IID_ITypeLib) {
        *ppv = static_cast<ITypeLib*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG TableTypeLib::AddRef() {
    return ++refs_;
}

ULONG TableTypeLib::Release() {
    // The decremented value is kept in a local because the object may already be deleted when the
    // function returns.
    ULONG left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

UINT TableTypeLib::GetTypeInfoCount() {
    return tables_->typeCount;
}

HRESULT TableTypeLib::GetTypeInfo(UINT index, ITypeInfo** ppTInfo) {
    if (ppTInfo == nullptr)
        return E_INVALIDARG;
    *ppTInfo = nullptr;
    if (index >= tables_->typeCount)
        return TYPE_E_ELEMENTNOTFOUND;
    *ppTInfo = infos_[index].get();
    AddRef();
    return S_OK;
}

HRESULT TableTypeLib::GetTypeInfoType(UINT index, TYPEKIND* pTKind) {
    if (pTKind == nullptr)
        return E_INVALIDARG;
    if (index >= tables_->typeCount)
        return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = tables_->types[index].kind;
    return S_OK;
}

HRESULT TableTypeLib::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) {
    if (ppTinfo == nullptr)
        return E_INVALIDARG;
    *ppTinfo = nullptr;
    // GUID_NULL is refused up front so that types stored without a GUID never match a null query.
    if (guid == GUID_NULL)
        return TYPE_E_ELEMENTNOTFOUND;
    for (UINT i = 0; i < tables_->typeCount; ++i) {
        if (tables_->types[i].guid == guid)
            return GetTypeInfo(i, ppTinfo);
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TableTypeLib::GetLibAttr(TLIBATTR** ppTLibAttr) {
    if (ppTLibAttr == nullptr)
        return E_INVALIDARG;
    *ppTLibAttr = store_.NewLibAttr(*tables_);
    return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
}

HRESULT TableTypeLib::GetTypeComp(ITypeComp** ppTComp) {
    if (ppTComp != nullptr)
        *ppTComp = nullptr;
    return E_NOTIMPL;
}

HRESULT TableTypeLib::GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                       DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
    const OLECHAR* name;
    const OLECHAR* doc;
    DWORD context;
    // Index -1 documents the library; any other negative or out-of-range index fails before any
    // output is touched.
    if (index == -1) {
        name = tables_->name;
        doc = tables_->helpString;
        context = tables_->helpContext;
    } else if (index >= 0 && static_cast<UINT>(index) < tables_->typeCount) {
        const TlbType& t = tables_->types[index];
        name = t.name;
        doc = t.helpString;
        context = t.helpContext;
    } else {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // The help file is the library's in both cases; types have no help file of their own.
    if (pdwHelpContext != nullptr)
        *pdwHelpContext = context;
    if (!PutBstr(pBstrName, name) || !PutBstr(pBstrDocString, doc) ||
        !PutBstr(pBstrHelpFile, tables_->helpFile)) {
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

namespace {

// Calls visit(name, memid, isParam) for every name of type i: the type, its functions,
// their parameters (with the memid of their function) and its constants, until visit
// returns true.
template <class Visit>
bool VisitNames(const TypeLibTables& t, UINT i, Visit&& visit) {
    const TlbType& ty = t.types[i];
    if (visit(ty.name, MEMBERID_NIL, false))
        return true;
    for (UINT f = 0; f < ty.funcCount; ++f) {
        const TlbFunc& fn = t.funcs[ty.firstFunc + f];
        if (visit(fn.name, fn.memid, false))
            return true;
        for (UINT p = 0; p < fn.paramCount; ++p) {
            if (visit(t.params[fn.firstParam + p].name, fn.memid, true))
                return true;
        }
    }
    for (UINT v = 0; v < ty.varCount; ++v) {
        const TlbVar& var = t.vars[ty.firstVar + v];
        if (visit(var.name, var.memid, false))
            return true;
    }
    return false;
}

// Copies the stored spelling over the caller's buffer (same length, other case).
void FixCase(LPOLESTR buffer, const OLECHAR* stored) {
    for (; *buffer != 0 && *stored != 0; ++buffer, ++stored)
        *buffer = *stored;
}

}  // namespace

HRESULT TableTypeLib::IsName(LPOLESTR szNameBuf, ULONG /*lHashVal*/, BOOL* pfName) {
    if (szNameBuf == nullptr || pfName == nullptr)
        return E_INVALIDARG;
    *pfName = FALSE;
    // The loop stops at the first type whose names contain a match, because the callback sets
    // *pfName and returns true.
    for (UINT i = 0; i < tables_->typeCount && !*pfName; ++i) {
        VisitNames(*tables_, i, [&](const OLECHAR* name, MEMBERID, bool) {
            if (!NamesEqualNoCase(name, szNameBuf))
                return false;
            // On a match the caller's buffer is rewritten with the stored spelling.
            FixCase(szNameBuf, name);
            *pfName = TRUE;
            return true;
        });
    }
    return S_OK;
}

HRESULT TableTypeLib::FindName(LPOLESTR szNameBuf, ULONG /*lHashVal*/, ITypeInfo** ppTInfo,
                               MEMBERID* rgMemId, USHORT* pcFound) {
    if (szNameBuf == nullptr || ppTInfo == nullptr || rgMemId == nullptr || pcFound == nullptr)
        return E_INVALIDARG;
    // On entry *pcFound is the capacity of ppTInfo and rgMemId; on return it holds how many
    // entries were written.
    const USHORT max = *pcFound;
    USHORT found = 0;
    // One entry per type: the type itself or its first member of that name, as Win32.
    for (UINT i = 0; i < tables_->typeCount && found < max; ++i) {
        bool hit = false;
        MEMBERID memid = MEMBERID_NIL;
        // Parameter names are skipped here, unlike in IsName, so a parameter name alone finds
        // nothing; a match on the type's own name yields MEMBERID_NIL, and one on function Foo of
        // type 2 gives type info 2 with Foo's memid.
        VisitNames(*tables_, i, [&](const OLECHAR* name, MEMBERID id, bool isParam) {
            if (isParam || !NamesEqualNoCase(name, szNameBuf))
                return false;
            FixCase(szNameBuf, name);
            memid = id;
            hit = true;
            return true;
        });
        if (hit) {
            // GetTypeInfo adds a library reference for each entry, which the caller releases.
            GetTypeInfo(i, &ppTInfo[found]);
            rgMemId[found] = memid;
            ++found;
        }
    }
    *pcFound = found;
    return S_OK;
}

void TableTypeLib::ReleaseTLibAttr(TLIBATTR* pTLibAttr) {
    store_.Release(pTLibAttr);
}

HRESULT TableTypeLib::Import(std::uint32_t index, ComPtr<ITypeLib>* out) {
    {
        std::lock_guard lock(importsMutex_);
        // A library already cached is returned under the lock without loading.
        if (imports_[index]) {
            *out = imports_[index];
            return S_OK;
        }
    }
    // Loaded outside the lock: loading may run module initialisers.
    const TlbImport& imp = tables_->imports[index];
    ComPtr<ITypeLib> lib;
    // Linked tables are wrapped in a new TableTypeLib sharing this library's keepAlive handle;
    // otherwise the library is loaded from the registry by libid, version and locale.
    HRESULT hr = imp.linked != nullptr
                     ? Create(imp.linked, keepAlive_, lib.GetAddressOf())
                     : LoadRegTypeLib(imp.libid, imp.majorVersion, imp.minorVersion, imp.lcid,
                                      lib.GetAddressOf());
    if (FAILED(hr))
        return hr;
    // Another thread may have filled the slot while this one loaded; the first stored library
    // wins, and the extra one is released when lib goes out of scope.
    std::lock_guard lock(importsMutex_);
    if (!imports_[index])
        imports_[index] = lib;
    *out = imports_[index];
    return S_OK;
}

HRESULT TableTypeLib::ResolveRef(HREFTYPE ref, ITypeInfo** ppTInfo) {
    if (ppTInfo == nullptr)
        return E_INVALIDARG;
    *ppTInfo = nullptr;
    // ref is an index into the refs table; r.import equal to kTlbNone means a type of this
    // library, found by its index r.type.
    if (ref >= tables_->refCount)
        return TYPE_E_ELEMENTNOTFOUND;
    const TlbRef& r = tables_->refs[ref];
    if (r.import == kTlbNone)
        return GetTypeInfo(r.type, ppTInfo);
    ComPtr<ITypeLib> lib;
    HRESULT hr = Import(r.import, &lib);
    if (FAILED(hr))
        return hr;
    // A reference with a GUID is looked up by GUID; one stored with GUID_NULL falls back to a name
    // match over every type of the imported library.
    if (!(r.guid == GUID_NULL))
        return lib->GetTypeInfoOfGuid(r.guid, ppTInfo);
    const UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        Bstr name;
        // A type whose documentation cannot be read is skipped rather than failing the whole
        // lookup.
        if (SUCCEEDED(lib->GetDocumentation(static_cast<INT>(i), name.Out(), nullptr, nullptr,
                                            nullptr)) &&
            name.View() == r.name)
            return lib->GetTypeInfo(i, ppTInfo);
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

}  // namespace norvanesa::com
