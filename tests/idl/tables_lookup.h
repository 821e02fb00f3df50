// Lookups over the type-library tables that idlc generates, for the interface-definition
// tests: find a type or member by name, list a class's interfaces, name a member's
// parameters. Missing items come back as null or empty so a test can report them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/typelib_tables.h"

namespace norvanesa::idl::test {

using com::TlbFunc;
using com::TlbType;
using com::TypeLibTables;

inline const TlbType* FindType(const TypeLibTables& lib, std::wstring_view name) {
    for (std::uint32_t i = 0; i < lib.typeCount; ++i) {
        if (name == lib.types[i].name)
            return &lib.types[i];
    }
    return nullptr;
}

inline std::vector<const TlbFunc*> FuncsOf(const TypeLibTables& lib, const TlbType& type) {
    std::vector<const TlbFunc*> funcs;
    for (USHORT i = 0; i < type.funcCount; ++i)
        funcs.push_back(&lib.funcs[type.firstFunc + i]);
    return funcs;
}

// The member of an interface with this name and invocation kind, or null.
inline const TlbFunc* FindFunc(const TypeLibTables& lib, std::wstring_view interfaceName,
                               std::wstring_view member, INVOKEKIND kind) {
    const TlbType* type = FindType(lib, interfaceName);
    if (type == nullptr)
        return nullptr;
    for (const TlbFunc* f : FuncsOf(lib, *type)) {
        if (member == f->name && f->invkind == kind)
            return f;
    }
    return nullptr;
}

inline std::vector<std::wstring> ParamNames(const TypeLibTables& lib, const TlbFunc& func) {
    std::vector<std::wstring> names;
    for (USHORT i = 0; i < func.paramCount; ++i)
        names.emplace_back(lib.params[func.firstParam + i].name);
    return names;
}

// Names of the interfaces a class lists (or the base of an interface), in order.
inline std::vector<std::wstring> ImplNames(const TypeLibTables& lib, const TlbType& type) {
    std::vector<std::wstring> names;
    for (USHORT i = 0; i < type.implCount; ++i)
        names.emplace_back(lib.refs[lib.implTypes[type.firstImpl + i].ref].name);
    return names;
}

inline std::vector<INT> ImplFlags(const TypeLibTables& lib, const TlbType& type) {
    std::vector<INT> flags;
    for (USHORT i = 0; i < type.implCount; ++i)
        flags.push_back(lib.implTypes[type.firstImpl + i].flags);
    return flags;
}

}  // namespace norvanesa::idl::test
