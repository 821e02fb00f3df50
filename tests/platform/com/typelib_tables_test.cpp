// Tables from a mismatched or damaged module are refused before anything reads them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "idl/NvTypeInfoTest.h"
#include "platform/com/com_ptr.h"

using norvanesa::com::ComPtr;
using norvanesa::com::CreateTypeLibFromTables;
using norvanesa::com::kStdOleTables;
using norvanesa::com::kTlbNone;
using norvanesa::com::TypeLibTables;
using norvanesa::com::ValidateTypeLibTables;
using norvanesa::idl::NvTypeInfoTestLibTables;

namespace {

// A writable copy of a library's tables.
struct Copy {
    // Copies the header first, which still points at the source arrays, then copies each array
    // into its own vector using the header's counts. The body then repoints every array pointer at
    // those vectors, so a row's damage changes only this copy and never the compiled tables that
    // other rows start from.
    explicit Copy(const TypeLibTables& src)
        : t(src),
          types(src.types, src.types + src.typeCount),
          funcs(src.funcs, src.funcs + src.funcCount),
          params(src.params, src.params + src.paramCount),
          implTypes(src.implTypes, src.implTypes + src.implTypeCount),
          nodes(src.nodes, src.nodes + src.nodeCount),
          values(src.values, src.values + src.valueCount),
          refs(src.refs, src.refs + src.refCount),
          imports(src.imports, src.imports + src.importCount) {
        // This must run after all the vectors are filled, because growing or refilling a vector
        // could move its storage and leave t pointing at freed memory.
        t.types = types.data();
        t.funcs = funcs.data();
        t.params = params.data();
        t.implTypes = implTypes.data();
        t.nodes = nodes.data();
        t.values = values.data();
        t.refs = refs.data();
        t.imports = imports.data();
    }
    TypeLibTables t;
    std::vector<norvanesa::com::TlbType> types;
    std::vector<norvanesa::com::TlbFunc> funcs;
    std::vector<norvanesa::com::TlbParam> params;
    std::vector<norvanesa::com::TlbImplType> implTypes;
    std::vector<norvanesa::com::TlbTypeNode> nodes;
    std::vector<norvanesa::com::TlbValue> values;
    std::vector<norvanesa::com::TlbRef> refs;
    std::vector<norvanesa::com::TlbImport> imports;
};

// Returns the index of the first node with the given type code. If no node has it, the test
// records a non-fatal failure and returns 0. The row then damages node 0 instead, and its own
// expectations decide the outcome.
size_t FirstNode(const Copy& c, VARTYPE vt) {
    for (size_t i = 0; i < c.nodes.size(); ++i) {
        if (c.nodes[i].vt == vt)
            return i;
    }
    ADD_FAILURE() << "no node of type " << vt;
    return 0;
}

// Both the compiled test library and the built-in stdole tables must validate cleanly. Creation
// with null tables or a null output pointer is refused with E_POINTER.
TEST(TypeLibTables, CompiledAndBuiltInTablesAreValid) {
    EXPECT_EQ(ValidateTypeLibTables(NvTypeInfoTestLibTables), S_OK);
    EXPECT_EQ(ValidateTypeLibTables(kStdOleTables), S_OK);
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(CreateTypeLibFromTables(nullptr, lib.GetAddressOf()), E_POINTER);
    EXPECT_EQ(CreateTypeLibFromTables(&kStdOleTables, nullptr), E_POINTER);
}

// Each row names one kind of damage. Every damage must make validation and creation both return
// TYPE_E_INVDATAREAD, and creation must hand back no library.
TEST(TypeLibTables, DamagedTablesAreRefused) {
    struct Row {
        const char* what;
        std::function<void(Copy&)> damage;
    };
    // Several rows set an index to the table's own count, such as refCount, nodeCount, valueCount,
    // typeCount or importCount. That is one past the last valid entry, the smallest value that is
    // out of range.
    const Row rows[] = {
        {"magic", [](Copy& c) { c.t.magic = 0; }},
        {"format version", [](Copy& c) { c.t.version = 2; }},
        {"library name", [](Copy& c) { c.t.name = nullptr; }},
        {"array missing", [](Copy& c) { c.t.funcs = nullptr; }},
        {"pointer chain loops",
         [](Copy& c) {
             // Points a pointer node's inner type at itself, so following the chain would never
             // end. The validator has to detect the cycle instead of looping.
             size_t i = FirstNode(c, VT_PTR);
             c.nodes[i].inner = static_cast<std::uint32_t>(i);
         }},
        {"user type without reference",
         [](Copy& c) { c.nodes[FirstNode(c, VT_USERDEFINED)].ref = c.t.refCount; }},
        {"unknown type code", [](Copy& c) { c.nodes[0].vt = VT_CARRAY; }},
        {"return type out of range", [](Copy& c) { c.funcs[0].returnType = c.t.nodeCount; }},
        {"parameter run wraps", [](Copy& c) { c.funcs[2].firstParam = kTlbNone; }},
        {"invocation kind", [](Copy& c) { c.funcs[0].invkind = static_cast<INVOKEKIND>(3); }},
        {"default value out of range",
         [](Copy& c) {
             // Only parameters that already have a default are moved out of range. The default
             // flags stay consistent, so the bad index is the only fault.
             for (auto& p : c.params) {
                 if (p.defaultValue != kTlbNone)
                     p.defaultValue = c.t.valueCount;
             }
         }},
        {"default flag without value", [](Copy& c) { c.params[0].flags |= PARAMFLAG_FHASDEFAULT; }},
        {"string constant without text",
         [](Copy& c) {
             // Clears the text of every string constant while leaving its VT_BSTR type in place.
             for (auto& v : c.values) {
                 if (v.vt == VT_BSTR)
                     v.text = nullptr;
             }
         }},
        {"function run past the end", [](Copy& c) { c.types[1].funcCount = 60000; }},
        {"slot beyond the vtable", [](Copy& c) { c.funcs[0].vtableSlot = 200; }},
        {"type kind", [](Copy& c) { c.types[0].kind = TKIND_DISPATCH; }},
        {"type name", [](Copy& c) { c.types[2].name = nullptr; }},
        {"implemented type reference", [](Copy& c) { c.implTypes[0].ref = c.t.refCount; }},
        {"local reference",
         [](Copy& c) {
             // Only references into this library, where import is kTlbNone, get an out-of-range
             // type index. Imported references are left alone so the row tests the local case by
             // itself.
             for (auto& r : c.refs) {
                 if (r.import == kTlbNone)
                     r.type = c.t.typeCount;
             }
         }},
        {"import index",
         [](Copy& c) {
             // The opposite case: only references into another library get an out-of-range import
             // index.
             for (auto& r : c.refs) {
                 if (r.import != kTlbNone)
                     r.import = c.t.importCount;
             }
         }},
        {"linked library with another identity",
         [](Copy& c) { c.imports[1].libid = LIBID_NvTypeInfoTestLib; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Copy copy(NvTypeInfoTestLibTables);
        // Asserts that the fresh copy validates before any damage is applied. A refusal afterwards
        // can then only come from that row's damage.
        ASSERT_EQ(ValidateTypeLibTables(copy.t), S_OK);
        row.damage(copy);
        EXPECT_EQ(ValidateTypeLibTables(copy.t), TYPE_E_INVDATAREAD);
        ComPtr<ITypeLib> lib;
        EXPECT_EQ(CreateTypeLibFromTables(&copy.t, lib.GetAddressOf()), TYPE_E_INVDATAREAD);
        // Checks that a refused creation leaves the output pointer null rather than returning a
        // partly built library.
        EXPECT_EQ(lib.Get(), nullptr);
    }
}

}  // namespace
