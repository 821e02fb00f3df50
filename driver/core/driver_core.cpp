/*
 * Routes the driver core's error reports to the reporting class and supplies its connection hooks.
 * PostConnection and PostClose publish and withdraw the object in the session's connectedDriver,
 * which EnterGuarded reads to refuse calls on an unconnected object.
 */
#include "driver/core/driver_core.h"

#include "driver/core/report_error.h"

namespace norvanesa::driver {

DriverCore::DriverCore() noexcept : session_(*this) {}

DriverCore::~DriverCore() = default;

HRESULT DriverCore::ReportError(MessageId id,
                                std::initializer_list<std::string_view> inserts) noexcept {
    return driver::ReportError(ReportingClass(), id, inserts);
}

HRESULT DriverCore::ReportNullPointer(std::string_view method,
                                      std::string_view parameter) noexcept {
    return ReportError(MessageId::NullPointer, {method, parameter});
}

HRESULT DriverCore::ReadQueryInstrumentStatus(VARIANT_BOOL* value) noexcept {
    return OwnOperation().get_QueryInstrumentStatus(value);
}

HRESULT DriverCore::PostConnection(const InitializeArguments&) noexcept {
    session_.asyncEventsEnabled = VARIANT_FALSE;
    // The release store pairs with EnterGuarded's acquire load, so a thread that sees the pointer
    // also sees the session state written before it during Initialize.
    session_.connectedDriver.store(this, std::memory_order_release);
    return S_OK;
}

HRESULT DriverCore::PostClose() noexcept {
    session_.connectedDriver.store(nullptr, std::memory_order_release);
    session_.asyncEventsEnabled = VARIANT_FALSE;
    return S_OK;
}

void DriverCore::NotifyApplicationOfReset() noexcept {}

}  // namespace norvanesa::driver
