// Access to the IVI configuration store: opening it, resolving a resource name to a driver
// session, loading the session's configuration, reading the driver's initial settings, and
// the getters through which application components reach the store objects.
//
// Failures of the configuration server are returned as it reported them; none of these
// operations reports a driver message except for null pointers.
#pragma once

#include <string>
#include <string_view>

#include "driver/core/driver_core.h"

namespace norvanesa::driver {

// The structure of initial settings in the driver's software module and sessions.
inline constexpr wchar_t kInitialSettingsName[] = L"Configurable Initial Settings";

// Creates the configuration store (any server context), reads ProcessDefaultLocation (or,
// when that fails or is empty, MasterLocation) and deserialises it from there. On failure
// nothing is handed out and the thread's error information is left as the server set it.
HRESULT OpenConfigStore(com::ComPtr<IIviConfigStore>* store) noexcept;

// The driver session that `name` (a logical name or a session name) resolves to; a failure
// or no object means the name is neither.
HRESULT FindDriverSession(IIviConfigStore* store, BSTR name,
                          com::ComPtr<IIviDriverSession>* session) noexcept;

// Loads the name maps, the resource descriptor of the session's hardware asset and the six
// operation settings (true only for the automation true, -1) from `driverSession`. A null
// session reports message 0x08; the first failing read stops the load and is returned.
HRESULT LoadDriverConfiguration(DriverCore& core, IIviDriverSession* driverSession) noexcept;

// The string value `name` of the "Configurable Initial Settings" structure: of the driver
// session when there is one, else of the driver's software module in the store. E_FAIL
// (no report) when there is neither or the value cannot be read.
HRESULT GetInitialSetting(SessionState& session, std::wstring_view name,
                          std::wstring* value) noexcept;

// The getters offered to application components. Each sets *out to null first, reports
// message 0x18 for a null out-pointer, and gives E_FAIL without a report when there is no
// such object. GetSoftwareModule and GetHardwareAsset read the object from the driver
// session the first time.
HRESULT GetDriverSession(DriverCore& core, IIviDriverSession** out) noexcept;
HRESULT GetSoftwareModule(DriverCore& core, IIviSoftwareModule** out) noexcept;
HRESULT GetHardwareAsset(DriverCore& core, IIviHardwareAsset** out) noexcept;
HRESULT GetConfigStore(DriverCore& core, IIviConfigStore** out) noexcept;

}  // namespace norvanesa::driver
