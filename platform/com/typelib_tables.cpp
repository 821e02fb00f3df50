/*
 * ValidateTypeLibTables checks one TypeLibTables block before anything indexes into it, and only
 * reads it. The checks run in a fixed order: first the header fields, then that every array with a
 * nonzero count has a pointer, then the 16-bit type count, then the type nodes, functions with
 * their parameters and constants, types with their variables and implemented types, and finally
 * the references and imports. Each stage may index only arrays that an earlier stage has shown to
 * be present. The first check that fails ends validation with TYPE_E_INVDATAREAD.
 */
#include "platform/com/typelib_tables.h"

namespace norvanesa::com {
namespace {

// A run [first, first + count) lies inside an array of size total (no overflow).
bool RunFits(std::uint32_t first, std::uint32_t count, std::uint32_t total) {
    // Comparing count against total - first avoids computing first + count, which could wrap. For
    // example, first 7, count 3, total 8 fails because 3 > 1, and first 0xFFFFFFFF, count 2 fails
    // at first <= total instead of wrapping to 1.
    return count == 0 || (first <= total && count <= total - first);
}

template <class T>
bool ArrayPresent(const T* array, std::uint32_t count) {
    // An empty array may have a null pointer; a nonempty one may not.
    return count == 0 || array != nullptr;
}

// These are the constant types kept in TlbValue::integer or TlbValue::real. VT_BSTR is checked on
// its own in ValidFuncs, and every other type is refused.
bool ValidValueType(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
        case VT_BOOL:
        case VT_ERROR:
        case VT_HRESULT:
        case VT_CY:
        case VT_R4:
        case VT_R8:
        case VT_DATE:
            return true;
        default:
            return false;
    }
}

bool ValidNodes(const TypeLibTables& t) {
    for (std::uint32_t i = 0; i < t.nodeCount; ++i) {
        const TlbTypeNode& n = t.nodes[i];
        // Only the index is checked, so a pointer chain may be any length as long as each step
        // goes to a lower index.
        if (n.vt == VT_PTR || n.vt == VT_SAFEARRAY) {
            // The element comes earlier, so every chain ends.
            if (n.inner >= i)
                return false;
        } else if (n.vt == VT_USERDEFINED) {
            if (n.ref >= t.refCount)
                return false;
        } else if (n.vt == VT_CARRAY || n.vt == VT_EMPTY || n.vt > VT_LPWSTR) {
            return false;
        }
    }
    return true;
}

bool ValidFuncs(const TypeLibTables& t) {
    for (std::uint32_t i = 0; i < t.funcCount; ++i) {
        const TlbFunc& f = t.funcs[i];
        // The parameter run is checked against paramCount before any use. For example, firstParam
        // 4 with paramCount 2 needs at least 6 parameters.
        if (f.name == nullptr || f.returnType >= t.nodeCount ||
            !RunFits(f.firstParam, f.paramCount, t.paramCount))
            return false;
        if (f.invkind != INVOKE_FUNC && f.invkind != INVOKE_PROPERTYGET &&
            f.invkind != INVOKE_PROPERTYPUT && f.invkind != INVOKE_PROPERTYPUTREF)
            return false;
        // Values from -1 (vararg) up to the parameter count are allowed; -2, or 3 optional
        // parameters out of 2, fail.
        if (f.optionalCount < -1 || f.optionalCount > static_cast<SHORT>(f.paramCount))
            return false;
    }
    for (std::uint32_t i = 0; i < t.paramCount; ++i) {
        const TlbParam& p = t.params[i];
        if (p.type >= t.nodeCount)
            return false;
        // The default-value index and PARAMFLAG_FHASDEFAULT must agree in both directions: an
        // index without the flag fails, and so does the flag without an index.
        if (p.defaultValue != kTlbNone) {
            if (p.defaultValue >= t.valueCount || !(p.flags & PARAMFLAG_FHASDEFAULT))
                return false;
        } else if (p.flags & PARAMFLAG_FHASDEFAULT) {
            return false;
        }
    }
    for (std::uint32_t i = 0; i < t.valueCount; ++i) {
        const TlbValue& v = t.values[i];
        // A string constant needs text. The range of the integer and real fields is not checked.
        if (v.vt == VT_BSTR ? v.text == nullptr : !ValidValueType(v.vt))
            return false;
    }
    return true;
}

bool ValidTypes(const TypeLibTables& t) {
    for (std::uint32_t i = 0; i < t.typeCount; ++i) {
        const TlbType& ty = t.types[i];
        // These run checks must come before the loop at 545, which indexes funcs through
        // firstFunc.
        if (ty.name == nullptr || !RunFits(ty.firstFunc, ty.funcCount, t.funcCount) ||
            !RunFits(ty.firstVar, ty.varCount, t.varCount) ||
            !RunFits(ty.firstImpl, ty.implCount, t.implTypeCount))
            return false;
        switch (ty.kind) {
            case TKIND_INTERFACE:
                // An interface has no variables and at most one implemented type (its base). It
                // must have at least as many vtable slots as it has functions.
                if (ty.varCount != 0 || ty.implCount > 1 || ty.vtableSlots < ty.funcCount)
                    return false;
                break;
            case TKIND_ENUM:
            case TKIND_RECORD:
                if (ty.funcCount != 0 || ty.implCount != 0)
                    return false;
                break;
            case TKIND_COCLASS:
                if (ty.funcCount != 0 || ty.varCount != 0)
                    return false;
                break;
            default:
                return false;
        }
        for (std::uint32_t f = 0; f < ty.funcCount; ++f) {
            // Each function's slot must lie below the type's own vtableSlots. For example, with 7
            // slots, slot 7 fails.
            if (t.funcs[ty.firstFunc + f].vtableSlot >= ty.vtableSlots)
                return false;
        }
    }
    for (std::uint32_t i = 0; i < t.varCount; ++i) {
        if (t.vars[i].name == nullptr)
            return false;
    }
    for (std::uint32_t i = 0; i < t.implTypeCount; ++i) {
        if (t.implTypes[i].ref >= t.refCount)
            return false;
    }
    return true;
}

bool ValidRefs(const TypeLibTables& t) {
    for (std::uint32_t i = 0; i < t.refCount; ++i) {
        const TlbRef& r = t.refs[i];
        // A local reference needs a type index in range. An imported one needs an import index in
        // range and either a name or a nonnull GUID.
        if (r.import == kTlbNone) {
            if (r.type >= t.typeCount)
                return false;
        } else if (r.import >= t.importCount || (r.name == nullptr && r.guid == GUID_NULL)) {
            return false;
        }
    }
    for (std::uint32_t i = 0; i < t.importCount; ++i) {
        const TlbImport& imp = t.imports[i];
        // A linked import may not point back at these same tables, and its libid must match. The
        // linked tables themselves are not validated here.
        if (imp.linked != nullptr && (imp.linked == &t || !(imp.linked->libid == imp.libid)))
            return false;
    }
    return true;
}

}  // namespace

HRESULT ValidateTypeLibTables(const TypeLibTables& t) {
    // The magic and version reject tables from a build with another layout before any of their
    // counts are trusted.
    if (t.magic != kTypeLibTablesMagic || t.version != kTypeLibTablesVersion || t.name == nullptr)
        return TYPE_E_INVDATAREAD;
    if (!ArrayPresent(t.types, t.typeCount) || !ArrayPresent(t.funcs, t.funcCount) ||
        !ArrayPresent(t.params, t.paramCount) || !ArrayPresent(t.vars, t.varCount) ||
        !ArrayPresent(t.implTypes, t.implTypeCount) || !ArrayPresent(t.nodes, t.nodeCount) ||
        !ArrayPresent(t.values, t.valueCount) || !ArrayPresent(t.refs, t.refCount) ||
        !ArrayPresent(t.imports, t.importCount))
        return TYPE_E_INVDATAREAD;
    // Counts that the Win32 structures store in 16 bits.
    if (t.typeCount > 0xFFFF)
        return TYPE_E_INVDATAREAD;
    // The operators short-circuit, so the later stages run only on tables that passed the earlier
    // ones.
    if (!ValidNodes(t) || !ValidFuncs(t) || !ValidTypes(t) || !ValidRefs(t))
        return TYPE_E_INVDATAREAD;
    return S_OK;
}

}  // namespace norvanesa::com
