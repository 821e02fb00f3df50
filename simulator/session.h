// Session: one client's connection to the shared Instrument. This is the seam every
// transport server builds on (raw socket here; HiSLIP, VXI-11 and USBTMC servers use the
// same class unchanged). A transport owns one Session per client link and maps its protocol
// onto these calls:
//
//   Write(bytes, end)    program message bytes as they arrive; `end` = the transport's END
//                        (HiSLIP DataEnd, VXI-11 end flag, USBTMC EOM). A line feed also ends
//                        a message, so END-less transports (raw socket) need nothing more.
//                        Each complete message executes before Write returns.
//   Read(buf, cap)       response bytes, with `end` set on the last byte of a response
//                        message (HiSLIP DataEnd, VXI-11 END reason, USBTMC EOM).
//   TakeOutput()         every pending response byte at once (stream transports).
//   TakeResponse()       the next whole response message at once (END transports that send
//                        each response as soon as it exists, such as HiSLIP).
//   DeviceClear()        clears this client's input and output and cancels an injected
//                        delay (HiSLIP AsyncDeviceClear, VXI-11 device_clear, USBTMC
//                        INITIATE_CLEAR).
//   BeginDeviceClear() / EndDeviceClear()
//                        the same in two steps, for a clear that spans a transaction
//                        (HiSLIP: AsyncDeviceClear ... DeviceClearComplete): between them
//                        no reply delay holds a message up, whenever it started.
//   ReadStatusByte()     serial poll: status byte with RQS in bit 6, which the poll clears
//                        (HiSLIP AsyncStatusQuery, VXI-11 device_readstb, USB488
//                        READ_STATUS_BYTE).
//   Trigger()            group execute trigger, same as "*TRG".
//   ControlRemote(mode)  the VISA viGpibControlREN modes 0-6 (HiSLIP AsyncRemoteLocal-
//                        Control, VXI-11 device_remote/device_local, USB488 REN_CONTROL,
//                        GO_TO_LOCAL, LOCAL_LOCKOUT); remote_state() tells the result.
//   SetServiceRequestHandler(fn)
//                        fn(statusByte) runs when this client's status summary under *SRE
//                        becomes true (HiSLIP AsyncServiceRequest, VXI-11 device_intr_srq,
//                        USB488 interrupt 0x81). It runs on whichever thread changed the
//                        status, with no lock of the session or instrument held; it may call
//                        ReadStatusByte but must not destroy the session.
//   SetResponseSink(fn) stream transports: fn(bytes) receives each response as soon as it is
//                        complete, inside Write, so a client that pipelines many queries
//                        never makes the session hold all their responses at once.
//   disconnect_requested()
//                        true once the "drop" fault has used up its byte budget: the
//                        transport closes the connection after sending what it got.
//
// Response delivery: with ResponseDelivery::OnRead (the IEEE 488.2 model of HiSLIP, VXI-11
// and USBTMC) a response waits until it is read; a new message arriving while a response is
// unread discards it and queues -410 "Query INTERRUPTED", and a Read when nothing was asked
// queues -420 "Query UNTERMINATED". ResponseDelivery::Stream (raw socket) hands every
// response to the transport as soon as it exists, so pipelined queries are answered in order.
//
// Thread-safety: Write and DeviceClear may come from different threads (HiSLIP's two
// channels); ReadStatusByte, remote control and the handler may be used from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/instrument.h"
#include "simulator/message_framer.h"

namespace norvanesa::sim {

enum class ResponseDelivery { OnRead, Stream };

/// VISA viGpibControlREN modes, same numbers.
enum class RemoteControl {
    DeassertRen = 0,
    AssertRen = 1,
    DeassertRenGoToLocal = 2,
    AssertRenAddress = 3,
    AssertRenLocalLockout = 4,
    AssertRenAddressLocalLockout = 5,
    GoToLocal = 6,
};

/// IEEE 488.1 remote/local states.
enum class RemoteState { Local, Remote, LocalWithLockout, RemoteWithLockout };

class Session : private InstrumentObserver {
public:
    using ServiceRequestHandler = std::function<void(std::uint8_t statusByte)>;
    /// Called with each complete program message received ('<') and each response queued
    /// ('>'), for verbose logs.
    using TraceHandler = std::function<void(char direction, std::string_view bytes)>;

    struct ReadResult {
        std::size_t count = 0;
        bool end = false;           ///< the last byte returned ends a response message
        bool unterminated = false;  ///< nothing was asked: -420 was queued
    };

    explicit Session(Instrument& instrument, ResponseDelivery delivery = ResponseDelivery::OnRead);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::uint64_t id() const { return id_; }
    Instrument& instrument() { return instrument_; }

    void Write(std::string_view bytes, bool end);
    ReadResult Read(char* buffer, std::size_t capacity);
    std::string TakeOutput();
    /// The next queued response message whole (from where reading stopped), without
    /// copying it; empty when none is queued. Subject to the drop budget like Read.
    std::string TakeResponse();
    bool HasOutput() const;

    void DeviceClear();
    /// Ends any injected reply delay now and each one that starts before EndDeviceClear.
    /// Does not wait for a message in progress.
    void BeginDeviceClear();
    /// Clears input and output; waits for a message in progress to finish.
    void EndDeviceClear();
    std::uint8_t ReadStatusByte();
    void Trigger();
    void ControlRemote(RemoteControl control);
    RemoteState remote_state() const;

    void SetServiceRequestHandler(ServiceRequestHandler handler);
    void SetTraceHandler(TraceHandler handler);
    /// Stream delivery only: hands every complete response to `sink` at once instead of
    /// queueing it for TakeOutput. Set before the first Write.
    void SetResponseSink(std::function<void(std::string_view bytes)> sink);
    bool disconnect_requested() const { return disconnect_.load(); }

private:
    void OnStatusChanged(const StatusSnapshot& snapshot) override;
    void ExecuteMessage(std::string_view message);
    /// Re-evaluates the service request with the latest snapshot (outMutex_ held); true
    /// when a request was raised.
    bool EvaluateLocked(std::uint8_t& statusByte);
    void RaiseIfNeeded(bool raise, std::uint8_t statusByte);
    /// Applies the drop budget to `n` bytes about to be delivered; returns how many may go.
    std::size_t BudgetLocked(std::size_t n);

    Instrument& instrument_;
    const ResponseDelivery delivery_;
    const std::uint64_t id_;

    std::mutex ioMutex_;  // serialises message processing of this client
    MessageFramer framer_;
    std::vector<FramedMessage> messages_;

    mutable std::mutex outMutex_;  // leaf lock: output, status bookkeeping, handlers
    std::deque<std::string> output_;
    std::size_t headOffset_ = 0;
    std::uint64_t delivered_ = 0;
    bool queryOutstanding_ = false;
    StatusSnapshot last_;
    bool summaryHigh_ = false;
    bool requestPending_ = false;  // RQS
    ServiceRequestHandler srqHandler_;
    TraceHandler traceHandler_;
    std::function<void(std::string_view)> sink_;
    bool renAsserted_ = true;
    RemoteState remote_ = RemoteState::Local;

    std::mutex clearMutex_;
    std::condition_variable clearSignal_;
    std::uint64_t clearCount_ = 0;
    bool clearHeld_ = false;  // between BeginDeviceClear and EndDeviceClear
    std::atomic<bool> disconnect_{false};
};

}  // namespace norvanesa::sim
