// Set-up shared by the tests that use the I/O library through COM: a temporary registry
// with the module registered, and creating sessions through the resource manager.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "idl/VisaComLib.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/com/typeinfo.h"
#include "tests/support/build_paths.h"
#include "tests/support/error_capture.h"
#include "tests/support/temp_registry.h"

namespace norvanesa::visa::testing {

using com::Bstr;
using com::ComPtr;
using norvanesa::test::CaptureError;

// Calls DllRegisterServer or DllUnregisterServer of the I/O library module.
inline HRESULT CallVisaModule(const char* entryName) {
    void* module = ::dlopen(norvanesa::test::kVisaModulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        ADD_FAILURE() << ::dlerror();
        return E_FAIL;
    }
    auto entry = reinterpret_cast<LPFNREGISTERSERVER>(::dlsym(module, entryName));
    HRESULT hr = entry != nullptr ? entry() : E_FAIL;
    ::dlclose(module);
    return hr;
}

// Registers the I/O library module in the test's registry with its own DllRegisterServer.
inline HRESULT RegisterVisaModule() {
    return CallVisaModule("DllRegisterServer");
}

class ComSessionTest : public norvanesa::test::RegistryTest {
protected:
    void SetUp() override {
        ASSERT_EQ(RegisterVisaModule(), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_ResourceManager, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&manager_)),
                  S_OK)
            << CaptureError(E_FAIL).Description();
    }

    // Opens `resource` and returns its IMessage (null after a failed test assertion).
    ComPtr<IMessage> Open(const std::string& resource, const std::wstring& options = L"") {
        ComPtr<IVisaSession> session;
        Bstr name(std::wstring(resource.begin(), resource.end()));
        Bstr optionText(options);
        HRESULT hr =
            manager_->Open(name.Get(), NO_LOCK, 2000, optionText.Get(), session.GetAddressOf());
        EXPECT_EQ(hr, S_OK) << resource << ": " << CaptureError(hr).Description();
        ComPtr<IMessage> message;
        if (session) {
            EXPECT_EQ(session.As(&message), S_OK);
        }
        return message;
    }

    ComPtr<IResourceManager> manager_;
};

inline std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace norvanesa::visa::testing
