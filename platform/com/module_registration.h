// Registration of a module's registry entries from its registry script.
//
//   NV_MODULE_EXPORT HRESULT DllRegisterServer() {
//       return norvanesa::com::RegisterModuleScript(kRegistryScript);
//   }
//
// The script (syntax in registrar_script.h) writes "%MODULE%" where the module's path
// belongs. The path is found from an address inside the module (dladdr), made absolute
// with symbolic links resolved, every "%" in it doubled, and given to the registrar
// under the replacement name "MODULE", so the registry holds the path unchanged whatever
// characters it contains.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/module.h"
#include "platform/com/registrar_script.h"

namespace norvanesa::com {

// The absolute path of the loaded shared object (or program) that holds `address`, with
// symbolic links resolved. Returns false with *error set when the address belongs to no
// loaded object or the path is not valid UTF-8.
bool ModulePathOf(const void* address, std::wstring* path, std::string* error);

// Doubles every "%" in text, the way a replacement value must be given to the registrar.
std::wstring EscapePercent(std::wstring_view text);

// Applies (Register) or reverses (Unregister) `script` with %MODULE% set to the path of
// the module that holds `moduleAddress`. `extra` adds replacements (plain values; they are
// escaped here). Returns S_OK, or the registrar's failure (error information set; source
// "Registrar"); E_UNEXPECTED when the module's path cannot be found.
HRESULT UpdateRegistryFromScript(const void* moduleAddress, std::wstring_view script,
                                 RegistrarAction action, const RegistrarReplacements& extra = {});

// Registers the type library that the module holding `moduleAddress` carries, under the
// module's path (LoadTypeLib, then RegisterTypeLib). E_UNEXPECTED, with error information,
// when the module's path cannot be found.
HRESULT RegisterTypeLibOfModule(const void* moduleAddress);

#pragma GCC visibility push(hidden)

// Registers the calling module's script (for DllRegisterServer).
inline HRESULT RegisterModuleScript(std::wstring_view script,
                                    const RegistrarReplacements& extra = {}) {
    return UpdateRegistryFromScript(ThisModuleAddress(), script, RegistrarAction::Register, extra);
}

// Reverses the calling module's script (for DllUnregisterServer).
inline HRESULT UnregisterModuleScript(std::wstring_view script,
                                      const RegistrarReplacements& extra = {}) {
    return UpdateRegistryFromScript(ThisModuleAddress(), script, RegistrarAction::Unregister,
                                    extra);
}

// Registers the calling module's type library (for DllRegisterServer).
inline HRESULT RegisterModuleTypeLib() {
    return RegisterTypeLibOfModule(ThisModuleAddress());
}

#pragma GCC visibility pop

}  // namespace norvanesa::com
