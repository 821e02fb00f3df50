/*
 * Finds the file of the loaded module that holds a given address and hands that path to the
 * registrar or to the type-library loader. ModulePathOf asks dladdr for the loader's file name and
 * makes it absolute, resolving links where it can. UpdateRegistryFromScript doubles every "%" in
 * the extra values and in the path, adds them as replacements, and runs the script once in either
 * direction. RegisterTypeLibOfModule loads the type library from the same path and registers it.
 * In both functions, allocation failure becomes E_OUTOFMEMORY.
 */
#include "platform/com/module_registration.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <new>

#include "platform/com/com_ptr.h"
#include "platform/com/error_report.h"
#include "platform/com/registrar.h"
#include "platform/com/text.h"
#include "platform/com/typeinfo.h"

namespace norvanesa::com {

bool ModulePathOf(const void* address, std::wstring* path, std::string* error) {
    Dl_info info{};
    // dladdr returns 0 when the address lies in no mapped object; a missing or empty file name is
    // treated as the same failure.
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') {
        *error = "the address belongs to no loaded module";
        return false;
    }
    std::string narrow;
    // realpath with a null buffer allocates its result, hence the free below. It fails, for
    // example, when the file has gone since it was loaded.
    if (char* resolved = ::realpath(info.dli_fname, nullptr)) {
        narrow = resolved;
        ::free(resolved);
    } else {
        // Fallback: std::filesystem::absolute makes the path absolute without resolving links. If
        // even that fails, the loader's name is kept as given.
        std::error_code ec;
        narrow = std::filesystem::absolute(info.dli_fname, ec).string();
        if (ec)
            narrow = info.dli_fname;
    }
    std::wstring wide = Utf8ToWide(narrow);
    // Round trip: text that Utf8ToWide cannot represent comes back different, so such a path is
    // refused rather than registered altered.
    if (WideToUtf8(wide) != narrow) {
        *error = "the module path " + narrow + " is not valid UTF-8";
        return false;
    }
    *path = std::move(wide);
    return true;
}

// For example, "a%b" becomes "a%%b"; Registrar::AddReplacement turns it back into "a%b".
std::wstring EscapePercent(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        out.push_back(c);
        if (c == L'%')
            out.push_back(L'%');
    }
    return out;
}

HRESULT UpdateRegistryFromScript(const void* moduleAddress, std::wstring_view script,
                                 RegistrarAction action, const RegistrarReplacements& extra) {
    try {
        std::wstring path;
        std::string error;
        if (!ModulePathOf(moduleAddress, &path, &error))
            return SetErrorDescription(E_UNEXPECTED, Registrar::kErrorSource,
                                       L"Cannot find the module's path: " + Utf8ToWide(error));
        Registrar registrar;
        for (const auto& [name, value] : extra) {
            HRESULT hr = registrar.AddReplacement(name.c_str(), EscapePercent(value).c_str());
            if (FAILED(hr))
                return SetErrorDescription(hr, Registrar::kErrorSource,
                                           L"Invalid replacement name '" + name + L"'");
        }
        // MODULE is added after the extra values, so it overrides any MODULE the caller passed.
        registrar.AddReplacement(L"MODULE", EscapePercent(path).c_str());
        // The registrar takes a null-terminated string, which a string_view does not guarantee.
        const std::wstring text(script);
        return action == RegistrarAction::Register ? registrar.StringRegister(text.c_str())
                                                   : registrar.StringUnregister(text.c_str());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT RegisterTypeLibOfModule(const void* moduleAddress) {
    try {
        std::wstring path;
        std::string error;
        if (!ModulePathOf(moduleAddress, &path, &error))
            return SetErrorDescription(E_UNEXPECTED, Registrar::kErrorSource,
                                       L"Cannot find the module's path: " + Utf8ToWide(error));
        ComPtr<ITypeLib> library;
        const HRESULT hr = LoadTypeLib(path.c_str(), library.GetAddressOf());
        if (FAILED(hr))
            return hr;
        return RegisterTypeLib(library.Get(), path.c_str(), nullptr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace norvanesa::com
