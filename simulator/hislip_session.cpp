/*
 * Serves one HiSLIP client over its synchronous and asynchronous channels, each read on its own
 * connection thread, in front of a Session of the shared Instrument that delivers responses on
 * read. The synchronous loop feeds Data, DataEnd and Trigger to the Session and returns its
 * responses as Data pieces closed by DataEnd. The asynchronous loop answers device clear, status,
 * remote/local, lock and size negotiation. Both threads share message ids, the clearing and closed
 * flags and the client's size limit under mutex_, and progress_ lets an asynchronous request wait
 * briefly for the synchronous message it names. Close ends both channels and releases the locks,
 * and each loop calls it when it stops.
 */
#include "simulator/hislip_session.h"

#include <chrono>
#include <cstdio>

#include "simulator/log_format.h"
#include "simulator/scpi_error.h"
#include "simulator/status_system.h"

namespace norvanesa::sim {

using hislip::Header;
using hislip::Message;
using hislip::MessageType;

namespace {

// Until the client says otherwise it is sent messages of at most 1 MiB, the size common
// clients assume before they negotiate.
constexpr std::uint64_t kAssumedClientMaximum = std::uint64_t{1} << 20;
// How long a message naming an earlier synchronous message waits for it to be processed.
constexpr std::chrono::milliseconds kProgressWait{250};
// Device clear features this server agrees to: Synchronized mode only.
constexpr std::uint8_t kSupportedFeatures = 0;

// Always eight hex digits, so 42 gives "0x0000002a"; the 16-byte buffer holds those 10 characters
// and the terminator.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// A message that begins a new program message (what makes a pending response interrupted).
bool StartsProgramMessage(const Header& header) {
    // An empty Data or DataEnd does not count, so a bare end-of-message marker does not interrupt
    // a response.
    return ((header.Is(MessageType::Data) || header.Is(MessageType::DataEnd)) &&
            header.payloadLength > 0) ||
           header.Is(MessageType::Trigger);
}

const char* RemoteStateName(RemoteState state) {
    switch (state) {
        case RemoteState::Local:
            return "local";
        case RemoteState::Remote:
            return "remote";
        case RemoteState::LocalWithLockout:
            return "local with local lockout";
        case RemoteState::RemoteWithLockout:
            return "remote with local lockout";
    }
    return "?";
}

}  // namespace

HislipSession::HislipSession(Instrument& instrument, HislipLockTable& locks, Settings settings,
                             std::shared_ptr<HislipChannel> sync)
    : instrument_(instrument),
      locks_(locks),
      settings_(std::move(settings)),
      tag_("[hislip session " + std::to_string(settings_.id) + "] "),
      session_(instrument, ResponseDelivery::OnRead),
      sync_(std::move(sync)),
      clientMaxMessage_(kAssumedClientMaximum) {
    // The synchronous channel moves from the 256-byte initialization limit to the configured
    // message size.
    sync_->set_max_payload(settings_.maxMessageSize);
    if (settings_.log) {
        // The trace handler is installed only when logging, so an unlogged session pays nothing;
        // '<' marks bytes coming in.
        session_.SetTraceHandler([this](char direction, std::string_view bytes) {
            Log((direction == '<' ? "<- " : "-> ") + SummarizeBytes(bytes));
        });
    }
}

HislipSession::~HislipSession() {
    Close();
}

void HislipSession::Log(const std::string& line) const {
    if (settings_.log)
        settings_.log(tag_ + line);
}

std::shared_ptr<HislipChannel> HislipSession::async() {
    std::lock_guard lock(mutex_);
    return async_;
}

// The test and the set happen under one lock, so only one AsyncInitialize can pair, and a closed
// session refuses.
bool HislipSession::AttachAsync(std::shared_ptr<HislipChannel> async) {
    {
        std::lock_guard lock(mutex_);
        if (async_ || closed_)
            return false;
        async_ = async;
    }
    async->set_max_payload(settings_.maxMessageSize);
    // The response goes out before any service request can.
    async->Send(MessageType::AsyncInitializeResponse, 0, settings_.vendorId);
    // The handler holds the asynchronous channel by shared pointer, so the channel stays alive as
    // long as the Session may still call the handler.
    session_.SetServiceRequestHandler([async](std::uint8_t statusByte) {
        // Not acknowledged and not retried: a client that does not read its asynchronous
        // channel misses it rather than stall the thread that changed the status.
        async->SendIfReady(MessageType::AsyncServiceRequest, statusByte, 0);
    });
    Log("asynchronous channel paired");
    return true;
}

// closed_ makes every call after the first return at once. Close runs from the destructor, from
// Fatal and at the end of both loops.
void HislipSession::Close() {
    std::shared_ptr<HislipChannel> async;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        async = async_;
    }
    // Wakes any status, remote/local or lock-release request waiting in WaitForProgress.
    progress_.notify_all();
    sync_->Shutdown();
    if (async)
        async->Shutdown();
    // Ends a reply delay the synchronous thread may be waiting out, now or later.
    session_.BeginDeviceClear();
    // Releasing here also wakes requests from other clients that are waiting for this client's
    // locks.
    locks_.ReleaseAll(settings_.id);
    Log("closed");
}

// Checked between response pieces: a clear or a close stops further sending.
bool HislipSession::Halted() {
    std::lock_guard lock(mutex_);
    return clearing_ || closed_;
}

// kNoMessageId means there is nothing to wait for. Otherwise the wait lasts at most 250 ms for
// that message, a clear or a close, and a timeout goes unreported.
void HislipSession::WaitForProgress(std::uint32_t messageId) {
    if (messageId == hislip::kNoMessageId)
        return;
    std::unique_lock lock(mutex_);
    progress_.wait_for(lock, kProgressWait,
                       [&] { return processedId_ == messageId || clearing_ || closed_; });
}

// After FatalError the session closes, and the calling loop stops when it sees the false it
// returns.
void HislipSession::Fatal(HislipChannel& channel, hislip::FatalCode code, const std::string& text) {
    Log("fatal error " + std::to_string(static_cast<int>(code)) + ": " + text);
    channel.Send(MessageType::FatalError, static_cast<std::uint8_t>(code), 0, text);
    Close();
}

// A malformed header is fatal, because the stream cannot be resynchronised. An oversized one gets
// a non-fatal Error while its payload is skipped, and reading goes on.
void HislipSession::ReportRefusal(HislipChannel& channel, HislipChannel::Receive what,
                                  const Message& message) {
    if (what == HislipChannel::Receive::Malformed) {
        Fatal(channel, hislip::FatalCode::PoorlyFormedHeader,
              hislip::HeaderCheckText(channel.failure(), message.header, channel.max_payload()));
        return;
    }
    const std::string text = hislip::HeaderCheckText(hislip::HeaderCheck::TooLarge, message.header,
                                                     channel.max_payload());
    Log("error: " + text);
    channel.Send(MessageType::Error, static_cast<std::uint8_t>(hislip::ErrorCode::MessageTooLarge),
                 0, text);
}

// There are three cases: an unknown type (a vendor-range type gets its own code), a type newer
// than the negotiated version, and a known type on the wrong channel. Each gets a non-fatal Error.
void HislipSession::Reject(HislipChannel& channel, const Header& header, bool synchronous) {
    const auto info = hislip::DescribeType(header.type);
    auto code = hislip::ErrorCode::UnrecognizedMessageType;
    std::string text;
    if (!info) {
        if (header.type >= hislip::kFirstVendorType)
            code = hislip::ErrorCode::UnrecognizedVendorMessage;
        text = "unrecognized " + hislip::TypeName(header.type);
    } else if (info->sinceVersion > settings_.version) {
        text = hislip::TypeName(header.type) + " is not part of protocol version " +
               hislip::VersionText(settings_.version);
    } else {
        text = hislip::TypeName(header.type) + " is not expected from a client on the " +
               (synchronous ? "synchronous" : "asynchronous") + " channel";
    }
    Log("error: " + text);
    channel.Send(MessageType::Error, static_cast<std::uint8_t>(code), 0, text);
}

// ---- synchronous channel ----

void HislipSession::RunSynchronous() {
    Message message;
    for (;;) {
        const auto what = sync_->Read(message);
        if (what == HislipChannel::Receive::Closed)
            break;
        if (what != HislipChannel::Receive::Message) {
            ReportRefusal(*sync_, what, message);
            if (what == HislipChannel::Receive::Malformed)
                break;
            continue;
        }
        if (!HandleSynchronous(message))
            break;
    }
    Close();
}

bool HislipSession::HandleSynchronous(const Message& message) {
    const Header& header = message.header;
    // A FatalError from the client ends the loop, while an Error is only logged.
    if (header.Is(MessageType::FatalError)) {
        Log("client reported a fatal error: " + hislip::FatalCodeText(header.control) + " " +
            SummarizeBytes(message.payload));
        return false;
    }
    if (header.Is(MessageType::Error)) {
        Log("client reported an error: " + hislip::ErrorCodeText(header.control) + " " +
            SummarizeBytes(message.payload));
        return true;
    }
    // For example, Data before AsyncInitialize has paired a channel is fatal with
    // ChannelsNotEstablished.
    if (!async()) {
        Fatal(*sync_, hislip::FatalCode::ChannelsNotEstablished,
              hislip::TypeName(header.type) +
                  " received before the asynchronous channel was initialized");
        return false;
    }
    switch (header.Type()) {
        case MessageType::Data:
        case MessageType::DataEnd:
        case MessageType::Trigger:
            return HandleProgramData(message);
        case MessageType::DeviceClearComplete:
            FinishDeviceClear(header.control);
            return true;
        default:
            Reject(*sync_, header, true);
            return true;
    }
}

// After a DataEnd, rmtExpected_ is set. If the next program message lacks the RMT-delivered bit,
// the client's application never read that response, so Query Interrupted is queued. Every Data,
// DataEnd or Trigger resets the pending flags and becomes the last received id.
bool HislipSession::HandleProgramData(const Message& message) {
    const Header& header = message.header;
    bool interrupted = false;
    {
        std::lock_guard lock(mutex_);
        // During a device clear, messages are dropped unprocessed until DeviceClearComplete.
        if (clearing_)
            return true;  // discarded until DeviceClearComplete
        const bool delivered = (header.control & hislip::kRmtDelivered) != 0;
        interrupted = rmtExpected_ && !delivered;
        rmtExpected_ = false;
        responsePending_ = false;
        // AnswerStatusQuery compares a status query's id against lastReceivedId_.
        lastReceivedId_ = header.parameter;
    }
    if (interrupted) {
        // The response sent last was never delivered to the client's application.
        Log("a new message before the response was read: query interrupted");
        // The error is queued after mutex_ is released.
        instrument_.QueueError(err::kQueryInterrupted);
    }
    if (header.Is(MessageType::Trigger))
        session_.Trigger();
    else
        session_.Write(message.payload, header.Is(MessageType::DataEnd));
    // Output is sampled before SendResponses takes it, so responsePending_ reflects this message.
    const bool answered = session_.HasOutput();
    {
        std::lock_guard lock(mutex_);
        // processedId_ is set before the notify, so a status query waiting on this id wakes to a
        // settled state.
        processedId_ = header.parameter;
        // A status query that waited for this message sees its response as available.
        responsePending_ = answered && !clearing_;
    }
    progress_.notify_all();
    return SendResponses(header.parameter);
}

// Sends every queued response, each split into pieces of at most the negotiated chunk C. A
// response of 2.5×C goes out as two Data pieces of C and a DataEnd of 0.5×C, and one of exactly C
// goes out as a single DataEnd. Returning false ends the synchronous loop.
bool HislipSession::SendResponses(std::uint32_t messageId) {
    for (;;) {
        const std::string response = session_.TakeResponse();
        // Read after TakeResponse, so the drop fault applies to the response just taken.
        const bool dropping = session_.disconnect_requested();
        if (response.empty()) {
            if (dropping)
                Log("dropping the connection (fault)");
            return !dropping;
        }
        std::uint64_t chunk;
        {
            std::lock_guard lock(mutex_);
            if (clearing_ || closed_)
                return true;  // a device clear abandons unsent responses
            responsePending_ = true;
            // Read under the lock because the asynchronous thread updates clientMaxMessage_. A
            // later size change applies from the next response on.
            chunk = hislip::PayloadLimitFor(clientMaxMessage_);
        }
        std::string_view rest = response;
        // All but the last piece go as Data; a response cut short by the drop fault never
        // gets its DataEnd.
        while (rest.size() > chunk || (dropping && !rest.empty())) {
            // Returning true leaves the loop running: a clear is waiting for DeviceClearComplete,
            // or a close makes the next Read return Closed.
            if (Halted())
                return true;
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, rest.size()));
            if (!sync_->Send(MessageType::Data, 0, messageId, rest.substr(0, n)))
                return false;
            rest.remove_prefix(n);
        }
        if (dropping) {
            Log("dropping the connection (fault)");
            return false;
        }
        if (Halted())
            return true;
        // Only bytes already received are inspected, without waiting. The final piece is withheld,
        // and Interrupted and AsyncInterrupted both carry the message id; then the next queued
        // response, if any, is sent.
        if (const auto next = sync_->BufferedHeader(); next && StartsProgramMessage(*next)) {
            // The client sent its next message before this response could end: the
            // response is lost, and the client hears so on both channels.
            Log("response interrupted by the next message " + Hex(messageId));
            instrument_.QueueError(err::kQueryInterrupted);
            {
                std::lock_guard lock(mutex_);
                responsePending_ = false;
            }
            if (!sync_->Send(MessageType::Interrupted, 0, messageId))
                return false;
            if (auto channel = async())
                channel->Send(MessageType::AsyncInterrupted, 0, messageId);
            continue;
        }
        {
            // Set before the DataEnd leaves: the client may confirm delivery at once.
            std::lock_guard lock(mutex_);
            // Set under the lock before sending, so a status query or the next message that
            // confirms delivery finds it already true.
            rmtExpected_ = true;
        }
        if (!sync_->Send(MessageType::DataEnd, 0, messageId, rest))
            return false;
    }
}

// Ends the Session's clear and resets all message bookkeeping, so the next message starts fresh.
// Masking with kSupportedFeatures makes the acknowledgement always carry 0, that is Synchronized
// mode.
void HislipSession::FinishDeviceClear(std::uint8_t features) {
    session_.EndDeviceClear();
    {
        std::lock_guard lock(mutex_);
        clearing_ = false;
        rmtExpected_ = false;
        responsePending_ = false;
        lastReceivedId_ = hislip::kNoMessageId;
        processedId_ = hislip::kNoMessageId;
    }
    progress_.notify_all();
    Log("device clear complete");
    sync_->Send(MessageType::DeviceClearAcknowledge, features & kSupportedFeatures, 0);
}

// ---- asynchronous channel ----

void HislipSession::RunAsynchronous() {
    // The channel is fetched once; without a paired channel there is nothing to read.
    const auto channel = async();
    if (!channel)
        return;
    Message message;
    for (;;) {
        const auto what = channel->Read(message);
        if (what == HislipChannel::Receive::Closed)
            break;
        if (what != HislipChannel::Receive::Message) {
            ReportRefusal(*channel, what, message);
            if (what == HislipChannel::Receive::Malformed)
                break;
            continue;
        }
        if (!HandleAsynchronous(message))
            break;
    }
    Close();
}

bool HislipSession::HandleAsynchronous(const Message& message) {
    const Header& header = message.header;
    // The local shared pointer keeps the channel alive for the whole handling, even if Close runs
    // meanwhile.
    const auto channelHolder = async();
    HislipChannel& channel = *channelHolder;
    switch (header.Type()) {
        case MessageType::FatalError:
            Log("client reported a fatal error: " + hislip::FatalCodeText(header.control) + " " +
                SummarizeBytes(message.payload));
            return false;
        case MessageType::Error:
            Log("client reported an error: " + hislip::ErrorCodeText(header.control) + " " +
                SummarizeBytes(message.payload));
            return true;
        case MessageType::AsyncMaximumMessageSize: {
            // A payload of the wrong size yields nullopt and gets a non-fatal Error; the previous
            // limit stays.
            const auto size = hislip::DecodeSize(message.payload);
            if (!size) {
                channel.Send(MessageType::Error,
                             static_cast<std::uint8_t>(hislip::ErrorCode::Unidentified), 0,
                             "AsyncMaximumMessageSize carries an 8-byte size, not " +
                                 std::to_string(message.payload.size()) + " bytes");
                return true;
            }
            {
                std::lock_guard lock(mutex_);
                clientMaxMessage_ = *size;
            }
            Log("client accepts messages up to " + std::to_string(*size) + " bytes");
            // The reply announces the server's own receive limit.
            channel.Send(MessageType::AsyncMaximumMessageSizeResponse, 0, 0,
                         hislip::EncodeSize(settings_.maxMessageSize));
            return true;
        }
        // While clearing_ is set, the synchronous thread discards incoming program data and
        // abandons unsent responses. The client then ends the clear with DeviceClearComplete on
        // the synchronous channel.
        case MessageType::AsyncDeviceClear: {
            std::lock_guard lock(mutex_);
            clearing_ = true;
        }
            progress_.notify_all();
            Log("device clear");
            // Ends a reply delay under way, and one that a message received before the
            // clear would still start.
            session_.BeginDeviceClear();
            channel.Send(MessageType::AsyncDeviceClearAcknowledge, kSupportedFeatures, 0);
            return true;
        case MessageType::AsyncStatusQuery:
            AnswerStatusQuery(header);
            return true;
        case MessageType::AsyncRemoteLocalControl:
            // Control codes above kLastRemoteLocalCode are refused without changing the remote
            // state.
            if (header.control > hislip::kLastRemoteLocalCode) {
                channel.Send(MessageType::Error,
                             static_cast<std::uint8_t>(hislip::ErrorCode::UnrecognizedControlCode),
                             0,
                             "remote/local control code " + std::to_string(header.control) +
                                 " is not one of 0 to 6");
                return true;
            }
            // The change applies only after the synchronous message named in the parameter, or
            // after 250 ms.
            WaitForProgress(header.parameter);
            session_.ControlRemote(static_cast<RemoteControl>(header.control));
            Log("remote/local control " + std::to_string(header.control) + ": " +
                RemoteStateName(session_.remote_state()));
            channel.Send(MessageType::AsyncRemoteLocalResponse, 0, 0);
            return true;
        case MessageType::AsyncLock: {
            std::uint8_t result = hislip::kLockError;
            // The payload is the key (empty means exclusive), and the parameter is the timeout in
            // milliseconds. The request blocks this thread, so this client's other asynchronous
            // messages wait behind it. Any control code other than request or release is answered
            // with kLockError.
            if (header.control == hislip::kLockRequest) {
                result = locks_.Request(settings_.id, message.payload,
                                        std::chrono::milliseconds(header.parameter));
                Log(std::string(message.payload.empty() ? "exclusive" : "shared") +
                    " lock request: " + std::to_string(result));
            } else if (header.control == hislip::kLockRelease) {
                WaitForProgress(header.parameter);
                result = locks_.Release(settings_.id);
                Log("lock release: " + std::to_string(result));
            }
            channel.Send(MessageType::AsyncLockResponse, result, 0);
            return true;
        }
        case MessageType::AsyncLockInfo: {
            const auto info = locks_.Query();
            channel.Send(MessageType::AsyncLockInfoResponse, info.exclusiveHeld ? 1 : 0,
                         info.holders);
            return true;
        }
        default:
            Reject(channel, header, false);
            return true;
    }
}

// MAV is set only when the query names the last received message, does not claim delivery, and a
// response is still pending. For example, after the DataEnd for message 5, a status query with
// parameter 5 and the RMT bit clear reports MAV, while one with the bit set clears the pending
// state.
void HislipSession::AnswerStatusQuery(const Header& header) {
    WaitForProgress(header.parameter);
    // The serial poll clears RQS; MAV follows the Synchronized-mode rule rather than the
    // Session's output queue, which the server empties as soon as a response exists.
    std::uint8_t statusByte = session_.ReadStatusByte() & ~stb::kMessageAvailable;
    {
        std::lock_guard lock(mutex_);
        const bool delivered = (header.control & hislip::kRmtDelivered) != 0;
        if (!delivered && header.parameter == lastReceivedId_ && responsePending_)
            statusByte |= stb::kMessageAvailable;
        if (delivered) {
            rmtExpected_ = false;
            responsePending_ = false;
        }
    }
    // Only the asynchronous thread calls this, and only after pairing, so async() is not empty
    // here.
    async()->Send(MessageType::AsyncStatusResponse, statusByte, 0);
}

}  // namespace norvanesa::sim
