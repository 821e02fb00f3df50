// The call frame every interface method of the driver runs in.
//
//   HRESULT OperationPart::get_Cache(VARIANT_BOOL* pbCache) {
//       return GuardedCall(Core(), kInterface, "get_Cache", [&] {
//           if (pbCache == nullptr)
//               return Core().ReportNullPointer("get_Cache", "pbCache");
//           ...
//           return S_OK;
//       });
//   }
//
// Entry steps, in this order: open the trace scope; save the calling thread's current
// interface and set it to the called one; then, in a guarded frame only, refuse the call
// with message 0x0E when the object is not connected or its Initialized property (read
// through its own IIviDriver interface, a nested call with a frame of its own) answers
// false, and wait while another thread holds the session lock; enter the critical section;
// clear the thread's error information. Then the body runs; a C++ exception escaping it
// becomes message 0x16 (out of memory) or 0x02. Exit steps: leave the critical section if
// it was entered, put the previous current interface back, close the trace scope with the
// result. Frames nest: a body may call other methods of the same object on the same thread.
#pragma once

#include <new>

#include "driver/core/driver_core.h"
#include "driver/core/interface_info.h"
#include "driver/core/trace_scope.h"

namespace norvanesa::driver {

class CallFrame {
public:
    // Opens the trace scope and makes `iface` the calling thread's current interface.
    CallFrame(DriverCore& core, const InterfaceInfo& iface, const char* method) noexcept;
    // Leaves the critical section if entered, restores the current interface, closes the
    // trace scope.
    ~CallFrame();
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;

    // The guarded entry steps; S_OK, or the result of the refusal (message 0x0E).
    HRESULT EnterGuarded() noexcept;
    // The unguarded entry steps (critical section, clearing the error information).
    void EnterUnguarded() noexcept;
    // Records the method's result for the trace scope and returns it.
    HRESULT Finish(HRESULT result) noexcept {
        trace_.SetResult(result);
        return result;
    }

private:
    void EnterCriticalSection() noexcept;

    DriverCore& core_;
    TraceScope trace_;
    GUID savedInterface_;
    bool entered_ = false;
};

// Runs a method body, turning a C++ exception into the driver's error report.
template <class Body>
HRESULT RunMethodBody(DriverCore& core, Body& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return core.ReportError(MessageId::OutOfMemory);
    } catch (...) {
        return core.ReportError(MessageId::CannotRecover);
    }
}

// Runs `body` in a guarded frame: refused with message 0x0E unless connected and
// initialised.
template <class Body>
HRESULT GuardedCall(DriverCore& core, const InterfaceInfo& iface, const char* method,
                    Body&& body) noexcept {
    CallFrame frame(core, iface, method);
    HRESULT hr = frame.EnterGuarded();
    if (SUCCEEDED(hr))
        hr = RunMethodBody(core, body);
    return frame.Finish(hr);
}

// Runs `body` in an unguarded frame: no connection check, no session-lock wait.
template <class Body>
HRESULT UnguardedCall(DriverCore& core, const InterfaceInfo& iface, const char* method,
                      Body&& body) noexcept {
    CallFrame frame(core, iface, method);
    frame.EnterUnguarded();
    return frame.Finish(RunMethodBody(core, body));
}

}  // namespace norvanesa::driver
