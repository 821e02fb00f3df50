/*
 * Holds the state of each named scripted instrument, and gives each session a transport that reads
 * and changes that state. ScriptedInstrument keeps the read queue, answers, pending failures,
 * status byte and logs under mutex_, and the service-request sinks under a separate sinkMutex_.
 * ScriptedTransport keeps only its own position in the reply being read. A write completes a
 * message and may queue an answer, and reads then consume the queue. ScriptedInstruments maps
 * names to instruments, and EnableScriptedTransport registers the prefix whose opener looks the
 * name up there.
 */
#include "platform/visa/scripted/scripted_instrument.h"

#include <algorithm>
#include <cstring>

namespace norvanesa::visa {

namespace {

// Strips at most one trailing line feed, so "*IDN?" and "*IDN?\n" share one key; for "*IDN?\r\n"
// the key keeps the "\r".
std::string CommandKey(std::string_view command) {
    if (!command.empty() && command.back() == '\n') {
        command.remove_suffix(1);
    }
    return std::string(command);
}

}  // namespace

// ---- ScriptedInstrument -------------------------------------------------------------

void ScriptedInstrument::QueueReply(std::string_view bytes, bool end) {
    std::lock_guard lock(mutex_);
    // With end false, Read does not stop at the end of this entry but goes on into the next queued
    // entry within the same call.
    queue_.push_back({ReadEntry::Kind::Reply, std::string(bytes), end, {}});
}

void ScriptedInstrument::QueueReadTimeout() {
    std::lock_guard lock(mutex_);
    queue_.push_back({ReadEntry::Kind::Timeout, {}, true, {}});
}

void ScriptedInstrument::QueueReadFailure(HRESULT code, std::string_view description) {
    std::lock_guard lock(mutex_);
    queue_.push_back({ReadEntry::Kind::Failure, {}, true, Status(code, std::string(description))});
}

void ScriptedInstrument::SetAnswer(std::string_view command, std::string_view reply) {
    std::lock_guard lock(mutex_);
    if (reply.empty()) {
        // An empty reply cannot be set as an answer; an empty END reply can still be queued with
        // QueueReply("").
        answers_.erase(CommandKey(command));
    } else {
        answers_[CommandKey(command)] = std::string(reply);
    }
}

void ScriptedInstrument::FailNext(ScriptedOperation operation, HRESULT code,
                                  std::string_view description) {
    std::lock_guard lock(mutex_);
    // Only one failure is pending per kind of operation; a second FailNext for the same kind
    // replaces the first.
    failures_[operation] = Status(code, std::string(description));
}

void ScriptedInstrument::SetStatusByte(std::uint8_t statusByte) {
    std::lock_guard lock(mutex_);
    statusByte_ = statusByte;
}

void ScriptedInstrument::RaiseServiceRequest(std::uint8_t statusByte) {
    // SetStatusByte takes and releases mutex_ before sinkMutex_ is taken, so the two locks are not
    // held together here. A sink may therefore poll the status byte, which needs only mutex_.
    SetStatusByte(statusByte);
    std::lock_guard sinks(sinkMutex_);
    for (ServiceRequestSink* sink : sinks_) {
        sink->OnServiceRequest();
    }
}

void ScriptedInstrument::SetRemoteControlSupported(bool supported) {
    std::lock_guard lock(mutex_);
    remoteControlSupported_ = supported;
}

std::vector<ScriptedWrite> ScriptedInstrument::Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<std::string> ScriptedInstrument::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<ScriptedEvent> ScriptedInstrument::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

int ScriptedInstrument::OpenSessions() const {
    std::lock_guard lock(mutex_);
    return openSessions_;
}

int ScriptedInstrument::ServiceRequestListeners() const {
    // Counts sessions whose sink is registered, not all open sessions.
    std::lock_guard lock(sinkMutex_);
    return static_cast<int>(sinks_.size());
}

// openSessions_, sinks_ and each session's partly read reply are kept; a session in the middle of
// a reply goes on delivering its rest.
void ScriptedInstrument::Reset() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    answers_.clear();
    failures_.clear();
    statusByte_ = 0;
    remoteControlSupported_ = true;
    log_.clear();
    writes_.clear();
    commands_.clear();
    partial_.clear();
}

// The caller must hold mutex_; every transport operation calls this first, under that lock.
Status ScriptedInstrument::TakeFailure(ScriptedOperation operation) {
    auto it = failures_.find(operation);
    if (it == failures_.end()) {
        return {};
    }
    Status failure = it->second;
    failures_.erase(it);
    return failure;
}

// ---- ScriptedTransport --------------------------------------------------------------

ScriptedTransport::ScriptedTransport(std::shared_ptr<ScriptedInstrument> instrument)
    : instrument_(std::move(instrument)) {
    std::lock_guard lock(instrument_->mutex_);
    ++instrument_->openSessions_;
}

ScriptedTransport::~ScriptedTransport() {
    (void)EnableServiceRequests(nullptr);
    std::lock_guard lock(instrument_->mutex_);
    --instrument_->openSessions_;
}

Status ScriptedTransport::Write(std::span<const std::byte> data, bool end, const Deadline&) {
    ScriptedInstrument& in = *instrument_;
    std::lock_guard lock(in.mutex_);
    // A failed write is neither logged nor recorded, and does not add to the message being
    // assembled.
    if (Status failure = in.TakeFailure(ScriptedOperation::Write); !failure.ok()) {
        return failure;
    }
    std::string bytes(reinterpret_cast<const char*>(data.data()), data.size());
    // partial_ is shared by all sessions, but reply_ belongs to this session; only this session's
    // unread rest is dropped.
    if (in.partial_.empty()) {
        reply_.clear();  // a new message drops the unread rest of the last reply
        replyPos_ = 0;
    }
    in.writes_.push_back({bytes, end});
    in.log_.push_back({ScriptedOperation::Write, bytes, end, 0});
    in.partial_ += bytes;
    // Example: Write("MEAS", false) then Write(":VOLT?\n", false) completes "MEAS:VOLT?\n", looked
    // up as "MEAS:VOLT?".
    if (end || (!in.partial_.empty() && in.partial_.back() == '\n')) {
        std::string command = std::move(in.partial_);
        in.partial_.clear();
        auto answer = in.answers_.find(CommandKey(command));
        if (answer != in.answers_.end()) {
            // The answer goes behind any replies already queued, so earlier queued entries are
            // read first.
            in.queue_.push_back(
                {ScriptedInstrument::ReadEntry::Kind::Reply, answer->second, true, {}});
        }
        in.commands_.push_back(std::move(command));
    }
    return {};
}

Status ScriptedTransport::Read(std::span<std::byte> buffer, const ReadOptions& options,
                               ReadResult& result) {
    ScriptedInstrument& in = *instrument_;
    std::lock_guard lock(in.mutex_);
    result = {};
    std::string delivered;
    // The log entry's END flag is set only when the read ended on the reply's END.
    auto finish = [&](ReadEnd reason) {
        result.reason = reason;
        in.log_.push_back({ScriptedOperation::Read, delivered, reason == ReadEnd::End, 0});
        return Status();
    };
    if (Status failure = in.TakeFailure(ScriptedOperation::Read); !failure.ok()) {
        return failure;
    }
    for (;;) {
        // The current reply is used up, so the next queue entry is taken; this also joins a reply
        // queued with end false to the one after it.
        if (replyPos_ == reply_.size()) {
            if (in.queue_.empty()) {
                // Returns at once without waiting; result.count still holds any bytes already
                // copied from an earlier non-END entry in this call.
                return Status(kErrorTimeout,
                              "The scripted instrument has no reply queued for this read.");
            }
            ScriptedInstrument::ReadEntry entry = std::move(in.queue_.front());
            in.queue_.pop_front();
            if (entry.kind == ScriptedInstrument::ReadEntry::Kind::Timeout) {
                return Status(kErrorTimeout, "The scripted instrument did not reply (timeout).");
            }
            if (entry.kind == ScriptedInstrument::ReadEntry::Kind::Failure) {
                return entry.failure;
            }
            reply_ = std::move(entry.bytes);
            replyPos_ = 0;
            replyEnd_ = entry.end;
            // An empty END reply gives a zero-byte read ending with End.
            if (reply_.empty() && replyEnd_) {
                return finish(ReadEnd::End);
            }
        }
        // Checked before copying, so a zero-size buffer returns Count without consuming any reply
        // bytes.
        if (result.count == buffer.size()) {
            return finish(ReadEnd::Count);
        }
        std::size_t n = std::min(reply_.size() - replyPos_, buffer.size() - result.count);
        bool found = false;
        if (options.termCharEnabled) {
            // The search covers only the n bytes that fit. Example: reply "1.5\n2.0\n" with
            // termChar '\n' and a 16-byte buffer: the hit is at offset 3, so n=4 and "1.5\n" is
            // delivered. The next read delivers "2.0\n" and, with END set, reports End.
            const void* hit = std::memchr(reply_.data() + replyPos_, options.termChar, n);
            if (hit != nullptr) {
                n = static_cast<std::size_t>(static_cast<const char*>(hit) -
                                             (reply_.data() + replyPos_)) +
                    1;
                found = true;
            }
        }
        std::memcpy(buffer.data() + result.count, reply_.data() + replyPos_, n);
        delivered.append(reply_, replyPos_, n);
        replyPos_ += n;
        result.count += n;
        // End takes precedence over TermChar when the term char is the last byte of an END reply.
        bool atEnd = replyPos_ == reply_.size() && replyEnd_;
        if (atEnd) {
            return finish(ReadEnd::End);
        }
        if (found) {
            return finish(ReadEnd::TermChar);
        }
        if (result.count == buffer.size()) {
            return finish(ReadEnd::Count);
        }
    }
}

Status ScriptedTransport::Clear(const Deadline&) {
    ScriptedInstrument& in = *instrument_;
    std::lock_guard lock(in.mutex_);
    if (Status failure = in.TakeFailure(ScriptedOperation::Clear); !failure.ok()) {
        return failure;
    }
    in.log_.push_back({ScriptedOperation::Clear, {}, false, 0});
    // Discards the partly written message, even one begun by another session, and this session's
    // unread reply; queued entries stay.
    in.partial_.clear();
    reply_.clear();
    replyPos_ = 0;
    return {};
}

Status ScriptedTransport::ReadStatusByte(std::uint8_t& statusByte, const Deadline&) {
    ScriptedInstrument& in = *instrument_;
    std::lock_guard lock(in.mutex_);
    if (Status failure = in.TakeFailure(ScriptedOperation::StatusByte); !failure.ok()) {
        return failure;
    }
    statusByte = in.statusByte_;
    // The byte is reported first, then bit 0x40 is cleared: for example, 0x50 is returned and 0x10
    // remains.
    in.statusByte_ = static_cast<std::uint8_t>(in.statusByte_ & ~0x40);
    in.log_.push_back({ScriptedOperation::StatusByte, {}, false, statusByte});
    return {};
}

Status ScriptedTransport::AssertTrigger(const Deadline&) {
    ScriptedInstrument& in = *instrument_;
    std::lock_guard lock(in.mutex_);
    if (Status failure = in.TakeFailure(ScriptedOperation::Trigger); !failure.ok()) {
        return failure;
    }
    in.log_.push_back({ScriptedOperation::Trigger, {}, false, 0});
    return {};
}

Status ScriptedTransport::ControlRemote(RemoteMode mode, const Deadline& deadline) {
    ScriptedInstrument& in = *instrument_;
    std::lock_guard lock(in.mutex_);
    if (Status failure = in.TakeFailure(ScriptedOperation::RemoteControl); !failure.ok()) {
        return failure;
    }
    in.log_.push_back({ScriptedOperation::RemoteControl, {}, false, static_cast<int>(mode)});
    // The request is logged even when unsupported, and the base Transport implementation supplies
    // the result.
    if (!in.remoteControlSupported_) {
        return Transport::ControlRemote(mode, deadline);
    }
    return {};
}

Status ScriptedTransport::EnableServiceRequests(ServiceRequestSink* sink) {
    std::lock_guard lock(instrument_->sinkMutex_);
    // The swap happens under the same lock RaiseServiceRequest holds while calling sinks, so once
    // this returns the old sink is not being called. Passing null only unregisters.
    if (sink_ != nullptr) {
        instrument_->sinks_.erase(sink_);
    }
    sink_ = sink;
    if (sink_ != nullptr) {
        instrument_->sinks_.insert(sink_);
    }
    return {};
}

// ---- ScriptedInstruments ------------------------------------------------------------

ScriptedInstruments& ScriptedInstruments::Global() {
    static ScriptedInstruments instruments;
    return instruments;
}

std::shared_ptr<ScriptedInstrument> ScriptedInstruments::Get(const std::string& name) {
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty slot for a new name, which is then filled.
    auto& slot = instruments_[name];
    if (!slot) {
        slot = std::make_shared<ScriptedInstrument>();
    }
    return slot;
}

// Does not create; opening a resource whose name was never created through Get fails.
std::shared_ptr<ScriptedInstrument> ScriptedInstruments::Find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = instruments_.find(name);
    return it == instruments_.end() ? nullptr : it->second;
}

void ScriptedInstruments::Remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Drops only the map's reference: open transports keep the instrument alive, and a later Get
    // creates a fresh one under the same name.
    instruments_.erase(name);
}

void EnableScriptedTransport(TransportRegistry& registry) {
    registry.RegisterPrivatePrefix(
        std::string(kScriptedPrefix),
        [](const ResourceName& name, const OpenParameters&, std::unique_ptr<Transport>& out) {
            // The address part of "NVSCRIPT::<name>" is the instrument name, matched with its
            // case.
            auto instrument = ScriptedInstruments::Global().Find(name.privateAddress);
            if (!instrument) {
                return Status(kErrorResourceNotFound, "No scripted instrument called \"" +
                                                          name.privateAddress +
                                                          "\" has been created by the test.");
            }
            out = std::make_unique<ScriptedTransport>(std::move(instrument));
            return Status();
        });
}

}  // namespace norvanesa::visa
