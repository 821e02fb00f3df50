// register [--unregister] MODULE
//
// Loads an in-process module and calls its DllRegisterServer (or, with --unregister,
// DllUnregisterServer), which writes (or removes) the module's entries in the registry
// named by NORVANESA_REGISTRY (default /var/lib/norvanesa/registry.reg). Prints the
// result code in hex and, on failure, the error information the module left.
//
// Exit status: 0 when the entry point succeeded, 1 when it failed or the module could
// not be loaded, 2 for a usage error.
#include <dlfcn.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/module.h"
#include "platform/com/text.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

int Usage(std::FILE* out) {
    std::fprintf(out, "usage: register [--unregister] MODULE\n");
    return out == stdout ? kSuccess : kUsage;
}

// The description of the thread's error information, or an empty string.
std::string TakeErrorDescription() {
    norvanesa::com::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info)
        return {};
    norvanesa::com::Bstr description;
    info->GetDescription(description.Out());
    return norvanesa::com::WideToUtf8(description.View());
}

int Run(const char* argument, bool unregister) {
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    // An absolute path, so that the loader takes this file and not one on its search path.
    char* resolved = ::realpath(argument, nullptr);
    if (resolved == nullptr) {
        std::fprintf(stderr, "register: cannot find %s: %s\n", argument, std::strerror(errno));
        return kFailure;
    }
    const std::string path = resolved;
    ::free(resolved);

    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "register: cannot load %s: %s\n", path.c_str(), ::dlerror());
        return kFailure;
    }
    auto entry = reinterpret_cast<LPFNREGISTERSERVER>(::dlsym(module, entryName));
    if (entry == nullptr) {
        std::fprintf(stderr, "register: %s does not export %s\n", path.c_str(), entryName);
        ::dlclose(module);
        return kFailure;
    }
    SetErrorInfo(0, nullptr);
    const HRESULT hr = entry();
    std::printf("%s %s: 0x%08X\n", entryName, path.c_str(), static_cast<unsigned>(hr));
    if (FAILED(hr)) {
        std::string description = TakeErrorDescription();
        std::fprintf(stderr, "register: %s failed (0x%08X)%s%s\n", entryName,
                     static_cast<unsigned>(hr), description.empty() ? "" : ": ",
                     description.c_str());
    }
    ::dlclose(module);
    return SUCCEEDED(hr) ? kSuccess : kFailure;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    const char* module = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unregister") == 0 || std::strcmp(argv[i], "-u") == 0) {
            unregister = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return Usage(stdout);
        } else if (argv[i][0] == '-' || module != nullptr) {
            return Usage(stderr);
        } else {
            module = argv[i];
        }
    }
    if (module == nullptr)
        return Usage(stderr);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int status = Run(module, unregister);
    CoUninitialize();
    return status;
}
