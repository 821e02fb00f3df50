// The entry point through which the test support library reaches the scripted
// instruments inside the loaded I/O library module (see script_controller.h). The module
// exports it as NvVisaScriptHooks; nothing in a normal session uses it.
#pragma once

#include <memory>

#include "platform/visa/scripted/script_controller.h"

namespace norvanesa::visa {

inline constexpr int kScriptHooksVersion = 1;
inline constexpr const char kScriptHooksSymbol[] = "NvVisaScriptHooks";

struct ScriptHooks {
    int version;  // kScriptHooksVersion
    // Makes "NVSCRIPT::<name>[::INSTR]" open the named scripted instrument in this module.
    void (*enable)();
    // The named instrument, created when absent.
    std::shared_ptr<ScriptController> (*instrument)(const char* name);
    // Forgets the named instrument; sessions open on it keep it until they close.
    void (*remove)(const char* name);
};

using ScriptHooksEntry = const ScriptHooks* (*)();

}  // namespace norvanesa::visa
