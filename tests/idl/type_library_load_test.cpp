// Every library loads through the runtime, and every type it names (bases, interfaces a class
// lists, parameter and return types) resolves, also across libraries: a library that refers
// to an import the build did not link, or to a type its import does not have, fails here
// rather than in the call trace or the dispatch adapter.

#include <gtest/gtest.h>

#include <string>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/text.h"
#include "tests/idl/all_libraries.h"

namespace norvanesa::idl::test {
namespace {

using com::Bstr;
using com::ComPtr;

std::wstring NameOf(ITypeInfo* info) {
    Bstr name;
    if (FAILED(info->GetDocumentation(MEMBERID_NIL, name.Out(), nullptr, nullptr, nullptr)))
        return L"<unnamed>";
    return name.Str();
}

// Follows a type description down to its element type; user-defined types must resolve.
void ExpectResolves(ITypeInfo* owner, const TYPEDESC& td, const std::wstring& where) {
    switch (td.vt) {
        case VT_PTR:
        case VT_SAFEARRAY:
            ExpectResolves(owner, *td.lptdesc, where);
            return;
        case VT_USERDEFINED: {
            ComPtr<ITypeInfo> target;
            EXPECT_EQ(owner->GetRefTypeInfo(td.hreftype, target.GetAddressOf()), S_OK)
                << com::WideToUtf8(where);
            return;
        }
        default:
            return;
    }
}

void ExpectTypeResolves(ITypeInfo* info) {
    const std::wstring name = NameOf(info);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK) << com::WideToUtf8(name);
    for (UINT i = 0; i < attr->cImplTypes; ++i) {
        HREFTYPE ref = 0;
        ComPtr<ITypeInfo> target;
        EXPECT_EQ(info->GetRefTypeOfImplType(i, &ref), S_OK) << com::WideToUtf8(name);
        EXPECT_EQ(info->GetRefTypeInfo(ref, target.GetAddressOf()), S_OK)
            << com::WideToUtf8(name) << " implemented type " << i;
    }
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK) << com::WideToUtf8(name);
        const std::wstring where = name + L" function " + std::to_wstring(i);
        ExpectResolves(info, func->elemdescFunc.tdesc, where);
        for (SHORT p = 0; p < func->cParams; ++p)
            ExpectResolves(info, func->lprgelemdescParam[p].tdesc, where);
        info->ReleaseFuncDesc(func);
    }
    info->ReleaseTypeAttr(attr);
}

TEST(TypeLibraryLoad, EveryLibraryLoadsAndEveryReferenceResolves) {
    for (const com::TypeLibTables* tables : kAllLibraries) {
        SCOPED_TRACE(com::WideToUtf8(tables->name));
        ComPtr<ITypeLib> lib;
        ASSERT_EQ(com::CreateTypeLibFromTables(tables, lib.GetAddressOf()), S_OK);
        ASSERT_EQ(lib->GetTypeInfoCount(), tables->typeCount);
        for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
            ComPtr<ITypeInfo> info;
            ASSERT_EQ(lib->GetTypeInfo(i, info.GetAddressOf()), S_OK);
            ExpectTypeResolves(info.Get());
        }
    }
}

// A reference into another library lands on that library's type, not on a copy.
TEST(TypeLibraryLoad, ImportedBasesAreThePublishedInterfaces) {
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(com::CreateTypeLibFromTables(&NorvaneSaLibTables, lib.GetAddressOf()), S_OK);
    ComPtr<ITypeInfo> root;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(INorvaneSa3::iid, root.GetAddressOf()), S_OK);
    HREFTYPE ref = 0;
    ASSERT_EQ(root->GetRefTypeOfImplType(0, &ref), S_OK);
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(root->GetRefTypeInfo(ref, base.GetAddressOf()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(base->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IIviDriver::iid);
    EXPECT_EQ(attr->cFuncs, 6);
    base->ReleaseTypeAttr(attr);
    ComPtr<ITypeLib> containing;
    UINT index = 0;
    ASSERT_EQ(base->GetContainingTypeLib(containing.GetAddressOf(), &index), S_OK);
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(containing->GetLibAttr(&libAttr), S_OK);
    EXPECT_EQ(libAttr->guid, LIBID_IviDriverLib);
    containing->ReleaseTLibAttr(libAttr);
}

}  // namespace
}  // namespace norvanesa::idl::test
