/*
 * Carries out a call frame's entry and exit steps. The constructor swaps in the called interface,
 * EnterGuarded or EnterUnguarded takes the session's critical section, and the destructor releases
 * the section and restores the interface, in reverse order of entry.
 */
#include "driver/core/call_frame.h"

#include "driver/core/current_interface.h"
#include "driver/core/thread_id.h"
#include "platform/com/errorinfo.h"

namespace norvanesa::driver {

CallFrame::CallFrame(DriverCore& core, const InterfaceInfo& iface, const char* method) noexcept
    : core_(core),
      trace_(core.Session(), iface, method),
      savedInterface_(ExchangeCurrentInterface(*iface.iid)) {}

CallFrame::~CallFrame() {
    // entered_ stays false when EnterGuarded refused the call, so a refused frame never unlocks a
    // section it did not take.
    if (entered_)
        core_.Session().criticalSection.unlock();
    ExchangeCurrentInterface(savedInterface_);
}

HRESULT CallFrame::EnterGuarded() noexcept {
    SessionState& session = core_.Session();
    if (session.connectedDriver.load(std::memory_order_acquire) == nullptr)
        return core_.ReportError(MessageId::NotInitialized);
    VARIANT_BOOL initialized = VARIANT_FALSE;
    // A failed read of Initialized lets the call through; only a successful read answering false
    // refuses it.
    if (SUCCEEDED(core_.OwnDriver().get_Initialized(&initialized)) && initialized == VARIANT_FALSE)
        return core_.ReportError(MessageId::NotInitialized);
    session.lock.WaitWhileHeldElsewhere(CurrentThreadId());
    EnterCriticalSection();
    return S_OK;
}

void CallFrame::EnterUnguarded() noexcept {
    EnterCriticalSection();
}

void CallFrame::EnterCriticalSection() noexcept {
    core_.Session().criticalSection.lock();
    entered_ = true;
    SetErrorInfo(0, nullptr);
}

}  // namespace norvanesa::driver
