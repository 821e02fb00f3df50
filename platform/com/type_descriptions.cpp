/*
 * Builds the Win32 description structures on the heap from table records and tracks each one in a
 * map keyed by the address of the structure handed out. Every structure lives in a Held subtype
 * that also owns what its pointers point into (parameter arrays, TYPEDESC chain nodes, default
 * values, a constant's VARIANT), so one map erase frees it all. Keep inserts under the mutex and
 * Release removes under it, destroying the entry after the lock is dropped.
 */
#include "platform/com/type_descriptions.h"

#include <deque>
#include <new>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/variant.h"

namespace norvanesa::com {

struct DescriptionStore::TypeAttrHeld : Held {
    TYPEATTR desc{};
};

// Owns the storage that the FUNCDESC's pointers refer to; being held by unique_ptr, it is never
// moved once those pointers are set.
struct DescriptionStore::FuncDescHeld : Held {
    FUNCDESC desc{};
    std::vector<ELEMDESC> params;
    std::deque<TYPEDESC> chain;  // deeper levels of the TYPEDESC chains; addresses stay put
    // defaults is a deque for the same reason as chain: each pparamdescex points into it while
    // more entries are appended.
    std::deque<PARAMDESCEX> defaults;
    // Default values may hold a BSTR, which only VariantClear frees.
    ~FuncDescHeld() override {
        for (PARAMDESCEX& d : defaults)
            VariantClear(&d.varDefaultValue);
    }
};

struct DescriptionStore::VarDescHeld : Held {
    VARDESC desc{};
    // The constant's value lives beside the VARDESC, so lpvarValue stays valid as long as the
    // entry does.
    VARIANT value{};
};

struct DescriptionStore::LibAttrHeld : Held {
    TLIBATTR desc{};
};

namespace {

// Fills out with the chain that starts at node. Validated tables guarantee that each
// element node has a smaller index, so the walk ends.
void FillTypeDesc(const TypeLibTables& t, std::uint32_t node, TYPEDESC* out,
                  std::deque<TYPEDESC>& chain) {
    // Each VT_PTR or VT_SAFEARRAY level appends a node and continues into it; a chain PTR -> PTR
    // -> I4 fills out with VT_PTR, then two chain nodes holding VT_PTR and VT_I4.
    for (;;) {
        const TlbTypeNode& n = t.nodes[node];
        out->vt = n.vt;
        if (n.vt == VT_PTR || n.vt == VT_SAFEARRAY) {
            TYPEDESC* inner = &chain.emplace_back();
            out->lptdesc = inner;
            out = inner;
            node = n.inner;
            continue;
        }
        // A user-defined type ends the chain with its HREFTYPE; any other leaf gets a null
        // lptdesc, which shares the same union.
        if (n.vt == VT_USERDEFINED)
            out->hreftype = n.ref;
        else
            out->lptdesc = nullptr;
        return;
    }
}

}  // namespace

bool NamesEqualNoCase(const OLECHAR* a, const OLECHAR* b) {
    if (a == nullptr || b == nullptr)
        return false;
    // Only A-Z are folded, so non-ASCII letters must match exactly.
    auto lower = [](OLECHAR c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (lower(*a) != lower(*b))
            return false;
    }
    // After the loop both strings must be at their terminator: "Ab" against "aB" is equal, "Ab"
    // against "a" is not.
    return *a == *b;
}

HRESULT TableValueToVariant(const TlbValue& v, VARIANT* out) {
    *out = VARIANT{};
    out->vt = v.vt;
    switch (v.vt) {
        case VT_I1:
            out->cVal = static_cast<CHAR>(v.integer);
            break;
        case VT_UI1:
            out->bVal = static_cast<BYTE>(v.integer);
            break;
        case VT_I2:
            out->iVal = static_cast<SHORT>(v.integer);
            break;
        case VT_BOOL:
            out->boolVal = static_cast<VARIANT_BOOL>(v.integer);
            break;
        case VT_UI2:
            out->uiVal = static_cast<USHORT>(v.integer);
            break;
        case VT_I4:
        case VT_HRESULT:  // not a VARIANT type: carried as a 4-byte integer
            out->vt = VT_I4;
            out->lVal = static_cast<LONG>(v.integer);
            break;
        case VT_ERROR:
            out->scode = static_cast<SCODE>(v.integer);
            break;
        case VT_UI4:
            out->ulVal = static_cast<ULONG>(v.integer);
            break;
        case VT_INT:
            out->intVal = static_cast<INT>(v.integer);
            break;
        case VT_UINT:
            out->uintVal = static_cast<UINT>(v.integer);
            break;
        case VT_I8:
            out->llVal = v.integer;
            break;
        case VT_UI8:
            out->ullVal = static_cast<ULONGLONG>(v.integer);
            break;
        case VT_CY:
            out->cyVal.int64 = v.integer;
            break;
        case VT_R4:
            out->fltVal = static_cast<FLOAT>(v.real);
            break;
        case VT_R8:
            out->dblVal = v.real;
            break;
        case VT_DATE:
            out->date = v.real;
            break;
        case VT_BSTR:
            out->bstrVal = SysAllocString(v.text);
            if (out->bstrVal == nullptr) {
                out->vt = VT_EMPTY;
                return E_OUTOFMEMORY;
            }
            break;
        default:
            out->vt = VT_EMPTY;
            return E_INVALIDARG;
    }
    return S_OK;
}

DescriptionStore::~DescriptionStore() = default;

// Stores held in the map under &desc, the very pointer the caller later passes to Release, and
// returns the held object.
template <class T>
T* DescriptionStore::Keep(std::unique_ptr<T> held) {
    T* raw = held.get();
    std::lock_guard lock(mutex_);
    held_.emplace(&raw->desc, std::move(held));
    return raw;
}

TYPEATTR* DescriptionStore::NewTypeAttr(const TypeLibTables& t, const TlbType& type) {
    try {
        auto held = std::make_unique<TypeAttrHeld>();
        TYPEATTR& a = held->desc;
        a.guid = type.guid;
        a.lcid = t.lcid;
        a.memidConstructor = MEMBERID_NIL;
        a.memidDestructor = MEMBERID_NIL;
        a.lpstrSchema = nullptr;
        a.cbSizeInstance = type.instanceSize;
        a.typekind = type.kind;
        a.cFuncs = type.funcCount;
        a.cVars = type.varCount;
        a.cImplTypes = type.implCount;
        // cbSizeVft is a byte count: 7 vtable slots with 8-byte pointers give 56.
        a.cbSizeVft = static_cast<WORD>(type.vtableSlots * sizeof(void*));
        a.cbAlignment = type.alignment;
        a.wTypeFlags = type.flags;
        a.wMajorVerNum = type.majorVersion;
        a.wMinorVerNum = type.minorVersion;
        a.tdescAlias.vt = VT_EMPTY;
        return &Keep(std::move(held))->desc;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

FUNCDESC* DescriptionStore::NewFuncDesc(const TypeLibTables& t, const TlbFunc& f) {
    try {
        auto held = std::make_unique<FuncDescHeld>();
        FUNCDESC& d = held->desc;
        d.memid = f.memid;
        d.lprgscode = nullptr;
        d.funckind = FUNC_PUREVIRTUAL;
        d.invkind = f.invkind;
        d.callconv = CC_STDCALL;
        d.cParams = static_cast<SHORT>(f.paramCount);
        d.cParamsOpt = f.optionalCount;
        // oVft likewise turns the slot index into a byte offset, slot 3 giving 24 with 8-byte
        // pointers.
        d.oVft = static_cast<SHORT>(f.vtableSlot * sizeof(void*));
        d.cScodes = 0;
        d.wFuncFlags = f.flags;
        FillTypeDesc(t, f.returnType, &d.elemdescFunc.tdesc, held->chain);
        d.elemdescFunc.paramdesc = PARAMDESC{nullptr, PARAMFLAG_NONE};
        // params is sized once, before any address into it is taken, so lprgelemdescParam and the
        // ELEMDESCs stay put.
        held->params.resize(f.paramCount);
        for (USHORT i = 0; i < f.paramCount; ++i) {
            const TlbParam& p = t.params[f.firstParam + i];
            ELEMDESC& e = held->params[i];
            FillTypeDesc(t, p.type, &e.tdesc, held->chain);
            e.paramdesc.wParamFlags = p.flags;
            e.paramdesc.pparamdescex = nullptr;
            // kTlbNone marks a parameter without a default; otherwise the default is converted and
            // its PARAMDESCEX linked from the ELEMDESC.
            if (p.defaultValue != kTlbNone) {
                PARAMDESCEX& ex = held->defaults.emplace_back();
                ex.cBytes = sizeof(PARAMDESCEX);
                // On failure the partly built entry is destroyed with held, its defaults cleared
                // by FuncDescHeld's destructor, and nothing is kept in the store.
                if (FAILED(TableValueToVariant(t.values[p.defaultValue], &ex.varDefaultValue)))
                    return nullptr;
                e.paramdesc.pparamdescex = &ex;
            }
        }
        // A function without parameters gets a null array rather than a pointer into an empty
        // vector.
        d.lprgelemdescParam = f.paramCount ? held->params.data() : nullptr;
        return &Keep(std::move(held))->desc;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

VARDESC* DescriptionStore::NewVarDesc(const TlbVar& var) {
    try {
        auto held = std::make_unique<VarDescHeld>();
        VARDESC& d = held->desc;
        d.memid = var.memid;
        d.lpstrSchema = nullptr;
        held->value.vt = VT_I4;
        held->value.lVal = var.value;
        d.lpvarValue = &held->value;
        d.elemdescVar.tdesc.vt = VT_I4;
        d.elemdescVar.tdesc.lptdesc = nullptr;
        d.elemdescVar.paramdesc = PARAMDESC{nullptr, PARAMFLAG_NONE};
        d.wVarFlags = 0;
        d.varkind = VAR_CONST;
        return &Keep(std::move(held))->desc;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

TLIBATTR* DescriptionStore::NewLibAttr(const TypeLibTables& t) {
    try {
        auto held = std::make_unique<LibAttrHeld>();
        TLIBATTR& a = held->desc;
        a.guid = t.libid;
        a.lcid = t.lcid;
        a.syskind = SYS_WIN64;
        a.wMajorVerNum = t.majorVersion;
        a.wMinorVerNum = t.minorVersion;
        a.wLibFlags = t.flags;
        return &Keep(std::move(held))->desc;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void DescriptionStore::Release(const void* desc) {
    if (desc == nullptr)
        return;
    // The entry is moved out under the lock and destroyed when doomed leaves scope after the lock
    // is released, so destructors such as VariantClear run unlocked; a pointer not in the map is
    // ignored.
    std::unique_ptr<Held> doomed;
    {
        std::lock_guard lock(mutex_);
        auto it = held_.find(desc);
        if (it == held_.end())
            return;
        doomed = std::move(it->second);
        held_.erase(it);
    }
}

}  // namespace norvanesa::com
