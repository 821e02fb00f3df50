/*
 * Connects one client link to the shared Instrument. Write splits incoming bytes into program
 * messages and executes each one, and the responses wait in output_ until Read, TakeOutput or
 * TakeResponse drains them, each capped by the drop byte budget. Status snapshots arrive with each
 * execution result and through OnStatusChanged; every change re-evaluates the service-request
 * summary under outMutex_, and the handler is called only after that lock is released. ioMutex_
 * keeps message processing in order and makes EndDeviceClear wait for it. clearMutex_ with
 * clearSignal_ lets a device clear cut short an injected reply delay.
 */
#include "simulator/session.h"

#include <algorithm>
#include <cstring>

#include "simulator/scpi_error.h"
#include "simulator/status_system.h"

namespace norvanesa::sim {

namespace {
// Session ids start at 1. fetch_add is atomic, so sessions created on different threads never get
// the same id.
std::atomic<std::uint64_t> nextSessionId{1};
}

Session::Session(Instrument& instrument, ResponseDelivery delivery)
    : instrument_(instrument), delivery_(delivery), id_(nextSessionId.fetch_add(1)) {
    // The snapshot is taken before subscribing. A later notification replaces it only if its
    // generation is not older.
    last_ = instrument_.Status();
    instrument_.Subscribe(this);
}

Session::~Session() {
    // Unsubscribing here stops the instrument from calling OnStatusChanged on a destroyed session.
    instrument_.Unsubscribe(this);
}

void Session::SetServiceRequestHandler(ServiceRequestHandler handler) {
    std::lock_guard lock(outMutex_);
    srqHandler_ = std::move(handler);
}

void Session::SetTraceHandler(TraceHandler handler) {
    std::lock_guard lock(outMutex_);
    traceHandler_ = std::move(handler);
}

void Session::SetResponseSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(outMutex_);
    sink_ = std::move(sink);
}

void Session::Write(std::string_view bytes, bool end) {
    // The lock is held for the whole batch, so messages from one Write execute in order and
    // EndDeviceClear cannot reset the framer halfway through.
    std::lock_guard io(ioMutex_);
    messages_.clear();
    framer_.Append(bytes, end, messages_);
    for (auto& message : messages_) {
        if (message.overrun) {
            // An overrun message is not executed. The error is queued and the remaining messages
            // in the batch still run.
            instrument_.QueueError(err::kInputBufferOverrun);
            continue;
        }
        ExecuteMessage(message.text);
    }
    messages_.clear();
}

void Session::ExecuteMessage(std::string_view message) {
    bool interrupted = false;
    TraceHandler trace;
    {
        std::lock_guard lock(outMutex_);
        trace = traceHandler_;
        // While REN is asserted, an arriving message moves Local to Remote and LocalWithLockout to
        // RemoteWithLockout. Remote states stay as they are.
        if (renAsserted_) {
            if (remote_ == RemoteState::Local)
                remote_ = RemoteState::Remote;
            else if (remote_ == RemoteState::LocalWithLockout)
                remote_ = RemoteState::RemoteWithLockout;
        }
        // queryOutstanding_ is also cleared here. A suppressed query that left no bytes resets
        // silently, with no error, because interrupted is set only when bytes were actually
        // waiting.
        if (delivery_ == ResponseDelivery::OnRead && (!output_.empty() || queryOutstanding_)) {
            // A new message while the previous response is unread: the response is lost.
            interrupted = !output_.empty();  // -410 is queued below, outside the lock
            output_.clear();
            headOffset_ = 0;
            queryOutstanding_ = false;
        }
    }
    if (trace)
        trace('<', message);
    if (interrupted)
        instrument_.QueueError(err::kQueryInterrupted);

    // Tells Execute whether this client still has unread output. It is sampled after any discard
    // above.
    bool outputPending;
    {
        std::lock_guard lock(outMutex_);
        outputPending = !output_.empty();
    }
    std::uint64_t clearsBefore;
    {
        std::lock_guard lock(clearMutex_);
        // Taken before Execute, so a BeginDeviceClear on another thread during execution changes
        // clearCount_ and ends the wait at once. clearHeld_ covers a clear that began earlier and
        // has not yet ended.
        clearsBefore = clearCount_;
    }
    ExecutionResult result = instrument_.Execute(message, outputPending);
    if (result.delay.count() > 0) {
        std::unique_lock lock(clearMutex_);
        // wait_for returns true only when the predicate held, which means a clear. The response is
        // then dropped without being queued or traced; a timeout falls through and delivers it.
        if (clearSignal_.wait_for(lock, result.delay,
                                  [&] { return clearCount_ != clearsBefore || clearHeld_; })) {
            return;  // a device clear abandoned the delayed response
        }
    }
    if (result.response.empty()) {
        std::lock_guard lock(outMutex_);
        // A query answered with nothing marks itself outstanding. A following Read then does not
        // queue -420.
        queryOutstanding_ = result.suppressed;
        return;
    }
    if (trace)
        trace('>', result.response);
    std::uint8_t statusByte = 0;
    bool raise;
    std::function<void(std::string_view)> sink;
    {
        std::lock_guard lock(outMutex_);
        output_.push_back(std::move(result.response));
        // Keeps whichever snapshot is newer, in case OnStatusChanged already stored a later
        // generation from another thread.
        if (result.status.generation >= last_.generation)
            last_ = result.status;
        // The new response sets message-available in the evaluation, which may raise a service
        // request.
        raise = EvaluateLocked(statusByte);
        if (delivery_ == ResponseDelivery::Stream)
            sink = sink_;
    }
    RaiseIfNeeded(raise, statusByte);
    // In stream mode everything queued is drained at once through TakeOutput, so the drop budget
    // still applies and output_ never accumulates.
    if (sink) {
        const std::string out = TakeOutput();
        if (!out.empty())
            sink(out);
    }
}

// With no budget every byte may go. Example: budget 100, delivered_ 90, n 25 gives left = 10; the
// disconnect flag is set and 10 is returned. n equal to left also sets the flag, and once
// delivered_ has reached the budget the result is 0.
std::size_t Session::BudgetLocked(std::size_t n) {
    const auto budget = instrument_.drop_after();
    if (!budget)
        return n;
    const std::uint64_t left = *budget > delivered_ ? *budget - delivered_ : 0;
    if (n >= left) {
        disconnect_.store(true);
        return static_cast<std::size_t>(left);
    }
    return n;
}

Session::ReadResult Session::Read(char* buffer, std::size_t capacity) {
    ReadResult result;
    bool unterminated = false;
    std::uint8_t statusByte = 0;
    bool raise = false;
    {
        std::lock_guard lock(outMutex_);
        if (output_.empty()) {
            // -420 is queued only in OnRead mode with nothing queued and no suppressed query
            // pending. A stream-mode read of an empty queue just returns count 0.
            if (delivery_ == ResponseDelivery::OnRead && !queryOutstanding_)
                unterminated = true;
        } else {
            std::string& head = output_.front();
            // A response larger than capacity is handed out over several calls. Example: 10 bytes
            // with capacity 4 gives reads of 4, 4 and 2, and only the last one has end set. A cut
            // made by the budget leaves headOffset_ short, so end stays false.
            std::size_t n = std::min(capacity, head.size() - headOffset_);
            n = BudgetLocked(n);
            std::memcpy(buffer, head.data() + headOffset_, n);
            headOffset_ += n;
            delivered_ += n;
            result.count = n;
            if (headOffset_ == head.size()) {
                result.end = true;
                output_.pop_front();
                headOffset_ = 0;
                // Removing a whole response may clear message-available. Re-evaluating resets
                // summaryHigh_, so the next response can raise a request again.
                raise = EvaluateLocked(statusByte);
            }
        }
    }
    if (unterminated) {
        instrument_.QueueError(err::kQueryUnterminated);
        result.unterminated = true;
    }
    RaiseIfNeeded(raise, statusByte);
    return result;
}

std::string Session::TakeOutput() {
    std::string out;
    std::uint8_t statusByte = 0;
    bool raise = false;
    {
        std::lock_guard lock(outMutex_);
        if (output_.empty())
            return out;
        // A single unread response is moved out without copying. Otherwise the partly read head
        // and the rest are concatenated.
        if (output_.size() == 1 && headOffset_ == 0) {
            out = std::move(output_.front());
        } else {
            out.assign(output_.front(), headOffset_);
            for (std::size_t i = 1; i < output_.size(); ++i)
                out += output_[i];
        }
        output_.clear();
        headOffset_ = 0;
        // output_ is already cleared, so bytes beyond the budget are discarded rather than kept
        // for later.
        const std::size_t n = BudgetLocked(out.size());
        out.resize(n);
        delivered_ += n;
        raise = EvaluateLocked(statusByte);
    }
    RaiseIfNeeded(raise, statusByte);
    return out;
}

std::string Session::TakeResponse() {
    std::string out;
    std::uint8_t statusByte = 0;
    bool raise = false;
    {
        std::lock_guard lock(outMutex_);
        if (output_.empty())
            return out;
        // Only the next message is taken, starting where Read stopped. Bytes beyond the budget are
        // discarded here as well.
        if (headOffset_ == 0)
            out = std::move(output_.front());
        else
            out.assign(output_.front(), headOffset_);
        output_.pop_front();
        headOffset_ = 0;
        const std::size_t n = BudgetLocked(out.size());
        out.resize(n);
        delivered_ += n;
        raise = EvaluateLocked(statusByte);
    }
    RaiseIfNeeded(raise, statusByte);
    return out;
}

bool Session::HasOutput() const {
    std::lock_guard lock(outMutex_);
    return !output_.empty();
}

void Session::DeviceClear() {
    BeginDeviceClear();
    EndDeviceClear();
}

// Does not take ioMutex_, so it can run on another thread while Write is executing. The notify
// wakes any ExecuteMessage sleeping in its reply delay.
void Session::BeginDeviceClear() {
    {
        std::lock_guard lock(clearMutex_);
        ++clearCount_;
        clearHeld_ = true;
    }
    clearSignal_.notify_all();
}

void Session::EndDeviceClear() {
    {
        std::lock_guard lock(clearMutex_);
        clearHeld_ = false;
    }
    // Waits for a running Write to finish before resetting the framer and output, so a message in
    // progress is not cleared underneath itself.
    std::lock_guard io(ioMutex_);
    framer_.Reset();
    std::uint8_t statusByte = 0;
    bool raise;
    {
        std::lock_guard lock(outMutex_);
        output_.clear();
        headOffset_ = 0;
        queryOutstanding_ = false;
        // Dropping queued output may clear message-available, so the summary is re-evaluated.
        raise = EvaluateLocked(statusByte);
    }
    RaiseIfNeeded(raise, statusByte);
}

bool Session::EvaluateLocked(std::uint8_t& statusByte) {
    std::uint8_t value = last_.summaryBits;
    if (!output_.empty())
        value |= stb::kMessageAvailable;
    // A request is raised only on the false-to-true edge of the enabled summary. Example: with
    // message-available enabled, the first queued response raises one; a second response queued
    // while the first is unread does not. requestPending_ stays set until a serial poll.
    const bool high = (value & last_.requestEnable & ~stb::kRequestService) != 0;
    const bool raise = high && !summaryHigh_;
    summaryHigh_ = high;
    if (raise)
        requestPending_ = true;
    statusByte = static_cast<std::uint8_t>(value | (requestPending_ ? stb::kRequestService : 0));
    return raise;
}

void Session::RaiseIfNeeded(bool raise, std::uint8_t statusByte) {
    if (!raise)
        return;
    ServiceRequestHandler handler;
    {
        std::lock_guard lock(outMutex_);
        // The handler is copied under the lock and called without it, so it may call
        // ReadStatusByte, which takes outMutex_.
        handler = srqHandler_;
    }
    if (handler)
        handler(statusByte);
}

void Session::OnStatusChanged(const StatusSnapshot& snapshot) {
    std::uint8_t statusByte = 0;
    bool raise;
    {
        std::lock_guard lock(outMutex_);
        // A late notification carrying an older generation is ignored.
        if (snapshot.generation < last_.generation)
            return;
        last_ = snapshot;
        raise = EvaluateLocked(statusByte);
    }
    RaiseIfNeeded(raise, statusByte);
}

std::uint8_t Session::ReadStatusByte() {
    // Fetched before outMutex_ is taken. RQS is cleared only after statusByte is built, so the
    // poll itself still reports a request that was pending.
    const StatusSnapshot snapshot = instrument_.Status();
    std::uint8_t statusByte = 0;
    bool raise;
    {
        std::lock_guard lock(outMutex_);
        if (snapshot.generation >= last_.generation)
            last_ = snapshot;
        raise = EvaluateLocked(statusByte);
        requestPending_ = false;  // the poll clears RQS
    }
    // A request raised by this very evaluation is reported by the poll itself.
    (void)raise;
    return statusByte;
}

void Session::Trigger() {
    // The line feed ends the message, so *TRG executes within this call even though end is false.
    Write("*TRG\n", false);
}

void Session::ControlRemote(RemoteControl control) {
    std::lock_guard lock(outMutex_);
    // Lockout is read before any change, so mode 3 keeps an existing lockout.
    const bool lockout =
        remote_ == RemoteState::LocalWithLockout || remote_ == RemoteState::RemoteWithLockout;
    switch (control) {
        case RemoteControl::DeassertRen:
        // Mode 2 acts the same as mode 0: the session returns to Local and any lockout is removed.
        case RemoteControl::DeassertRenGoToLocal:
            renAsserted_ = false;
            remote_ = RemoteState::Local;
            break;
        case RemoteControl::AssertRen:
            renAsserted_ = true;
            break;
        case RemoteControl::AssertRenAddress:
            renAsserted_ = true;
            remote_ = lockout ? RemoteState::RemoteWithLockout : RemoteState::Remote;
            break;
        case RemoteControl::AssertRenLocalLockout:
            renAsserted_ = true;
            // Lockout is added to whichever state is current. Lockout states stay unchanged.
            if (remote_ == RemoteState::Local)
                remote_ = RemoteState::LocalWithLockout;
            else if (remote_ == RemoteState::Remote)
                remote_ = RemoteState::RemoteWithLockout;
            break;
        case RemoteControl::AssertRenAddressLocalLockout:
            renAsserted_ = true;
            remote_ = RemoteState::RemoteWithLockout;
            break;
        case RemoteControl::GoToLocal:
            // Go-to-local keeps lockout and leaves renAsserted_ as it was.
            if (remote_ == RemoteState::Remote)
                remote_ = RemoteState::Local;
            else if (remote_ == RemoteState::RemoteWithLockout)
                remote_ = RemoteState::LocalWithLockout;
            break;
    }
}

RemoteState Session::remote_state() const {
    std::lock_guard lock(outMutex_);
    return remote_;
}

}  // namespace norvanesa::sim
