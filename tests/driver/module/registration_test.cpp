// Registration of the driver module: the registry entries of the NorvaneSa class, its type
// library, its entry in the configuration store, and the module's class table.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "driver/module/config_registration.h"
#include "driver/module/registry_script.h"
#include "idl/IviDriverTypeLib.h"
#include "idl/NorvaneSaLib.h"
#include "platform/com/bstr.h"
#include "platform/com/module.h"
#include "platform/com/registry.h"
#include "platform/com/text.h"
#include "platform/com/typeinfo.h"
#include "platform/iviconfig/store_document.h"
#include "tests/support/build_paths.h"
#include "tests/support/driver_environment.h"

namespace norvanesa::driver {
namespace {

using com::ComPtr;
using test::CallModuleEntry;
using ::testing::ElementsAre;

// The text of value `name` of HKCR\<path> (null name: the default value); nothing when the
// key or the value is missing.
std::optional<std::wstring> RegText(HKEY root, const std::wstring& path,
                                    const wchar_t* name = nullptr) {
    // If the key cannot be opened for reading, the helper returns nothing rather than failing the
    // test.
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    wchar_t buffer[1024] = {};
    // The size is given in bytes. A value longer than the buffer makes RegQueryValueExW fail with
    // ERROR_MORE_DATA, so the helper then returns nothing.
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    // Only REG_SZ values count. Any other type, such as REG_EXPAND_SZ, gives nothing.
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    return std::wstring(buffer);
}

// The key is opened only to test whether it exists, and it is closed again at once.
bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::wstring ModulePath() {
    // canonical gives an absolute path with symbolic links resolved, which is the form the
    // InprocServer32 checks compare against. It throws if the module file is missing.
    return com::Utf8ToWide(std::filesystem::canonical(test::kDriverModulePath).string());
}

// These key paths are built at static initialization, so CLSID_NorvaneSa and kDriverCategory must
// be usable by then.
const std::wstring kClassKey = L"CLSID\\" + com::GuidToWString(CLSID_NorvaneSa);
const std::wstring kCategoryKey = L"Component Categories\\" + com::GuidToWString(kDriverCategory);

// The driver's software modules in the store file.
std::vector<iviconfig::SoftwareModulePtr> DriverModules(const test::TemporaryConfigStore& store) {
    iviconfig::StoreDocument document;
    document.Load(store.Path(), true);
    std::vector<iviconfig::SoftwareModulePtr> found;
    // Every module named NorvaneSa is collected, so a duplicate registration shows up as more than
    // one entry.
    for (const auto& module : document.Store().softwareModules.Items()) {
        if (module->name == "NorvaneSa")
            found.push_back(module);
    }
    return found;
}

// The tests read registry entries without registering first, so they rely on the DriverTest
// environment having already registered the module.
class RegistrationTest : public test::DriverTest {};

TEST_F(RegistrationTest, WritesTheClassProgIdsTypeLibraryAndCategory) {
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, L"NorvaneSa.NorvaneSa.4"), L"NorvaneSa Class");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, L"NorvaneSa.NorvaneSa.4\\CLSID"),
              com::GuidToWString(CLSID_NorvaneSa));
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, L"NorvaneSa.NorvaneSa"), L"NorvaneSa Class");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, L"NorvaneSa.NorvaneSa\\CLSID"),
              com::GuidToWString(CLSID_NorvaneSa));
    // CurVer leads from the version-independent ProgID to the versioned one.
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, L"NorvaneSa.NorvaneSa\\CurVer"), L"NorvaneSa.NorvaneSa.4");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kClassKey), L"NorvaneSa Class");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kClassKey + L"\\ProgID"), L"NorvaneSa.NorvaneSa.4");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kClassKey + L"\\VersionIndependentProgID"),
              L"NorvaneSa.NorvaneSa");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32"), ModulePath());
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32", L"ThreadingModel"),
              L"Both");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kClassKey + L"\\TypeLib"),
              com::GuidToWString(LIBID_NorvaneSaLib));
    // The category's description is stored under the value named for locale 0x409.
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kCategoryKey, L"409"), L"Norvane IVI-COM Drivers");

    ComPtr<ITypeLib> library;
    // Loading version 4.0 of the library under locale 0x409 shows that registration recorded the
    // type library.
    ASSERT_EQ(LoadRegTypeLib(LIBID_NorvaneSaLib, 4, 0, 0x409, library.GetAddressOf()), S_OK);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->wMajorVerNum, 4);
    library->ReleaseTLibAttr(attributes);
}

// The loop creates an object through each ProgID in turn, and each new object must start
// uninitialized.
TEST_F(RegistrationTest, BothProgIdsCreateTheObjectAndReportsNameTheVersionedOne) {
    for (const wchar_t* progId : {L"NorvaneSa.NorvaneSa", L"NorvaneSa.NorvaneSa.4"}) {
        auto driver = env_.CreateDriver<IIviDriver>(progId);
        ASSERT_TRUE(driver);
        VARIANT_BOOL initialized = VARIANT_TRUE;
        EXPECT_EQ(driver->get_Initialized(&initialized), S_OK);
        EXPECT_EQ(initialized, VARIANT_FALSE);
    }
    LPOLESTR progId = nullptr;
    // ProgIDFromCLSID must give the versioned ProgID, and the string it returns is freed with
    // CoTaskMemFree.
    ASSERT_EQ(ProgIDFromCLSID(CLSID_NorvaneSa, &progId), S_OK);
    EXPECT_STREQ(progId, L"NorvaneSa.NorvaneSa.4");
    CoTaskMemFree(progId);
}

TEST_F(RegistrationTest, ClassInformationComesFromTheDriversTypeLibrary) {
    auto info = env_.CreateDriver<IProvideClassInfo2>();
    ASSERT_TRUE(info);
    ComPtr<ITypeInfo> type;
    ASSERT_EQ(info->GetClassInfo(type.GetAddressOf()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(type->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->guid, CLSID_NorvaneSa);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    type->ReleaseTypeAttr(attributes);

    GUID source = IIviDriver::iid;
    // source starts as a non-null GUID, so GUID_NULL here shows the call wrote it: the class has
    // no default source interface.
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, GUID_NULL);
    // 99 is not a GUIDKIND value, so the call is expected to give E_INVALIDARG.
    EXPECT_EQ(info->GetGUID(99, &source), E_INVALIDARG);
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);
}

TEST_F(RegistrationTest, AddsTheSoftwareModuleWithItsInitialSettingsOnce) {
    // A second registration replaces the module rather than adding another.
    ASSERT_EQ(CallModuleEntry(test::kDriverModulePath, "DllRegisterServer"), S_OK);
    const auto modules = DriverModules(env_.Store());
    ASSERT_EQ(modules.size(), 1u);
    const iviconfig::SoftwareModule& module = *modules.front();
    EXPECT_EQ(module.description, "Norvane Technologies Signal Analyzer IVI-COM Driver");
    EXPECT_EQ(module.prefix, "NorvaneSa");
    EXPECT_EQ(module.progId, "NorvaneSa.NorvaneSa.4");
    // The store lists the models in a different order from get_SupportedInstrumentModels, and each
    // test fixes its own order.
    EXPECT_EQ(module.supportedInstrumentModels,
              "TM310B,TM320B,TM330B,TM340B,TM350B,KV700A,TM370B,TM380B,TM390B,TM510A,TM520A,"
              "TM530A,TM540A,TM550A,MQ610A,MQ630A,MQ650A,MQ660A,MQ680A,DZ100A,NX200A");
    std::vector<std::string> apis;
    for (const auto& api : module.publishedApis) {
        // Each published API becomes "name type major.minor", for example "IviDriver IVI-COM 1.0".
        apis.push_back(api->name + " " + api->type + " " + std::to_string(api->majorVersion) + "." +
                       std::to_string(api->minorVersion));
    }
    EXPECT_THAT(apis, ElementsAre("IviDriver IVI-COM 1.0", "IviSpecAn IVI-COM 1.0"));

    // The ASSERT before each use keeps the test from dereferencing a lookup that found nothing.
    const auto settings = module.dataComponents.Find("Configurable Initial Settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->type, iviconfig::DataType::Structure);
    EXPECT_TRUE(settings->readOnly);
    EXPECT_EQ(settings->usedInSession, "Required");
    const auto simulate = settings->children.Find("simulate");
    ASSERT_TRUE(simulate);
    // The resource descriptor points to a playback file under the environment's IVI root.
    EXPECT_EQ(simulate->stringValue,
              "PBKSIM::" + env_.IviRoot() + "Drivers\\NorvaneSa\\NorvaneSa.apr::GPIB::10::INSTR");
    EXPECT_EQ(simulate->description, "Resource descriptor using IO playback file");
    EXPECT_EQ(simulate->usedInSession, "Required");
    const auto model = settings->children.Find("Model");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->stringValue, "MQ610A");
    EXPECT_EQ(model->usedInSession, "Optional");
    EXPECT_TRUE(model->readOnly);
}

TEST_F(RegistrationTest, UnregistrationRemovesWhatRegistrationWrote) {
    // Unregistration removes the class, both ProgIDs, the category, the type library and the store
    // module, but keeps the shared CLSID key.
    ASSERT_EQ(CallModuleEntry(test::kDriverModulePath, "DllUnregisterServer"), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"NorvaneSa.NorvaneSa"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"NorvaneSa.NorvaneSa.4"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kCategoryKey));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
    ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadRegTypeLib(LIBID_NorvaneSaLib, 4, 0, 0x409, library.GetAddressOf()),
              TYPE_E_LIBNOTREGISTERED);
    EXPECT_TRUE(DriverModules(env_.Store()).empty());
    // Again, with nothing left to remove.
    EXPECT_EQ(CallModuleEntry(test::kDriverModulePath, "DllUnregisterServer"), S_OK);
}

// No configuration server is registered, so only the registry half can be written. Registration
// and unregistration must still give S_OK.
TEST(RegistrationWithoutStoreTest, RegistryHalfAloneDecidesTheResult) {
    test::TempRegistry registry;  // no configuration server registered
    EXPECT_EQ(CallModuleEntry(test::kDriverModulePath, "DllRegisterServer"), S_OK);
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kClassKey + L"\\ProgID"), L"NorvaneSa.NorvaneSa.4");
    EXPECT_EQ(CallModuleEntry(test::kDriverModulePath, "DllUnregisterServer"), S_OK);
}

TEST(RegistrationPathTest, PercentSignsInTheModulePathReachTheRegistryUnchanged) {
    test::TempRegistry registry;
    // The folder name holds a lone percent sign and the literal token %MODULE%. The registered
    // path must keep both unchanged.
    const std::filesystem::path folder =
        std::filesystem::path(registry.Folder()) / "50%off %MODULE%";
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "NorvaneSa.so";
    // copy_file throws if the target already exists, which relies on the temporary folder being
    // fresh.
    std::filesystem::copy_file(test::kDriverModulePath, copy);
    ASSERT_EQ(CallModuleEntry(copy.string(), "DllRegisterServer"), S_OK);
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32"),
              com::Utf8ToWide(std::filesystem::canonical(copy).string()));
}

TEST(ModuleEntryTest, ClassTableAndUnloading) {
    // The module is loaded directly, and the loader rather than COM resolves its entry points.
    void* module = ::dlopen(test::kDriverModulePath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    auto getClassObject =
        reinterpret_cast<LPFNGETCLASSOBJECT>(::dlsym(module, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(::dlsym(module, "DllCanUnloadNow"));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnload, nullptr);

    // A null out pointer is refused with E_POINTER before the class is looked up.
    EXPECT_EQ(getClassObject(CLSID_NorvaneSa, IClassFactory::iid, nullptr), E_POINTER);
    void* none = nullptr;
    // CLSID_NorvaneSaSpecAnTrace is not in the class table, so the request fails and leaves the
    // out pointer null.
    EXPECT_EQ(getClassObject(CLSID_NorvaneSaSpecAnTrace, IClassFactory::iid, &none),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_NorvaneSa, IClassFactory::iid,
                             reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    ComPtr<IIviDriver> driver;
    ASSERT_EQ(factory->CreateInstance(nullptr, IIviDriver::iid,
                                      reinterpret_cast<void**>(driver.GetAddressOf())),
              S_OK);
    // The factory is released first, so the next check shows that the live driver object alone
    // keeps the module from unloading.
    factory.Reset();
    EXPECT_EQ(canUnload(), S_FALSE);
    driver.Reset();
    // Once the last object is released, DllCanUnloadNow must report that the module can unload,
    // before dlclose runs.
    EXPECT_EQ(canUnload(), S_OK);
    ::dlclose(module);
}

}  // namespace
}  // namespace norvanesa::driver
