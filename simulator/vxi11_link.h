// Vxi11Link: one VXI-11 link (create_link .. destroy_link), a client Session on one instN
// device, and the operations of the core channel on it. Every operation returns a VXI-11
// error code (0 = no error).
//
// Execution: a program message executes before device_write answers, as long as it takes
// no longer than the call's io_timeout. A message the instrument holds back (an injected
// delay) runs on the link's own executor thread instead, so device_write still answers
// once the bytes are accepted, device_read waits for the response within its own io_timeout,
// and device_clear or device_abort end the wait. Messages of one link always execute in
// the order they were written.
//
// Threads: the operations are called by the core channel's thread, one at a time; Abort by
// the abort channel's thread at any time; the service-request handler runs on whatever
// thread changes the instrument's status.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/oncrpc/vxi11_messages.h"
#include "platform/oncrpc/xdr.h"
#include "simulator/session.h"
#include "simulator/vxi11_device_lock.h"
#include "simulator/vxi11_interrupt_channel.h"

namespace norvanesa::sim {

class Vxi11Link {
public:
    Vxi11Link(std::int32_t lid, std::string device, Instrument& instrument, Vxi11DeviceLock& lock);
    ~Vxi11Link();
    Vxi11Link(const Vxi11Link&) = delete;
    Vxi11Link& operator=(const Vxi11Link&) = delete;

    std::int32_t lid() const { return lid_; }
    const std::string& device() const { return device_; }
    Session& session() { return session_; }

    /// The device lock check every I/O operation makes first: 0, or 11 after the wait the
    /// waitlock flag allows.
    std::int32_t CheckLock(std::int32_t flags, std::uint32_t lockTimeoutMs);

    std::int32_t Write(std::span<const std::uint8_t> data, bool end, std::uint32_t ioTimeoutMs);
    /// Appends a Device_ReadResp (error, reason, data) to `out`, reading the data straight
    /// into it. Returns the error code it wrote.
    std::int32_t Read(const oncrpc::vxi11::DeviceReadParms& parms, oncrpc::Bytes& out);
    std::int32_t Trigger(std::uint32_t ioTimeoutMs);
    std::int32_t Clear();
    std::uint8_t ReadStatusByte() { return session_.ReadStatusByte(); }
    void Remote() { session_.ControlRemote(RemoteControl::AssertRenAddress); }
    void Local() { session_.ControlRemote(RemoteControl::GoToLocal); }
    std::int32_t Lock(std::int32_t flags, std::uint32_t lockTimeoutMs);
    std::int32_t Unlock() { return lock_.Release(lid_); }

    /// Service requests of this link go out as device_intr_srq(handle) over `slot` (when it
    /// holds a channel at that moment); `enable` false stops them.
    void EnableServiceRequests(bool enable, std::span<const std::uint8_t> handle,
                               std::shared_ptr<Vxi11InterruptSlot> slot);

    /// device_abort: the operation in progress (a read or a wait) ends with error 23.
    /// Does nothing when no operation is in progress.
    void Abort();

    /// Ends every wait of the link for good (later operations do not wait), stops the
    /// executor, drops the service-request handler and lets go of the device lock. May be
    /// called from any thread while an operation runs. Idempotent; the destructor calls it.
    void Shutdown();

private:
    class Operation;  // marks an operation in progress, for Abort
    struct Pending {
        oncrpc::Bytes data;
        bool end = false;
    };
    using TimePoint = std::chrono::steady_clock::time_point;

    bool Idle() const { return queue_.empty() && !executing_; }
    bool DelayPlanned() const;
    // Waits until `ready` or abort or the deadline; true when `ready`.
    template <class Ready>
    bool WaitUntil(std::unique_lock<std::mutex>& lock, TimePoint deadline, Ready ready);
    void ExecutorLoop();
    std::int32_t ReadData(const oncrpc::vxi11::DeviceReadParms& parms, oncrpc::Bytes& out,
                          std::size_t at, std::int32_t& reason);

    const std::int32_t lid_;
    const std::string device_;
    Instrument& instrument_;
    Vxi11DeviceLock& lock_;
    Session session_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Pending> queue_;
    std::size_t queuedBytes_ = 0;
    bool executing_ = false;
    bool stopping_ = false;
    std::uint64_t submitted_ = 0;
    std::uint64_t completed_ = 0;
    std::thread executor_;

    // Response bytes taken from the session but not yet read (a read that stopped at the
    // termination character leaves the rest here), and whether they end with END.
    oncrpc::Bytes unread_;
    std::size_t unreadOffset_ = 0;
    bool unreadEnd_ = false;

    std::atomic<bool> inOperation_{false};
    std::atomic<bool> aborted_{false};
    std::atomic<bool> shutDown_{false};
};

}  // namespace norvanesa::sim
