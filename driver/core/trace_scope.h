// TraceScope: the call-trace hook of every call frame. It is opened before anything else of
// the frame runs and closed after everything else, so the trace lines of a call enclose its
// work.
//
// A call is traced only while the driver object is connected, its trace switch is on and a
// trace sink is installed (the call-trace log installs one). Otherwise the scope costs two
// relaxed loads and a branch.
#pragma once

#include "driver/core/interface_info.h"
#include "driver/core/session_state.h"

namespace norvanesa::driver {

// Receives the entry and exit of traced calls.
class CallTraceSink {
public:
    virtual void EnterCall(const InterfaceInfo& iface, const char* method) noexcept = 0;
    virtual void ExitCall(const InterfaceInfo& iface, const char* method,
                          HRESULT result) noexcept = 0;

protected:
    ~CallTraceSink() = default;
};

class TraceScope {
public:
    TraceScope(SessionState& session, const InterfaceInfo& iface, const char* method) noexcept
        : iface_(iface), method_(method) {
        if (session.connectedDriver.load(std::memory_order_relaxed) != nullptr &&
            session.traceEnabled.load(std::memory_order_relaxed)) [[unlikely]] {
            Open(session);
        }
    }
    ~TraceScope() {
        if (sink_ != nullptr) [[unlikely]]
            sink_->ExitCall(iface_, method_, result_);
    }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

    void SetResult(HRESULT result) noexcept { result_ = result; }

private:
    void Open(SessionState& session) noexcept {
        sink_ = session.traceSink.load(std::memory_order_acquire);
        if (sink_ != nullptr)
            sink_->EnterCall(iface_, method_);
    }

    const InterfaceInfo& iface_;
    const char* method_;
    CallTraceSink* sink_ = nullptr;
    HRESULT result_ = S_OK;
};

}  // namespace norvanesa::driver
