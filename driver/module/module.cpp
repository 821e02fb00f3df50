// The driver module's entry points: the class table (the NorvaneSa class), unloading, and
// registration in the registry (the class's registry script and the type library the
// module carries) and in the IVI configuration store.
#include <string>

#include "driver/module/config_registration.h"
#include "driver/module/norvanesa_object.h"
#include "driver/module/registry_script.h"
#include "platform/com/class_factory.h"
#include "platform/com/module_registration.h"
#include "platform/com/typeinfo.h"

namespace {

using norvanesa::driver::NorvaneSaObject;

constexpr norvanesa::com::ClassEntry kClasses[] = {
    {CLSID_NorvaneSa, &norvanesa::com::CreateClassFactory<NorvaneSaObject>},
};

constexpr WORD kTypeLibMajor = 4;
constexpr WORD kTypeLibMinor = 0;
constexpr LCID kTypeLibLocale = 0x409;
}  // namespace

NV_MODULE_TYPELIBS(&norvanesa::idl::NorvaneSaLibTables)

NV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return norvanesa::com::GetClassObjectFromTable(kClasses, rclsid, riid, ppv);
}

NV_MODULE_EXPORT HRESULT DllCanUnloadNow() {
    return norvanesa::com::ModuleCanUnloadNow();
}

// The configuration store first (its outcome does not count), then the class and the type
// library, whose result is the registration's.
NV_MODULE_EXPORT HRESULT DllRegisterServer() {
    norvanesa::driver::AddDriverToConfigStore();
    try {
        const HRESULT hr =
            norvanesa::com::RegisterModuleScript(norvanesa::driver::kNorvaneSaRegistryScript);
        return FAILED(hr) ? hr : norvanesa::com::RegisterModuleTypeLib();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Removes what DllRegisterServer wrote. A type library that is not registered any more is
// no failure.
NV_MODULE_EXPORT HRESULT DllUnregisterServer() {
    norvanesa::driver::RemoveDriverFromConfigStore();
    try {
        HRESULT hr =
            norvanesa::com::UnregisterModuleScript(norvanesa::driver::kNorvaneSaRegistryScript);
        if (FAILED(hr))
            return hr;
        hr = UnRegisterTypeLib(LIBID_NorvaneSaLib, kTypeLibMajor, kTypeLibMinor, kTypeLibLocale,
                               SYS_WIN64);
        return hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
