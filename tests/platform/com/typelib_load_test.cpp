// LoadTypeLib: the libraries a module lists through its NvModuleTypeLibs entry point.
#include <gtest/gtest.h>

#include <string>

#include "idl/NvTypeInfoTest.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/text.h"

using norvanesa::com::Bstr;
using norvanesa::com::ComPtr;
using norvanesa::com::Utf8ToWide;

namespace {

const std::wstring kModule = Utf8ToWide(NV_TYPELIB_MODULE);

GUID LibId(ITypeLib* lib) {
    TLIBATTR* attr = nullptr;
    EXPECT_EQ(lib->GetLibAttr(&attr), S_OK);
    GUID id = attr->guid;
    lib->ReleaseTLibAttr(attr);
    return id;
}

TEST(LoadTypeLib, LoadsTheLibrariesAModuleLists) {
    ComPtr<ITypeLib> first, second;
    ASSERT_EQ(LoadTypeLib(kModule.c_str(), first.GetAddressOf()), S_OK);
    EXPECT_EQ(LibId(first.Get()), LIBID_NvTypeInfoTestLib);
    ASSERT_EQ(LoadTypeLib((kModule + L"\\2").c_str(), second.GetAddressOf()), S_OK);
    EXPECT_EQ(LibId(second.Get()), LIBID_NvTypeInfoBaseLib);

    // A type info keeps the module loaded after the library is released: its names are
    // the module's static data.
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(first->GetTypeInfoOfGuid(IID_IInfoDerived, info.GetAddressOf()), S_OK);
    first = nullptr;
    HREFTYPE ref = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(info->GetRefTypeInfo(ref, base.GetAddressOf()), S_OK);
    Bstr name;
    base->GetDocumentation(MEMBERID_NIL, name.Out(), nullptr, nullptr, nullptr);
    EXPECT_EQ(name.Str(), L"IInfoBase");
}

TEST(LoadTypeLib, FailuresAreReportedNotCrashed) {
    const std::wstring cases[] = {
        kModule + L"\\3",                  // no third library
        kModule + L"\\0",                  // indexes count from 1
        L"/nonexistent/folder/module.so",  // no such file
        Utf8ToWide(NV_COM_LIBRARY),        // a module without type libraries
        std::wstring(L"/tmp\0/x", 7),      // embedded NUL
        L"",
    };
    for (const std::wstring& path : cases) {
        SCOPED_TRACE(norvanesa::com::WideToUtf8(path));
        ITypeLib* lib = reinterpret_cast<ITypeLib*>(0x1);
        EXPECT_EQ(LoadTypeLib(path.c_str(), &lib), TYPE_E_CANTLOADLIBRARY);
        EXPECT_EQ(lib, nullptr);
    }
    EXPECT_EQ(LoadTypeLib(kModule.c_str(), nullptr), E_INVALIDARG);
    ITypeLib* lib = nullptr;
    EXPECT_EQ(LoadTypeLib(nullptr, &lib), E_INVALIDARG);
}

}  // namespace
