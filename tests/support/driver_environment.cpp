#include "tests/support/driver_environment.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "platform/com/module.h"
#include "platform/com/registry.h"
#include "platform/com/registry_store.h"
#include "platform/com/text.h"
#include "platform/iviconfig/store_location.h"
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

// Copies the driver's playback file into the IVI root (through a file of this process and a
// rename, so that a test reading it never sees half a file).
void InstallPlaybackFile(const std::filesystem::path& root) {
    const std::filesystem::path folder = root / "Drivers" / "NorvaneSa";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path part = folder / ("NorvaneSa.apr." + std::to_string(::getpid()));
    std::filesystem::copy_file(std::filesystem::path(kSourceDir) / "driver/module/NorvaneSa.apr",
                               part, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec)
        std::filesystem::rename(part, folder / "NorvaneSa.apr", ec);
    EXPECT_FALSE(ec) << "cannot install the playback file: " << ec.message();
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

namespace {

// Sets an environment variable for a scope and puts the previous value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            previous_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// The registry and store every DriverEnvironment starts from. Registering the modules
// rewrites the registry file some hundred times, so it is done once per build of the modules
// (the folder's name is made from their sizes and times) into a cache in the build tree, and
// each test copies the two files. The IVI root of the registered paths is a folder of the
// cache too, with the playback file installed.
class RegisteredTemplate {
public:
    RegisteredTemplate() {
        const std::filesystem::path cache =
            std::filesystem::path(kBinaryDir) / "test-cache" / "driver-environment";
        root_ = cache / "ivi-root";
        std::error_code ec;
        std::filesystem::create_directories(root_, ec);
        InstallPlaybackFile(root_);
        folder_ = cache / Key();
        if (std::filesystem::exists(RegistryPath()) && std::filesystem::exists(StorePath()))
            return;

        // Registered into a folder of this process and renamed into place, so processes
        // that start together never see half a template.
        std::string pattern = (cache / "building-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create " << pattern;
            return;
        }
        const std::filesystem::path building = pattern;
        {
            ScopedVariable registry(com::kRegistryPathVariable,
                                    (building / "registry.reg").string());
            ScopedVariable store(iviconfig::kMasterLocationVariable,
                                 (building / "IviConfigurationStore.xml").string());
            SetIviRoot(IviRoot());
#ifdef NV_TEST_HAVE_VISA
            EXPECT_EQ(CallModuleEntry(kVisaModulePath, "DllRegisterServer"), S_OK);
#endif
            EXPECT_EQ(CallModuleEntry(kIviConfigModulePath, "DllRegisterServer"), S_OK);
            EXPECT_EQ(CallModuleEntry(kDriverModulePath, "DllRegisterServer"), S_OK);
        }
        std::filesystem::rename(building, folder_, ec);
        if (ec)  // another process was first
            std::filesystem::remove_all(building, ec);
    }

    std::filesystem::path RegistryPath() const {
        return folder_ / "registry.reg";
    }
    std::filesystem::path StorePath() const {
        return folder_ / "IviConfigurationStore.xml";
    }
    std::string IviRoot() const {
        return root_.string() + "/";
    }

private:
    // Names the registration of these very modules.
    static std::string Key() {
        std::string files;
        for (const char* path : {kComRuntimePath, kIviConfigModulePath, kDriverModulePath,
#ifdef NV_TEST_HAVE_VISA
                                 kVisaModulePath,
#endif
                                 kRegisterToolPath}) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(path, ec);
            const auto time = std::filesystem::last_write_time(path, ec);
            files += std::string(path) + " " + std::to_string(size) + " " +
                     std::to_string(time.time_since_epoch().count()) + "\n";
        }
        return "registered-" + std::to_string(std::hash<std::string>{}(files));
    }

    std::filesystem::path root_;
    std::filesystem::path folder_;
};

const RegisteredTemplate& Template() {
    static const RegisteredTemplate registered;
    return registered;
}

}  // namespace

DriverEnvironment::DriverEnvironment() {
    const RegisteredTemplate& registered = Template();
    std::error_code ec;
    std::filesystem::copy_file(registered.RegistryPath(), registry_.Path(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << "cannot copy the registered registry: " << ec.message();
    std::filesystem::copy_file(registered.StorePath(), store_.Path(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << "cannot copy the registered store: " << ec.message();
}

std::string DriverEnvironment::IviRoot() const {
    return Template().IviRoot();
}

}  // namespace norvanesa::test
