// The process-wide table of modules loaded by activation (internal to the runtime).
//
// A module is loaded once with dlopen and stays in the table until CoFreeUnusedLibraries
// finds that its DllCanUnloadNow answers S_OK. While a caller is inside the module's
// DllGetClassObject the module is pinned and never unloaded; the class object it hands
// out keeps the module's own lock count up from then on.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/activation.h"

namespace norvanesa::com {

class ModuleTable {
public:
    static ModuleTable& Instance();

    // Loads (or finds) the module at `path`, pins it and hands out its
    // DllGetClassObject. On failure returns CO_E_DLLNOTFOUND (no such file) or
    // CO_E_ERRORINDLL (not loadable, no entry point) with *reason set to the loader's
    // message. Every successful call must be matched by Unpin(path).
    HRESULT Pin(const std::string& path, LPFNGETCLASSOBJECT* entry, std::string* reason);
    void Unpin(const std::string& path);

    // Unloads every unpinned module whose DllCanUnloadNow returns S_OK.
    void FreeUnused();

    bool IsLoaded(std::string_view path);

private:
    struct Module {
        void* handle = nullptr;
        LPFNGETCLASSOBJECT getClassObject = nullptr;
        LPFNCANUNLOADNOW canUnloadNow = nullptr;  // null: never unloaded
        int pins = 0;
    };

    ModuleTable() = default;

    // Recursive: a module's static destructors run by dlclose may activate classes again.
    std::recursive_mutex mutex_;
    std::map<std::string, Module, std::less<>> modules_;
};

}  // namespace norvanesa::com
