/*
 * Loads the I/O library module once, takes its scripted-instrument hooks from an exported entry
 * function and forwards the named-instrument calls to them. The hooks must match the expected
 * version and are enabled before any call uses them; if loading fails, every call finds no hooks
 * and does nothing.
 */
#include "tests/support/scripted_instrument.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <mutex>

#include "platform/visa/scripted/script_hooks.h"
#include "tests/support/build_paths.h"

namespace norvanesa::test {

namespace {

// The hooks of the loaded module; the module is never unloaded afterwards.
const visa::ScriptHooks* Hooks() {
    // Initialized once even with concurrent callers, so only the first call's test records a load
    // failure; later calls get the cached null without a new failure.
    static const visa::ScriptHooks* hooks = []() -> const visa::ScriptHooks* {
        void* module = ::dlopen(kVisaModulePath, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            ADD_FAILURE() << "cannot load the I/O library module " << kVisaModulePath << ": "
                          << ::dlerror();
            return nullptr;
        }
        auto entry =
            reinterpret_cast<visa::ScriptHooksEntry>(::dlsym(module, visa::kScriptHooksSymbol));
        const visa::ScriptHooks* found = entry != nullptr ? entry() : nullptr;
        if (found == nullptr || found->version != visa::kScriptHooksVersion) {
            ADD_FAILURE() << "the I/O library module " << kVisaModulePath
                          << " offers no scripted instruments of this version";
            return nullptr;
        }
        found->enable();
        return found;
    }();
    return hooks;
}

}  // namespace

std::shared_ptr<visa::ScriptController> ScriptedInstrument(const std::string& name) {
    const visa::ScriptHooks* hooks = Hooks();
    return hooks != nullptr ? hooks->instrument(name.c_str()) : nullptr;
}

std::string ScriptedResource(const std::string& name) {
    // Pure text: "dut" gives "NVSCRIPT::dut::INSTR". It leaves the module alone, so the prefix
    // must already have been enabled by a ScriptedInstrument call.
    return std::string(visa::kScriptedPrefix) + "::" + name + "::INSTR";
}

void RemoveScriptedInstrument(const std::string& name) {
    if (const visa::ScriptHooks* hooks = Hooks()) {
        hooks->remove(name.c_str());
    }
}

}  // namespace norvanesa::test
