// The Win32 description structures (TYPEATTR, FUNCDESC, VARDESC, TLIBATTR) built from type-library
// tables. Each is a caller-owned copy: ITypeInfo hands it out and frees it in the
// matching Release call. The store keeps every copy it made until then, so a pointer it
// did not make is ignored rather than freed, and copies never released are freed with
// the store.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/com/typelib_tables.h"

namespace norvanesa::com {

class DescriptionStore {
public:
    DescriptionStore() = default;
    DescriptionStore(const DescriptionStore&) = delete;
    DescriptionStore& operator=(const DescriptionStore&) = delete;
    ~DescriptionStore();

    // The attributes of type (lcid from the library). Null when memory runs out.
    TYPEATTR* NewTypeAttr(const TypeLibTables& tables, const TlbType& type);

    // The description of func with its parameters: TYPEDESC chains (VT_PTR, VT_SAFEARRAY,
    // VT_USERDEFINED with the HREFTYPE of the reference), PARAMDESC flags and PARAMDESCEX
    // default values. Null when memory runs out.
    FUNCDESC* NewFuncDesc(const TypeLibTables& tables, const TlbFunc& func);

    // An enumeration constant: VAR_CONST with a VT_I4 value. Null when memory runs out.
    VARDESC* NewVarDesc(const TlbVar& var);

    // The attributes of the library (syskind SYS_WIN64). Null when memory runs out.
    TLIBATTR* NewLibAttr(const TypeLibTables& tables);

    // Frees a description this store handed out; any other pointer is ignored.
    void Release(const void* desc);

private:
    struct Held {
        virtual ~Held() = default;
    };
    template <class T>
    T* Keep(std::unique_ptr<T> held);

    std::mutex mutex_;
    std::unordered_map<const void*, std::unique_ptr<Held>> held_;

    struct TypeAttrHeld;
    struct FuncDescHeld;
    struct VarDescHeld;
    struct LibAttrHeld;
};

// Compares two names without regard to ASCII case, as type-information lookups do.
// Null equals nothing.
bool NamesEqualNoCase(const OLECHAR* a, const OLECHAR* b);

// The VARIANT form of a table constant (a BSTR is allocated). E_OUTOFMEMORY when the
// string cannot be allocated, E_INVALIDARG for a type the tables do not hold.
HRESULT TableValueToVariant(const TlbValue& value, VARIANT* out);

}  // namespace norvanesa::com
