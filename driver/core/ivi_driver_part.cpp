/*
 * Implements the six IIviDriver members once, as static bodies that any interface extending
 * IIviDriver forwards to with its own InterfaceInfo. Each body runs inside a call frame under that
 * interface, so trace lines and error reports name the interface the client actually called.
 * Initialize, Initialized and the getters run unguarded, which lets them work before the object is
 * connected. Close runs guarded.
 */
#include "driver/core/ivi_driver_part.h"

#include "driver/core/call_frame.h"
#include "driver/core/connection_lifecycle.h"

namespace norvanesa::driver {

namespace {

// Hands out one of the object's own interfaces. It adds a reference first, so the caller owns one
// reference and must release it. A null pVal reports message 0x18 with the method name and "pVal",
// and AddRef is not called.
template <class I>
HRESULT HandOutOwn(DriverCore& core, const InterfaceInfo& iface, const char* method, I& own,
                   I** pVal) noexcept {
    return UnguardedCall(core, iface, method, [&] {
        if (pVal == nullptr)
            return core.ReportNullPointer(method, "pVal");
        own.AddRef();
        *pVal = &own;
        return S_OK;
    });
}

}  // namespace

HRESULT IviDriverMembers::GetDriverOperation(DriverCore& core, const InterfaceInfo& iface,
                                             IIviDriverOperation** pVal) noexcept {
    return HandOutOwn(core, iface, "get_DriverOperation", core.OwnOperation(), pVal);
}

HRESULT IviDriverMembers::GetIdentity(DriverCore& core, const InterfaceInfo& iface,
                                      IIviDriverIdentity** pVal) noexcept {
    return HandOutOwn(core, iface, "get_Identity", core.OwnIdentity(), pVal);
}

HRESULT IviDriverMembers::GetUtility(DriverCore& core, const InterfaceInfo& iface,
                                     IIviDriverUtility** pVal) noexcept {
    return HandOutOwn(core, iface, "get_Utility", core.OwnUtility(), pVal);
}

HRESULT IviDriverMembers::Initialize(DriverCore& core, const InterfaceInfo& iface,
                                     BSTR resourceName, VARIANT_BOOL idQuery, VARIANT_BOOL reset,
                                     BSTR optionString) noexcept {
    return UnguardedCall(core, iface, "Initialize", [&] {
        // The arguments are packed in InitializeArguments field order, so the post-connection step
        // sees exactly what the client passed.
        return InitializeDriver(core, {resourceName, idQuery, reset, optionString});
    });
}

HRESULT IviDriverMembers::GetInitialized(DriverCore& core, const InterfaceInfo& iface,
                                         VARIANT_BOOL* pbInitialized) noexcept {
    return UnguardedCall(core, iface, "get_Initialized", [&] {
        // Readable in any state: it reports the session's initialized flag, false before
        // Initialize and after Close.
        if (pbInitialized == nullptr)
            return core.ReportNullPointer("get_Initialized", "pbInitialized");
        *pbInitialized = core.Session().initialized ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT IviDriverMembers::Close(DriverCore& core, const InterfaceInfo& iface) noexcept {
    // Close is the only member here in a guarded frame, so CloseDriver runs only when that frame's
    // guard lets the call through.
    return GuardedCall(core, iface, "Close", [&] { return CloseDriver(core); });
}

}  // namespace norvanesa::driver
