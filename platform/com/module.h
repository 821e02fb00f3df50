// Module support: what an in-process module (a shared object loaded by CoCreateInstance)
// needs besides its classes.
//
// A module exports four entry points, declared here with NV_MODULE_EXPORT so they stay
// visible in a module built with hidden visibility (nv_add_com_module in cmake/):
//
//   NV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
//       return norvanesa::com::GetClassObjectFromTable(kClasses, rclsid, riid, ppv);
//   }
//   NV_MODULE_EXPORT HRESULT DllCanUnloadNow() { return norvanesa::com::ModuleCanUnloadNow(); }
//   NV_MODULE_EXPORT HRESULT DllRegisterServer() {
//       return norvanesa::com::RegisterModuleScript(kScript);
//   }
//   NV_MODULE_EXPORT HRESULT DllUnregisterServer() {
//       return norvanesa::com::UnregisterModuleScript(kScript);
//   }
//
// The module's lock count lives in the module, not in the shared runtime: everything in
// this header and in com_object.h, class_factory.h and module_registration.h is compiled
// into each module with hidden visibility, so every module counts its own objects.
#pragma once

#include <atomic>

#include "platform/com/activation.h"

// Marks a function as exported by the module with C linkage.
#define NV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// Hands out the class object of rclsid (normally its IClassFactory).
// Returns S_OK, E_POINTER for null ppv, CLASS_E_CLASSNOTAVAILABLE for a class the module
// does not implement.
NV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// S_OK when the module may be unloaded (no live object, no server lock), else S_FALSE.
NV_MODULE_EXPORT HRESULT DllCanUnloadNow();
// Writes the module's registry entries. S_OK or a failure with error information.
NV_MODULE_EXPORT HRESULT DllRegisterServer();
// Removes the module's registry entries. S_OK or a failure with error information.
NV_MODULE_EXPORT HRESULT DllUnregisterServer();

// Signature of DllRegisterServer and DllUnregisterServer, for callers that look them up.
using LPFNREGISTERSERVER = HRESULT (*)();

#pragma GCC visibility push(hidden)
namespace norvanesa::com {
namespace detail {

// Live objects of this module (class factories included) and server locks taken through
// IClassFactory::LockServer. One pair per module: hidden symbols are never shared.
inline std::atomic<LONG> g_moduleObjects{0};
inline std::atomic<LONG> g_moduleServerLocks{0};

}  // namespace detail

// Counts one more live object of this module.
inline void ModuleLock() noexcept {
    detail::g_moduleObjects.fetch_add(1, std::memory_order_relaxed);
}

// Counts one object fewer.
inline void ModuleUnlock() noexcept {
    detail::g_moduleObjects.fetch_sub(1, std::memory_order_acq_rel);
}

// Takes (fLock true) or releases a server lock. A release without a matching lock is
// ignored, so an unbalanced client cannot make the module unloadable while it has objects.
inline void ModuleServerLock(bool fLock) noexcept {
    if (fLock) {
        detail::g_moduleServerLocks.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    LONG current = detail::g_moduleServerLocks.load(std::memory_order_relaxed);
    while (current > 0 && !detail::g_moduleServerLocks.compare_exchange_weak(
                              current, current - 1, std::memory_order_acq_rel)) {
    }
}

// The module's lock count: live objects plus server locks.
inline LONG ModuleLockCount() noexcept {
    return detail::g_moduleObjects.load(std::memory_order_acquire) +
           detail::g_moduleServerLocks.load(std::memory_order_acquire);
}

// What DllCanUnloadNow answers: S_OK at a lock count of zero, else S_FALSE.
inline HRESULT ModuleCanUnloadNow() noexcept {
    return ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

// An address inside this module, for finding the module's file (module_registration.h).
inline const void* ThisModuleAddress() noexcept {
    return &detail::g_moduleObjects;
}

}  // namespace norvanesa::com
#pragma GCC visibility pop
