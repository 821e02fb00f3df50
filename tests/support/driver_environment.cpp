#include "tests/support/driver_environment.h"

#include <dlfcn.h>

#include "platform/com/module.h"
#include "platform/com/registry.h"
#include "platform/com/text.h"
#include "tests/support/build_paths.h"

namespace norvanesa::test {

namespace {

void SetIviRoot(const std::string& root) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\IVI", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = com::Utf8ToWide(root);
    EXPECT_EQ(RegSetValueExW(key, L"IviStandardRootDir", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void InstallPlaybackFile(const std::filesystem::path& root) {
    const std::filesystem::path folder = root / "Drivers" / "NorvaneSa";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(kSourceDir) / "driver/module/NorvaneSa.apr",
                               folder / "NorvaneSa.apr",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

HRESULT CallModuleEntry(const std::string& path, const char* entry) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        ADD_FAILURE() << "cannot load " << path << ": " << ::dlerror();
        return E_UNEXPECTED;
    }
    auto function = reinterpret_cast<LPFNREGISTERSERVER>(::dlsym(module, entry));
    if (function == nullptr) {
        ADD_FAILURE() << path << " does not export " << entry;
        return E_UNEXPECTED;
    }
    return function();
}

DriverEnvironment::DriverEnvironment() {
    SetIviRoot(IviRoot());
    InstallPlaybackFile(store_.Folder());
#ifdef NV_TEST_HAVE_VISA
    EXPECT_EQ(CallModuleEntry(kVisaModulePath, "DllRegisterServer"), S_OK);
#endif
    EXPECT_EQ(CallModuleEntry(kIviConfigModulePath, "DllRegisterServer"), S_OK);
    EXPECT_EQ(CallModuleEntry(kDriverModulePath, "DllRegisterServer"), S_OK);
}

std::string DriverEnvironment::IviRoot() const {
    return store_.Folder().string() + "/";
}

}  // namespace norvanesa::test
