#include "platform/com/module_table.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace norvanesa::com {
namespace {

std::string LoaderMessage() {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string("unknown loader error");
}

// Whether the loader could at least find the file: a path with a slash names a file; a
// bare name is searched for by the loader, so only its answer tells.
bool FileMissing(const std::string& path) {
    struct stat st;
    return path.find('/') != std::string::npos && ::stat(path.c_str(), &st) != 0;
}

}  // namespace

ModuleTable& ModuleTable::Instance() {
    static ModuleTable* table = new ModuleTable;  // modules stay loaded until process exit
    return *table;
}

HRESULT ModuleTable::Pin(const std::string& path, LPFNGETCLASSOBJECT* entry, std::string* reason) {
    {
        std::lock_guard lock(mutex_);
        auto it = modules_.find(path);
        if (it != modules_.end()) {
            ++it->second.pins;
            *entry = it->second.getClassObject;
            return S_OK;
        }
    }
    // Loaded without holding the table's lock: the module's static constructors may
    // activate classes themselves.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        *reason = LoaderMessage();
        return FileMissing(path) ? CO_E_DLLNOTFOUND : CO_E_ERRORINDLL;
    }
    ::dlerror();
    auto getClassObject =
        reinterpret_cast<LPFNGETCLASSOBJECT>(::dlsym(handle, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        *reason = LoaderMessage();
        ::dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(::dlsym(handle, "DllCanUnloadNow"));

    std::lock_guard lock(mutex_);
    auto [it, inserted] =
        modules_.try_emplace(path, Module{handle, getClassObject, canUnloadNow, 0});
    if (!inserted)
        ::dlclose(handle);  // another thread loaded it meanwhile; drop the extra reference
    ++it->second.pins;
    *entry = it->second.getClassObject;
    return S_OK;
}

void ModuleTable::Unpin(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = modules_.find(path);
    if (it != modules_.end() && it->second.pins > 0)
        --it->second.pins;
}

void ModuleTable::FreeUnused() {
    std::lock_guard lock(mutex_);
    for (auto it = modules_.begin(); it != modules_.end();) {
        const Module& module = it->second;
        if (module.pins == 0 && module.canUnloadNow != nullptr && module.canUnloadNow() == S_OK) {
            void* handle = module.handle;
            it = modules_.erase(it);
            ::dlclose(handle);
        } else {
            ++it;
        }
    }
}

bool ModuleTable::IsLoaded(std::string_view path) {
    std::lock_guard lock(mutex_);
    return modules_.find(path) != modules_.end();
}

}  // namespace norvanesa::com
