// RegisterTypeLib, LoadRegTypeLib and UnRegisterTypeLib against a temporary registry.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "idl/NvTypeInfoTest.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/registry.h"
#include "platform/com/text.h"
#include "tests/support/temp_registry.h"

using norvanesa::com::Bstr;
using norvanesa::com::ComPtr;
using norvanesa::com::GuidToWString;
using norvanesa::com::Utf8ToWide;
using norvanesa::test::RegistryTest;

namespace {

// NV_TYPELIB_MODULE is the module's path in UTF-8. It is converted once and used as the registered
// file name.
const std::wstring kModule = Utf8ToWide(NV_TYPELIB_MODULE);
// Relative to HKEY_CLASSES_ROOT, like every path the helpers below take.
const std::wstring kLibKey = L"TypeLib\\" + GuidToWString(LIBID_NvTypeInfoTestLib);

// Gives nullopt when the key or the value is missing, or when the value does not fit in 512 wide
// characters. A null name reads the key's default value.
std::optional<std::wstring> Read(const std::wstring& path, const wchar_t* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    wchar_t buffer[512] = {};
    // size is a byte count, as RegQueryValueExW expects.
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    LSTATUS st =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

// The size written includes the terminating NUL, in bytes. Because the ASSERTs sit in a void
// helper, a failure returns from Write but not from the test.
void Write(const std::wstring& path, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

ComPtr<ITypeLib> FromModule(const std::wstring& path) {
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(LoadTypeLib(path.c_str(), lib.GetAddressOf()), S_OK);
    return lib;
}

std::wstring InterfaceKey(REFIID iid) {
    return L"Interface\\" + GuidToWString(iid);
}

class TypeLibRegistration : public RegistryTest {};

TEST_F(TypeLibRegistration, RegisterWritesTheUsualKeysAndLoadRegTypeLibFindsThem) {
    ComPtr<ITypeLib> lib = FromModule(kModule);
    ASSERT_EQ(RegisterTypeLib(lib.Get(), kModule.c_str(), nullptr), S_OK);

    // Layout is TypeLib\{libid}\major.minor. The default value is the help string. The FLAGS,
    // HELPDIR and lcid\win64 subkeys hold the flags, the help folder and the module path. The lcid
    // is written in hex, here 409.
    EXPECT_EQ(Read(kLibKey + L"\\4.2"), L"Type information test library");
    EXPECT_EQ(Read(kLibKey + L"\\4.2\\FLAGS"), L"0");
    // The default help folder is the module's folder, with its trailing '/'.
    EXPECT_EQ(Read(kLibKey + L"\\4.2\\HELPDIR"), kModule.substr(0, kModule.rfind(L'/') + 1));
    EXPECT_EQ(Read(kLibKey + L"\\4.2\\409\\win64"), kModule);
    // Only interfaces that the library itself defines get Interface keys. Each records a
    // proxy/stub CLSID, the owning library and its version.
    for (REFIID iid : {IID_IInfoDerived, IID_IInfoOther}) {
        const std::wstring key = InterfaceKey(iid);
        EXPECT_EQ(Read(key + L"\\ProxyStubClsid32"), L"{00020424-0000-0000-C000-000000000046}");
        EXPECT_EQ(Read(key + L"\\TypeLib"), GuidToWString(LIBID_NvTypeInfoTestLib));
        EXPECT_EQ(Read(key + L"\\TypeLib", L"Version"), L"4.2");
    }
    EXPECT_EQ(Read(InterfaceKey(IID_IInfoDerived)), L"IInfoDerived");
    EXPECT_FALSE(Read(InterfaceKey(IID_IInfoBase))) << "defined by the other library";

    ComPtr<ITypeLib> loaded;
    // Asks for 4.0 and gets the registered 4.2, because a higher minor version of the same major
    // is accepted.
    ASSERT_EQ(LoadRegTypeLib(LIBID_NvTypeInfoTestLib, 4, 0, 0x409, loaded.GetAddressOf()), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(loaded->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_NvTypeInfoTestLib);
    loaded->ReleaseTLibAttr(attr);

    // An explicit help folder replaces the default.
    ASSERT_EQ(RegisterTypeLib(lib.Get(), kModule.c_str(), L"/usr/share/help"), S_OK);
    EXPECT_EQ(Read(kLibKey + L"\\4.2\\HELPDIR"), L"/usr/share/help");
    EXPECT_EQ(RegisterTypeLib(nullptr, kModule.c_str(), nullptr), E_INVALIDARG);
    EXPECT_EQ(RegisterTypeLib(lib.Get(), nullptr, nullptr), E_INVALIDARG);
}

// Minor versions are read as hex: "4.a" is 4.10 and "3.f" is 3.15. "junk" parses as neither, so it
// never matches.
TEST_F(TypeLibRegistration, LoadRegTypeLibPicksTheHighestMinorVersionAtOrAboveTheRequest) {
    const std::wstring bogus = L"/nonexistent/module.so";
    Write(kLibKey + L"\\4.1\\0\\win64", kModule);
    Write(kLibKey + L"\\4.a\\0\\win64", bogus);  // 4.10, the highest
    Write(kLibKey + L"\\3.f\\0\\win64", kModule);
    Write(kLibKey + L"\\junk\\0\\win64", kModule);
    struct Row {
        WORD major, minor;
        HRESULT expected;
    };
    // 4.0 and 4.10 both pick the 4.10 entry, whose path does not exist, so they fail with
    // CANTLOADLIBRARY instead of falling back to 4.1. 3.0 loads the module even though the library
    // inside reports 4.2.
    const Row rows[] = {
        {4, 0, TYPE_E_CANTLOADLIBRARY},    // 4.10 chosen over 4.1
        {4, 10, TYPE_E_CANTLOADLIBRARY},   // exactly 4.10
        {4, 11, TYPE_E_LIBNOTREGISTERED},  // nothing at or above
        {3, 0, S_OK},                      // 3.15 (the module's library, whatever its version)
        {5, 0, TYPE_E_LIBNOTREGISTERED},   // another major version
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.major) + "." + std::to_string(row.minor));
        ComPtr<ITypeLib> lib;
        EXPECT_EQ(
            LoadRegTypeLib(LIBID_NvTypeInfoTestLib, row.major, row.minor, 0, lib.GetAddressOf()),
            row.expected);
        // On every failure the out-parameter is null.
        EXPECT_EQ(lib.Get() != nullptr, row.expected == S_OK);
    }
}

TEST_F(TypeLibRegistration, LoadRegTypeLibFallsBackToThePrimaryLanguageThenNeutral) {
    Write(kLibKey + L"\\4.2\\9\\win64", kModule);
    ComPtr<ITypeLib> lib;
    // 0x809 has primary language 9 (0x809 & 0x3FF), so the "9" key matches.
    EXPECT_EQ(LoadRegTypeLib(LIBID_NvTypeInfoTestLib, 4, 2, 0x809, lib.GetAddressOf()), S_OK);
    // 0x407's primary language is 7. There is no "7" key and no neutral "0" key yet, so the lookup
    // fails.
    EXPECT_EQ(LoadRegTypeLib(LIBID_NvTypeInfoTestLib, 4, 2, 0x407, lib.ReleaseAndGetAddressOf()),
              TYPE_E_LIBNOTREGISTERED);
    Write(kLibKey + L"\\4.2\\0\\win64", kModule);
    EXPECT_EQ(LoadRegTypeLib(LIBID_NvTypeInfoTestLib, 4, 2, 0x407, lib.ReleaseAndGetAddressOf()),
              S_OK);
    // A registration pointing at a module that carries another library.
    const GUID other = norvanesa::com::MakeGuid("6B1F0009-2D3C-4E5F-8A9B-0C1D2E3F0001");
    // The registration is under a libid the module does not carry, so the module loads but none of
    // its libraries matches.
    Write(L"TypeLib\\" + GuidToWString(other) + L"\\1.0\\0\\win64", kModule);
    EXPECT_EQ(LoadRegTypeLib(other, 1, 0, 0, lib.ReleaseAndGetAddressOf()), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(lib.Get(), nullptr);
    EXPECT_EQ(LoadRegTypeLib(other, 1, 0, 0, nullptr), E_INVALIDARG);
}

TEST_F(TypeLibRegistration, UnregisterRemovesWhatRegisterWrote) {
    ComPtr<ITypeLib> lib = FromModule(kModule);
    ASSERT_EQ(RegisterTypeLib(lib.Get(), kModule.c_str(), nullptr), S_OK);
    // Another version of the library has since claimed IInfoOther: its key stays.
    Write(InterfaceKey(IID_IInfoOther) + L"\\TypeLib", GuidToWString(LIBID_NvTypeInfoTestLib));
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_CLASSES_ROOT, (InterfaceKey(IID_IInfoOther) + L"\\TypeLib").c_str(), 0,
                      KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    const std::wstring newer = L"4.3";
    RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(newer.c_str()),
                   static_cast<DWORD>((newer.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);

    // Rejected with E_INVALIDARG, while the same call with SYS_WIN64 succeeds.
    EXPECT_EQ(UnRegisterTypeLib(LIBID_NvTypeInfoTestLib, 4, 2, 0x409, SYS_WIN32), E_INVALIDARG);
    ASSERT_EQ(UnRegisterTypeLib(LIBID_NvTypeInfoTestLib, 4, 2, 0x409, SYS_WIN64), S_OK);
    EXPECT_FALSE(Read(kLibKey + L"\\4.2"));
    EXPECT_FALSE(Read(kLibKey + L"\\4.2\\FLAGS"));
    EXPECT_FALSE(Read(InterfaceKey(IID_IInfoDerived)));
    EXPECT_EQ(Read(InterfaceKey(IID_IInfoOther) + L"\\TypeLib", L"Version"), newer);
    HKEY libKey = nullptr;
    // The libid key itself goes once no version remains under it.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, kLibKey.c_str(), 0, KEY_READ, &libKey),
              ERROR_FILE_NOT_FOUND);
    // A second unregistration finds nothing and fails.
    EXPECT_EQ(UnRegisterTypeLib(LIBID_NvTypeInfoTestLib, 4, 2, 0x409, SYS_WIN64),
              TYPE_E_LIBNOTREGISTERED);
    ComPtr<ITypeLib> gone;
    EXPECT_EQ(LoadRegTypeLib(LIBID_NvTypeInfoTestLib, 4, 2, 0x409, gone.GetAddressOf()),
              TYPE_E_LIBNOTREGISTERED);
}

// Unregistering 0x409 removes only the 409 locale subkey; the neutral "0" entry under the same
// version stays.
TEST_F(TypeLibRegistration, UnregisteringOneLocaleKeepsTheOthers) {
    Write(kLibKey + L"\\4.2\\0\\win64", kModule);
    Write(kLibKey + L"\\4.2\\409\\win64", kModule);
    ASSERT_EQ(UnRegisterTypeLib(LIBID_NvTypeInfoTestLib, 4, 2, 0x409, SYS_WIN64), S_OK);
    EXPECT_FALSE(Read(kLibKey + L"\\4.2\\409\\win64"));
    EXPECT_EQ(Read(kLibKey + L"\\4.2\\0\\win64"), kModule);
}

// A library whose import is not linked in finds it through the registry.
TEST_F(TypeLibRegistration, UnlinkedImportsAreLoadedFromTheRegistry) {
    // Copies the tables and their imports, clears the base library's link in the copy, and points
    // the copy at the edited imports. imports lives to the end of the test, as long as lib is
    // used.
    norvanesa::com::TypeLibTables tables = norvanesa::idl::NvTypeInfoTestLibTables;
    std::vector<norvanesa::com::TlbImport> imports(tables.imports,
                                                   tables.imports + tables.importCount);
    for (auto& imp : imports) {
        if (imp.libid == LIBID_NvTypeInfoBaseLib)
            imp.linked = nullptr;
    }
    tables.imports = imports.data();
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(norvanesa::com::CreateTypeLibFromTables(&tables, lib.GetAddressOf()), S_OK);
    ComPtr<ITypeInfo> derived;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IInfoDerived, derived.GetAddressOf()), S_OK);
    HREFTYPE ref = 0;
    ASSERT_EQ(derived->GetRefTypeOfImplType(0, &ref), S_OK);
    ComPtr<ITypeInfo> base;
    // Without a link or a registration, the base cannot be resolved.
    EXPECT_EQ(derived->GetRefTypeInfo(ref, base.GetAddressOf()), TYPE_E_LIBNOTREGISTERED);

    ComPtr<ITypeLib> baseLib = FromModule(kModule + L"\\2");
    // Library 2 of the module is the base library; registering it makes it findable by libid.
    ASSERT_EQ(RegisterTypeLib(baseLib.Get(), (kModule + L"\\2").c_str(), nullptr), S_OK);
    // The same reference on the same type info now resolves, so the earlier failure was not kept.
    ASSERT_EQ(derived->GetRefTypeInfo(ref, base.GetAddressOf()), S_OK);
    Bstr name;
    base->GetDocumentation(MEMBERID_NIL, name.Out(), nullptr, nullptr, nullptr);
    EXPECT_EQ(name.Str(), L"IInfoBase");
}

}  // namespace
