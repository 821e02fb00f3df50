/*
 * Runs the client side of a HiSLIP asynchronous channel. Initialize starts a reader thread on
 * ReadLoop, then pairs the channel with the session through Transact. Transact sends one request
 * at a time and sleeps on changed_ until one of two things happens: Dispatch, on the reader
 * thread, stores the matching answer in answer_, or failure_ is set. The reader also counts
 * AsyncInterrupted messages for WaitForInterrupted, hands AsyncServiceRequest to the sink under
 * sinkMutex_, and answers malformed, oversized or unexpected input itself. failure_ is set once,
 * by Fail or Stop, and after that every Transact returns it without sending.
 */
#include "platform/visa/transports/hislip_async_channel.h"

#include <sys/socket.h>

#include <cerrno>
#include <span>
#include <vector>

#include "platform/visa/transports/hislip_decoder.h"

namespace norvanesa::visa {

using hislip::MessageType;

namespace {

// Answers on this channel carry at most a size or an error text.
constexpr std::uint64_t kAsyncPayloadLimit = 64 * 1024;
// Bytes taken per recv call. The decoder reassembles messages that span several reads, so this
// bounds a single read, not a message.
constexpr std::size_t kReceiveBuffer = 4096;

// Decides which incoming types count as the answer to an outstanding request, Error included.
// Dispatch sends back an Error for anything else that is not a service request, an interrupt or a
// fatal error.
bool IsAnswer(const hislip::Header& header) {
    switch (header.Type()) {
        case MessageType::Error:
        case MessageType::AsyncLockResponse:
        case MessageType::AsyncRemoteLocalResponse:
        case MessageType::AsyncMaximumMessageSizeResponse:
        case MessageType::AsyncInitializeResponse:
        case MessageType::AsyncStatusResponse:
        case MessageType::AsyncDeviceClearAcknowledge:
        case MessageType::AsyncLockInfoResponse:
            return header.type <= hislip::kLastDefinedType;
        default:
            return false;
    }
}

// The printable part of a text the instrument sent, for messages.
std::string Printable(std::string_view text) {
    // Keeps at most the first 200 characters and turns every byte outside 0x20..0x7E into '?', so
    // control bytes never reach a status text; "ab\ncd" becomes "ab?cd".
    std::string out;
    for (char c : text.substr(0, 200)) {
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return out;
}

// Adds the instrument's text after a colon only when there is some: ("X", "") gives "X", and ("X",
// "busy") gives "X: busy".
std::string Explained(const std::string& what, std::string_view text) {
    return text.empty() ? what : what + ": " + Printable(text);
}

}  // namespace

HislipAsyncChannel::HislipAsyncChannel(TcpConnection connection)
    : connection_(std::move(connection)) {}

// The reader thread uses this object, so it must be woken and joined before the members go away.
HislipAsyncChannel::~HislipAsyncChannel() {
    Stop();
}

void HislipAsyncChannel::Stop() {
    if (connection_.IsOpen()) {
        ::shutdown(connection_.fd(), SHUT_RDWR);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    {
        std::lock_guard lock(mutex_);
        // A reason the reader already recorded is kept, so later calls report the first cause. A
        // second Stop finds failure_ set and the thread already joined.
        if (failure_.ok()) {
            failure_ = Status(kErrorIo, "The HiSLIP session is closed.");
        }
    }
    // Wakes any Transact or WaitForInterrupted still waiting, so it returns the failure.
    changed_.notify_all();
}

Status HislipAsyncChannel::Initialize(std::uint16_t sessionId, const Deadline& deadline,
                                      std::uint16_t& vendorId) {
    // The reader must run before AsyncInitialize goes out, because only the reader delivers the
    // response that Transact waits for.
    reader_ = std::thread([this] { ReadLoop(); });
    Answer answer;
    Status status = Transact(MessageType::AsyncInitialize, 0, sessionId, {},
                             MessageType::AsyncInitializeResponse, deadline, answer);
    if (!status.ok()) {
        return status;
    }
    // The vendor id is taken from the low half of the AsyncInitializeResponse parameter.
    vendorId = hislip::LowHalf(answer.header.parameter);
    return {};
}

Status HislipAsyncChannel::Failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

// The first failure wins; later calls only wake the waiters again.
void HislipAsyncChannel::Fail(Status status) {
    {
        std::lock_guard lock(mutex_);
        if (failure_.ok()) {
            failure_ = std::move(status);
        }
    }
    changed_.notify_all();
}

Status HislipAsyncChannel::Transact(MessageType request, std::uint8_t control,
                                    std::uint32_t parameter, std::string_view payload,
                                    MessageType expected, const Deadline& deadline, Answer& out) {
    // Held for the whole exchange, so at most one Transact waits at a time, and answer_, answered_
    // and waiting_ belong to that one request.
    std::lock_guard transaction(transactMutex_);
    {
        std::lock_guard lock(mutex_);
        if (!failure_.ok()) {
            return failure_;
        }
        // outstanding_ also counts requests whose Transact already timed out. Example: request 1
        // times out with outstanding_ at 1, then request 2 raises it to 2. The late answer to 1
        // brings it back to 1 and is dropped; the answer to 2 brings it to 0 and is delivered.
        ++outstanding_;
        waiting_ = true;
        answered_ = false;
    }
    const std::string bytes = hislip::EncodeMessage(request, control, parameter, payload);
    Status sent;
    {
        // Keeps a request from interleaving on the socket with an Error or FatalError that the
        // reader sends.
        std::lock_guard send(sendMutex_);
        sent = connection_.SendAll(std::as_bytes(std::span(bytes.data(), bytes.size())), deadline);
    }
    std::unique_lock lock(mutex_);
    // If the send failed, the wait is skipped and the code goes straight to reporting.
    auto done = [&] { return answered_ || !failure_.ok(); };
    if (sent.ok()) {
        if (deadline.IsInfinite()) {
            changed_.wait(lock, done);
        } else {
            changed_.wait_until(lock, deadline.At(), done);
        }
    }
    // Cleared under the lock, before the result is read, so an answer arriving after this point
    // counts as late in Dispatch.
    waiting_ = false;
    const std::string name = hislip::TypeName(static_cast<std::uint8_t>(request));
    // An answer is returned even if a failure was set after it arrived.
    if (answered_) {
        out = std::move(answer_);
        // An Error in place of the answer: its control byte is the error code, and its payload, if
        // any, is the instrument's explanation.
        if (out.header.Is(MessageType::Error)) {
            return Status(kErrorIo, Explained("The instrument refused " + name + " (" +
                                                  hislip::ErrorCodeText(out.header.control) + ")",
                                              out.payload) +
                                        ".");
        }
        if (!out.header.Is(expected)) {
            return Status(kErrorIo, "The instrument answered " + name + " with " +
                                        hislip::TypeName(out.header.type) + ".");
        }
        return {};
    }
    if (!failure_.ok()) {
        return failure_;
    }
    if (!sent.ok()) {
        // Part of the request may be on the wire: the channel is out of step for good.
        lock.unlock();
        // Fail takes mutex_ itself, hence the unlock first. The send error becomes the channel's
        // permanent failure.
        Fail(sent);
        return sent;
    }
    // The answer may still come; it is then recognised as late by the count of
    // outstanding requests.
    return Status(kErrorTimeout,
                  "The instrument did not answer " + name + " before the timeout expired.");
}

void HislipAsyncChannel::SetSink(ServiceRequestSink* sink) {
    // Dispatch holds sinkMutex_ while the sink runs, so getting this lock means the previous sink
    // has finished.
    std::lock_guard lock(sinkMutex_);
    sink_ = sink;
}

std::uint64_t HislipAsyncChannel::InterruptedCount() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

bool HislipAsyncChannel::WaitForInterrupted(std::uint64_t count, const Deadline& deadline) {
    std::unique_lock lock(mutex_);
    // count is compared with the running total, which never resets. The result rechecks the count,
    // so a failure that follows the last interrupt still returns true once the count is reached.
    auto done = [&] { return interrupted_ >= count || !failure_.ok(); };
    if (deadline.IsInfinite()) {
        changed_.wait(lock, done);
    } else {
        changed_.wait_until(lock, deadline.At(), done);
    }
    return interrupted_ >= count;
}

// Best effort: the send gets a short deadline and its result is ignored. The socket is then shut
// down both ways, which ends the reader's recv.
void HislipAsyncChannel::SendFatal(hislip::FatalCode code, const std::string& text) {
    const std::string bytes =
        hislip::EncodeMessage(MessageType::FatalError, static_cast<std::uint8_t>(code), 0, text);
    {
        std::lock_guard send(sendMutex_);
        (void)connection_.SendAll(std::as_bytes(std::span(bytes.data(), bytes.size())),
                                  Deadline::After(100));
    }
    if (connection_.IsOpen()) {
        ::shutdown(connection_.fd(), SHUT_RDWR);
    }
}

void HislipAsyncChannel::ReadLoop() {
    // Only this channel's small limit applies; anything larger comes back as Oversized and is
    // skipped.
    hislip::MessageDecoder decoder(kAsyncPayloadLimit);
    std::vector<std::byte> buffer(kReceiveBuffer);
    hislip::Message message;
    for (;;) {
        // Plain recv on the descriptor: the connection object belongs to the senders. A
        // receive timeout left from set-up only makes recv return early.
        const ssize_t n = ::recv(connection_.fd(), buffer.data(), buffer.size(), 0);
        // Interrupted or timed-out reads simply retry. The loop ends only on end of stream, a
        // socket error, a broken stream or a fatal message.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        // A return of 0 means the peer closed or Stop shut the socket down; a negative value is
        // any other socket error.
        if (n <= 0) {
            Fail(Status(kErrorIo, "The instrument at " + connection_.Peer() +
                                      " closed the HiSLIP asynchronous channel."));
            return;
        }
        std::span<const std::byte> input(buffer.data(), static_cast<std::size_t>(n));
        // Drains the whole buffer, since one recv can carry several messages and Next advances
        // input past each one.
        for (;;) {
            const auto result = decoder.Next(input, message);
            if (result == hislip::MessageDecoder::Result::NeedMore) {
                break;
            }
            // A broken header leaves the stream out of step. The channel fails first, so waiters
            // see this reason, then the server gets a FatalError and the thread ends.
            if (result == hislip::MessageDecoder::Result::Malformed) {
                const std::string what = hislip::HeaderCheckText(decoder.failure(), message.header,
                                                                 decoder.max_payload());
                Fail(Status(kErrorIo, "The instrument at " + connection_.Peer() + " sent " + what +
                                          " on the HiSLIP asynchronous channel."));
                SendFatal(hislip::FatalCode::PoorlyFormedHeader, what);
                return;
            }
            // The decoder already skips the payload by itself. The server only gets an Error
            // naming the size, and reading goes on.
            if (result == hislip::MessageDecoder::Result::Oversized) {
                const std::string text = hislip::HeaderCheckText(
                    hislip::HeaderCheck::TooLarge, message.header, decoder.max_payload());
                const std::string bytes = hislip::EncodeMessage(
                    MessageType::Error,
                    static_cast<std::uint8_t>(hislip::ErrorCode::MessageTooLarge), 0, text);
                std::lock_guard send(sendMutex_);
                (void)connection_.SendAll(std::as_bytes(std::span(bytes.data(), bytes.size())),
                                          Deadline::After(1000));
                continue;
            }
            Dispatch(message);
            // Dispatch has already failed the channel for a FatalError, so the thread stops here.
            if (message.header.Is(MessageType::FatalError)) {
                return;
            }
        }
    }
}

void HislipAsyncChannel::Dispatch(hislip::Message& message) {
    const hislip::Header& header = message.header;
    if (header.Is(MessageType::AsyncServiceRequest)) {
        // The sink runs on the reader thread, so a slow sink delays every message that follows.
        std::lock_guard lock(sinkMutex_);
        if (sink_ != nullptr) {
            sink_->OnServiceRequest();
        }
        return;
    }
    if (header.Is(MessageType::AsyncInterrupted)) {
        {
            std::lock_guard lock(mutex_);
            // Only counted; WaitForInterrupted callers compare against this total.
            ++interrupted_;
        }
        changed_.notify_all();
        return;
    }
    if (header.Is(MessageType::FatalError)) {
        Fail(Status(kErrorIo, Explained("The instrument ended the HiSLIP session with a fatal "
                                        "error (" +
                                            hislip::FatalCodeText(header.control) + ")",
                                        message.payload) +
                                  "."));
        return;
    }
    if (!IsAnswer(header)) {
        // Nothing a server sends on this channel unasked; tell it and carry on.
        const std::string bytes = hislip::EncodeMessage(
            MessageType::Error,
            static_cast<std::uint8_t>(header.type >= hislip::kFirstVendorType
                                          ? hislip::ErrorCode::UnrecognizedVendorMessage
                                          : hislip::ErrorCode::UnrecognizedMessageType),
            0, hislip::TypeName(header.type) + " is not expected on the asynchronous channel");
        std::lock_guard send(sendMutex_);
        (void)connection_.SendAll(std::as_bytes(std::span(bytes.data(), bytes.size())),
                                  Deadline::After(1000));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (outstanding_ == 0) {
            return;  // an Error about something other than a request
        }
        --outstanding_;
        // Answers arrive in request order. Only the answer that brings outstanding_ to zero
        // belongs to the newest request, and it is stored only if that request's Transact is still
        // waiting.
        if (outstanding_ != 0 || !waiting_) {
            return;  // the late answer to a request that timed out
        }
        answer_.header = header;
        answer_.payload = std::move(message.payload);
        answered_ = true;
    }
    changed_.notify_all();
}

}  // namespace norvanesa::visa
