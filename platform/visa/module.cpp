// The I/O library module: its two classes, the entry points of an in-process server, and
// the registry entries (the published class identifiers of GlobalResourceManager and
// FormattedIO488).
#include "platform/com/class_factory.h"
#include "platform/com/error_report.h"
#include "platform/com/module_registration.h"
#include "platform/com/text.h"
#include "platform/com/typelib_tables.h"
#include "platform/visa/formatted_io.h"
#include "platform/visa/resource_manager.h"
#include "platform/visa/scripted/script_hooks.h"
#include "platform/visa/scripted/scripted_instrument.h"
#include "platform/visa/session_object.h"

namespace {

using norvanesa::com::ClassEntry;
using norvanesa::com::CreateClassFactory;

// The class table DllGetClassObject searches by class identifier; each entry pairs a class with
// the factory creator for it. A class is only reachable by clients if kRegistryScript also
// registers its identifier.
constexpr ClassEntry kClasses[] = {
    {CLSID_ResourceManager, &CreateClassFactory<norvanesa::visa::ResourceManager>},
    {CLSID_FormattedIO488, &CreateClassFactory<norvanesa::visa::FormattedIO>},
};

// The versioned and version-independent ProgIDs each map to the class identifier, and CurVer links
// the independent one to the versioned one. Under CLSID, ForceRemove replaces any existing key of
// that identifier. %MODULE% stands for the module's own path. The same script drives
// unregistration, so keys added here are removed there.
constexpr const wchar_t* kRegistryScript =
    LR"(
HKCR
{
    VISA.GlobalRM.1 = s 'GlobalResourceManager Class'
    {
        CLSID = s '{DB8CBF1C-D6D3-11D4-AA51-00A024EE30BD}'
    }
    VISA.GlobalRM = s 'GlobalResourceManager Class'
    {
        CLSID = s '{DB8CBF1C-D6D3-11D4-AA51-00A024EE30BD}'
        CurVer = s 'VISA.GlobalRM.1'
    }
    VISA.BasicFormattedIO.1 = s 'FormattedIO488 Class'
    {
        CLSID = s '{DB8CBF1D-D6D3-11D4-AA51-00A024EE30BD}'
    }
    VISA.BasicFormattedIO = s 'FormattedIO488 Class'
    {
        CLSID = s '{DB8CBF1D-D6D3-11D4-AA51-00A024EE30BD}'
        CurVer = s 'VISA.BasicFormattedIO.1'
    }
    NoRemove CLSID
    {
        ForceRemove {DB8CBF1C-D6D3-11D4-AA51-00A024EE30BD} = s 'GlobalResourceManager Class'
        {
            ProgID = s 'VISA.GlobalRM.1'
            VersionIndependentProgID = s 'VISA.GlobalRM'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
        ForceRemove {DB8CBF1D-D6D3-11D4-AA51-00A024EE30BD} = s 'FormattedIO488 Class'
        {
            ProgID = s 'VISA.BasicFormattedIO.1'
            VersionIndependentProgID = s 'VISA.BasicFormattedIO'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
    }
}
)";

// Adds the scripted transport to the process-wide transport registry.
void EnableScripted() {
    norvanesa::visa::EnableScriptedTransport(norvanesa::visa::TransportRegistry::Global());
}

// A null name is passed on as the empty name rather than dereferenced; RemoveScripted does the
// same.
std::shared_ptr<norvanesa::visa::ScriptController> ScriptedInstrument(const char* name) {
    return norvanesa::visa::ScriptedInstruments::Global().Get(name != nullptr ? name : "");
}

void RemoveScripted(const char* name) {
    norvanesa::visa::ScriptedInstruments::Global().Remove(name != nullptr ? name : "");
}

// The hook table is aggregate-initialized by position, so the version constant and the three
// functions must stay in the order of ScriptHooks's fields.
constexpr norvanesa::visa::ScriptHooks kScriptHooks = {
    norvanesa::visa::kScriptHooksVersion,
    &EnableScripted,
    &ScriptedInstrument,
    &RemoveScripted,
};

}  // namespace

NV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return norvanesa::com::GetClassObjectFromTable(kClasses, rclsid, riid, ppv);
}

// Only when no event thread still needs the module does the general unload check decide.
NV_MODULE_EXPORT HRESULT DllCanUnloadNow() {
    // An event thread finishing after its session was released still runs module code.
    if (norvanesa::visa::EventsKeepModuleLoaded()) {
        return S_FALSE;
    }
    return norvanesa::com::ModuleCanUnloadNow();
}

NV_MODULE_TYPELIBS(&norvanesa::idl::VisaComLibTables)

// The classes, then the VISA-COM type library this module carries: registering it lets the
// libraries that refer to its interfaces (the driver's IO property) find it.
NV_MODULE_EXPORT HRESULT DllRegisterServer() {
    // The type library is registered only after the script succeeds; a script failure returns its
    // code at once.
    HRESULT hr = norvanesa::com::RegisterModuleScript(kRegistryScript);
    return FAILED(hr) ? hr : norvanesa::com::RegisterModuleTypeLib();
}

NV_MODULE_EXPORT HRESULT DllUnregisterServer() {
    // Unregisters version 3.0 of the type library for locale 0 on 64-bit Windows.
    // TYPE_E_LIBNOTREGISTERED is tolerated, so the registry entries are still removed when the
    // library was never registered or is already gone.
    HRESULT hr = UnRegisterTypeLib(LIBID_VisaComLib, 3, 0, 0, SYS_WIN64);
    if (FAILED(hr) && hr != TYPE_E_LIBNOTREGISTERED) {
        return hr;
    }
    return norvanesa::com::UnregisterModuleScript(kRegistryScript);
}

// For the test support library only (tests/support/scripted_instrument.h).
NV_MODULE_EXPORT const norvanesa::visa::ScriptHooks* NvVisaScriptHooks() {
    // Returns the address of a constant table with static storage, valid while the module is
    // loaded.
    return &kScriptHooks;
}
