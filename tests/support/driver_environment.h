// DriverEnvironment: what a driver test that goes through CoCreateInstance runs in: a
// registry and a configuration store of its own, with the I/O library, the configuration
// server and the driver registered there by their own DllRegisterServer (so the store holds
// the driver's software module with its initial settings), and an IVI root folder with the
// driver's playback file installed under Drivers/NorvaneSa/NorvaneSa.apr.
//
// The registration runs once per process into a folder of its own (which is also the IVI
// root); each environment starts from a copy of that registry and store.
//
//   class MyTest : public norvanesa::test::DriverTest {};
//   TEST_F(MyTest, Works) {
//       auto driver = env_.CreateDriver<IIviDriver>();   // "NorvaneSa.NorvaneSa"
//       ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/com/activation.h"
#include "platform/com/com_ptr.h"
#include "tests/support/temp_registry.h"
#include "tests/support/temporary_config_store.h"

namespace norvanesa::test {

class DriverEnvironment {
public:
    // Sets everything up; a step that fails fails the calling test.
    DriverEnvironment();
    ~DriverEnvironment() = default;
    DriverEnvironment(const DriverEnvironment&) = delete;
    DriverEnvironment& operator=(const DriverEnvironment&) = delete;

    TempRegistry& Registry() noexcept { return registry_; }
    const TemporaryConfigStore& Store() const noexcept { return store_; }
    // The IVI root folder (ends with "/"): the registry's IviStandardRootDir, shared by the
    // environments of the process.
    std::string IviRoot() const;

    // A new driver object, created by programmatic identifier and queried for I.
    template <class I>
    com::ComPtr<I> CreateDriver(const wchar_t* progId = L"NorvaneSa.NorvaneSa") const {
        com::ComPtr<I> driver;
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, I::iid,
                                   reinterpret_cast<void**>(driver.GetAddressOf())),
                  S_OK);
        return driver;
    }

private:
    TempRegistry registry_;
    TemporaryConfigStore store_;
};

// Calls an entry point without arguments (DllRegisterServer, DllUnregisterServer, ...) of
// the module at `path`, loading it into the process (it stays loaded). Fails the calling
// test and returns E_UNEXPECTED when the module or the entry point cannot be found.
HRESULT CallModuleEntry(const std::string& path, const char* entry);

// Test fixture with a DriverEnvironment per test.
class DriverTest : public ::testing::Test {
protected:
    DriverEnvironment env_;
};

}  // namespace norvanesa::test
