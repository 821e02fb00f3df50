/*
 * Maps VXI-11 link calls onto one instrument session. A write runs inline when the link is idle
 * and no delay fault is planned; otherwise it is queued and run in order by an executor thread,
 * started the first time it is needed. mutex_ and changed_ guard the queue, the executing flag and
 * the submitted/completed counters, and every wait also ends on abort or shutdown. Each public
 * operation holds an Operation marker, so Abort only affects a call in progress. Reads pull
 * session output in pieces and keep the bytes past a termination character in unread_ for the next
 * read.
 */
#include "simulator/vxi11_link.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace norvanesa::sim {

namespace vxi11 = oncrpc::vxi11;

namespace {

// device_write data queued behind a held-back message, at most; more waits for room.
constexpr std::size_t kQueueLimit = 4u << 20;
// A read takes the session's output in pieces of this size, growing the reply as it goes,
// so the reply's memory follows the data rather than the client's request size.
constexpr std::size_t kReadPiece = 1u << 20;

std::chrono::steady_clock::time_point After(std::uint32_t ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace

// Marks an operation in progress: device_abort ends it (and only it).
class Vxi11Link::Operation {
public:
    explicit Operation(Vxi11Link& link) : link_(link) {
        // Each operation starts unaborted, so an abort aimed at an earlier call cannot end this
        // one.
        link_.aborted_ = link_.shutDown_.load();  // a link shut down stays aborted
        link_.inOperation_ = true;
    }
    ~Operation() {
        link_.inOperation_ = false;
        link_.aborted_ = link_.shutDown_.load();
    }

private:
    Vxi11Link& link_;
};

Vxi11Link::Vxi11Link(std::int32_t lid, std::string device, Instrument& instrument,
                     Vxi11DeviceLock& lock)
    : lid_(lid),
      device_(std::move(device)),
      instrument_(instrument),
      lock_(lock),
      session_(instrument, ResponseDelivery::OnRead) {}

Vxi11Link::~Vxi11Link() {
    Shutdown();
}

void Vxi11Link::Shutdown() {
    // exchange lets shutdown run only once, so the destructor returns here after an explicit
    // Shutdown.
    if (shutDown_.exchange(true))
        return;
    aborted_ = true;
    // Wakes this link if it is blocked in the device lock, so it sees aborted_ and gives up.
    lock_.Wake();
    session_.SetServiceRequestHandler(nullptr);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        queuedBytes_ = 0;
    }
    changed_.notify_all();
    // A message held back by a delay is abandoned, so the executor ends now.
    session_.DeviceClear();
    // The join comes after stopping_ is set and the session is cleared. The executor therefore
    // either returns at its next check or finishes the write it is in.
    if (executor_.joinable())
        executor_.join();
    // The lock is given up last, once no message of this link can still be executing.
    lock_.ReleaseIfHeld(lid_);
}

bool Vxi11Link::DelayPlanned() const {
    // With a delay fault planned, Write takes the queued path. That path answers by its deadline
    // instead of blocking for the whole delay.
    const FaultPlan plan = instrument_.faults();
    return std::any_of(plan.faults.begin(), plan.faults.end(),
                       [](const FaultPlan::Fault& f) { return f.kind == FaultPlan::Kind::Delay; });
}

template <class Ready>
bool Vxi11Link::WaitUntil(std::unique_lock<std::mutex>& lock, TimePoint deadline, Ready ready) {
    changed_.wait_until(lock, deadline, [&] { return ready() || aborted_.load() || stopping_; });
    // Returns the condition itself, so a wake caused by abort, shutdown or the deadline reports
    // false unless the condition also holds.
    return ready();
}

void Vxi11Link::Abort() {
    // An abort outside an operation does nothing, so it cannot leak into a later call.
    if (!inOperation_.load())
        return;
    aborted_ = true;
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
    lock_.Wake();
}

std::int32_t Vxi11Link::CheckLock(std::int32_t flags, std::uint32_t lockTimeoutMs) {
    Operation operation(*this);
    return lock_.Access(lid_, (flags & vxi11::kFlagWaitLock) != 0, lockTimeoutMs, aborted_);
}

std::int32_t Vxi11Link::Lock(std::int32_t flags, std::uint32_t lockTimeoutMs) {
    Operation operation(*this);
    const std::int32_t error =
        lock_.Acquire(lid_, (flags & vxi11::kFlagWaitLock) != 0, lockTimeoutMs, aborted_);
    // A refusal caused by an abort is reported as an abort, not as the lock being held by another
    // link.
    return error != vxi11::kNoError && aborted_.load() ? vxi11::kAbort : error;
}

void Vxi11Link::ExecutorLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // stopping_ is tested before the queue, so after shutdown no further queued message runs.
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        Pending next = std::move(queue_.front());
        queue_.pop_front();
        // queuedBytes_ counts only waiting bytes, so a message being executed no longer holds back
        // writers.
        queuedBytes_ -= next.data.size();
        executing_ = true;
        // The session write runs without mutex_, so other writers, Abort and Clear can go ahead
        // while it executes.
        lock.unlock();
        session_.Write(
            std::string_view(reinterpret_cast<const char*>(next.data.data()), next.data.size()),
            next.end);
        lock.lock();
        executing_ = false;
        // completed_ rises by one per message; each writer compares it with the ticket it got on
        // submission.
        ++completed_;
        changed_.notify_all();
    }
}

std::int32_t Vxi11Link::Write(std::span<const std::uint8_t> data, bool end,
                              std::uint32_t ioTimeoutMs) {
    Operation operation(*this);
    const auto deadline = After(ioTimeoutMs);
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    std::unique_lock lock(mutex_);
    if (Idle() && !DelayPlanned()) {
        executing_ = true;
        lock.unlock();
        session_.Write(bytes, end);
        lock.lock();
        executing_ = false;
        changed_.notify_all();
        return vxi11::kNoError;
    }
    // The limit is checked against bytes already queued, not this message's size. A write larger
    // than 4 MiB is therefore still accepted once the queue falls below the limit.
    if (!WaitUntil(lock, deadline, [&] { return queuedBytes_ < kQueueLimit; }))
        return aborted_.load() ? vxi11::kAbort : vxi11::kIoTimeout;
    queue_.push_back(Pending{{}, end});
    oncrpc::Append(queue_.back().data, data);
    queuedBytes_ += data.size();
    // Tickets are numbered in queue order, so completed_ reaching the ticket means this message
    // and all earlier ones have run.
    const std::uint64_t ticket = ++submitted_;
    if (!executor_.joinable())
        executor_ = std::thread([this] { ExecutorLoop(); });
    changed_.notify_all();
    // The bytes are accepted either way; wait for them to execute within the I/O timeout so
    // that an ordinary message is done when the call answers, as on the inline path.
    WaitUntil(lock, deadline, [&] { return completed_ >= ticket; });
    return vxi11::kNoError;
}

std::int32_t Vxi11Link::Trigger(std::uint32_t ioTimeoutMs) {
    Operation operation(*this);
    std::unique_lock lock(mutex_);
    // A trigger waits until no write is queued or executing, so it acts after every earlier
    // message.
    if (!WaitUntil(lock, After(ioTimeoutMs), [&] { return Idle(); }))
        return aborted_.load() ? vxi11::kAbort : vxi11::kIoTimeout;
    lock.unlock();
    session_.Trigger();
    return vxi11::kNoError;
}

std::int32_t Vxi11Link::Clear() {
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        queuedBytes_ = 0;
        // Raising completed_ to submitted_ releases writers still waiting on tickets of discarded
        // messages.
        completed_ = submitted_;
        unread_.clear();
        unreadOffset_ = 0;
        unreadEnd_ = false;
    }
    changed_.notify_all();
    session_.DeviceClear();
    return vxi11::kNoError;
}

void Vxi11Link::EnableServiceRequests(bool enable, std::span<const std::uint8_t> handle,
                                      std::shared_ptr<Vxi11InterruptSlot> slot) {
    if (!enable || !slot) {
        session_.SetServiceRequestHandler(nullptr);
        return;
    }
    // The handle is copied into the handler, so it outlives the caller's span; the status byte is
    // ignored.
    session_.SetServiceRequestHandler(
        [slot = std::move(slot), handle = std::vector<std::uint8_t>(handle.begin(), handle.end())](
            std::uint8_t) { slot->SendServiceRequest(handle); });
}

std::int32_t Vxi11Link::Read(const vxi11::DeviceReadParms& parms, oncrpc::Bytes& out) {
    const std::size_t at = out.size();
    // Room for the reply head is reserved first and filled in once the data length is known, so
    // data is read straight into place.
    out.resize(at + 12);  // error, reason, data length
    std::int32_t reason = 0;
    const std::int32_t error = ReadData(parms, out, at + 12, reason);
    if (error != vxi11::kNoError) {
        out.resize(at + 12);
        reason = 0;
    }
    const std::size_t length = out.size() - at - 12;
    oncrpc::XdrWriter::Store(out.data() + at, static_cast<std::uint32_t>(error));
    oncrpc::XdrWriter::Store(out.data() + at + 4, static_cast<std::uint32_t>(reason));
    oncrpc::XdrWriter::Store(out.data() + at + 8, static_cast<std::uint32_t>(length));
    // XDR opaque data is padded to four bytes: a length of 5 adds 3 zero bytes, and a length of 8
    // adds none.
    out.resize(out.size() + ((4 - length % 4) % 4), 0);
    return error;
}

std::int32_t Vxi11Link::ReadData(const vxi11::DeviceReadParms& parms, oncrpc::Bytes& out,
                                 std::size_t at, std::int32_t& reason) {
    Operation operation(*this);
    const auto deadline = After(parms.ioTimeout);
    {
        std::unique_lock lock(mutex_);
        // A read waits for queued and executing writes, so it sees the output of every message
        // written before it.
        if (!WaitUntil(lock, deadline, [&] { return Idle(); }))
            return aborted_.load() ? vxi11::kAbort : vxi11::kIoTimeout;
    }
    const std::size_t want = parms.requestSize;
    out.reserve(at + std::min(want, kReadPiece) + 4);
    bool end = false;
    bool unterminated = false;
    // First what an earlier read left, then the session's output.
    if (unreadOffset_ < unread_.size()) {
        // For example, with 10 leftover bytes and a request for 4, four are returned and
        // unreadOffset_ moves to 4.
        const std::size_t n = std::min(want, unread_.size() - unreadOffset_);
        oncrpc::Append(out, std::span<const std::uint8_t>(unread_).subspan(unreadOffset_, n));
        unreadOffset_ += n;
        if (unreadOffset_ == unread_.size()) {
            end = unreadEnd_;
            unread_.clear();
            unreadOffset_ = 0;
            unreadEnd_ = false;
        }
    }
    // The session is read only once the leftover is used up; otherwise this read returns leftover
    // bytes alone.
    const bool fromSession = unread_.empty();
    while (fromSession && !end && out.size() - at < want) {
        const std::size_t piece = std::min(want - (out.size() - at), kReadPiece);
        const std::size_t before = out.size();
        out.resize(before + piece);
        const Session::ReadResult r =
            session_.Read(reinterpret_cast<char*>(out.data() + before), piece);
        out.resize(before + r.count);
        end = r.end;
        unterminated = r.unterminated;
        // A short piece means the session has no more output now, so the loop stops rather than
        // asking again.
        if (r.count < piece)
            break;
    }
    std::size_t got = out.size() - at;
    if (got == 0 && want > 0) {
        if (unterminated)
            return vxi11::kIoTimeout;  // nothing was asked: -420 is queued, nothing will come
        // A query whose response never comes: the read times out like a real one.
        std::unique_lock lock(mutex_);
        // The predicate is never true, so this sleeps until the deadline unless an abort or
        // shutdown ends it early.
        WaitUntil(lock, deadline, [] { return false; });
        return aborted_.load() ? vxi11::kAbort : vxi11::kIoTimeout;
    }
    const bool termCharSet = (parms.flags & vxi11::kFlagTermCharSet) != 0;
    if (termCharSet && got > 0) {
        const auto* begin = out.data() + at;
        const auto* hit = static_cast<const std::uint8_t*>(std::memchr(begin, parms.termChar, got));
        // A termination character in the last position needs no split. For example, with 10 bytes
        // read and the character at index 3, keep is 4 and the last 6 bytes go ahead of any older
        // leftover.
        if (hit != nullptr && hit != begin + got - 1) {
            // Bytes past the termination character stay for the next read.
            const std::size_t keep = static_cast<std::size_t>(hit - begin) + 1;
            oncrpc::Bytes rest;
            oncrpc::Append(rest, std::span<const std::uint8_t>(out).subspan(at + keep));
            oncrpc::Append(rest, std::span<const std::uint8_t>(unread_).subspan(unreadOffset_));
            unread_ = std::move(rest);
            unreadOffset_ = 0;
            if (fromSession)
                unreadEnd_ = end;  // else the rest still ends where the unread bytes ended
            // END belongs to the last byte, which now sits in unread_, so this read does not
            // report it.
            end = false;
            out.resize(at + keep);
            got = keep;
        }
    }
    reason = 0;
    if (end)
        reason |= vxi11::kReasonEnd;
    // Reason bits combine: a read that fills the request exactly and ends on the termination
    // character reports both.
    if (got == want)
        reason |= vxi11::kReasonRequestCount;
    if (termCharSet && got > 0 && out[at + got - 1] == parms.termChar)
        reason |= vxi11::kReasonTermChar;
    return vxi11::kNoError;
}

}  // namespace norvanesa::sim
