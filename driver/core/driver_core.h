// DriverCore: the part of the main driver object that every interface implementation works
// through: the session, error reports under the object's class, the object's own interfaces
// (for nested calls that run their own call frames, and so their own trace lines), and the
// steps of Initialize, Close and Reset that later parts of the driver fill in.
//
// The main object (module/norvanesa_object.h) derives from it and from one implementation
// class per interface; each of those reaches the core through its `Core()`.
#pragma once

#include <initializer_list>
#include <string_view>

#include "driver/core/session_state.h"
#include "idl/IviDriverTypeLib.h"

namespace norvanesa::driver {

// The arguments of IIviDriver.Initialize, as the post-connection step receives them.
struct InitializeArguments {
    BSTR resourceName = nullptr;
    VARIANT_BOOL idQuery = VARIANT_FALSE;
    VARIANT_BOOL reset = VARIANT_FALSE;
    BSTR optionString = nullptr;
};

class DriverCore : public IoOwner {
public:
    DriverCore() noexcept;
    virtual ~DriverCore();
    DriverCore(const DriverCore&) = delete;
    DriverCore& operator=(const DriverCore&) = delete;

    SessionState& Session() noexcept { return session_; }

    // The class whose programmatic identifier is the source of this object's error reports.
    virtual const CLSID& ReportingClass() const noexcept = 0;

    // Reports a message of the driver's table under ReportingClass() (core/report_error.h).
    HRESULT ReportError(MessageId id,
                        std::initializer_list<std::string_view> inserts = {}) noexcept override;
    // Message 0x18 for a null out-pointer of `method`.
    HRESULT ReportNullPointer(std::string_view method, std::string_view parameter) noexcept;

    // The object's own interfaces. Calls through them run the full call frame, exactly as a
    // client's call would.
    virtual IIviDriver& OwnDriver() noexcept = 0;
    virtual IIviDriverOperation& OwnOperation() noexcept = 0;
    virtual IIviDriverIdentity& OwnIdentity() noexcept = 0;
    virtual IIviDriverUtility& OwnUtility() noexcept = 0;

    // QueryInstrumentStatus, read through OwnOperation().
    HRESULT ReadQueryInstrumentStatus(VARIANT_BOOL* value) noexcept override;

    // The post-connection step of Initialize, run once the connection is open and the
    // session is marked initialised. This step makes the object connected (guarded methods
    // run from here on). Overrides call it first, then add their own set-up (the
    // service-request handler, the trace items, the application components); a failure is
    // returned to the client of Initialize unchanged.
    virtual HRESULT PostConnection(const InitializeArguments& arguments) noexcept;
    // The post-close step of Close, run after the connection is closed. This step makes the
    // object disconnected and switches service-request events off. Overrides release what
    // their post-connection step created, then call it.
    virtual HRESULT PostClose() noexcept;
    // Called by IIviDriverUtility.Reset after a successful reset to tell the selected
    // application component; failures are ignored. Nothing to tell until the application
    // manager exists.
    virtual void NotifyApplicationOfReset() noexcept;

private:
    SessionState session_;
};

}  // namespace norvanesa::driver
