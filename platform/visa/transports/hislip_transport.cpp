/*
 * Runs the client side of a HiSLIP session over two TCP connections to the same host and port. The
 * synchronous connection is owned here and read through `buffer_`, whose unread bytes are
 * `[begin_, end_)`; the asynchronous one is handled by `HislipAsyncChannel`. `Open` connects, and
 * `Initialize` does the handshake and the size exchange before any other call. `Write` cuts data
 * into Data/DataEnd messages, each with a fresh message id. `Read` walks incoming headers and
 * keeps only the data that answers the last id sent. The first failure is latched in `broken_`,
 * and `Clear` resets the per-message state.
 */
#include "platform/visa/transports/hislip_transport.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace norvanesa::visa {

using hislip::MessageType;

namespace {

// Starting size of the receive buffer; the termination-character path in `Read` can grow it.
constexpr std::size_t kBufferSize = 64 * 1024;
// Payload reads at least this large go straight into the caller's buffer.
constexpr std::size_t kDirectReadSize = 16 * 1024;
// Messages up to this size leave in one send (header and payload copied together).
constexpr std::size_t kCoalesceLimit = 64 * 1024;
// Control messages on the synchronous channel (Error, FatalError texts) are read whole up
// to this size; longer texts are cut.
constexpr std::uint64_t kControlPayloadLimit = 4096;
// Sent in the low half of the Initialize parameter, next to the highest version this client
// speaks.
constexpr std::uint16_t kClientVendorId = hislip::VendorId('N', 'V');

std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 200)) {
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return out;
}

// Adds ": text" only when the peer sent some text; an empty payload leaves the message as it is.
std::string Quoted(const std::string& what, std::string_view text) {
    return text.empty() ? what : what + ": " + Printable(text);
}

}  // namespace

HislipTransport::HislipTransport(TcpConnection sync, std::string resource)
    : sync_(std::move(sync)), resource_(std::move(resource)), buffer_(kBufferSize) {}

// `async_` exists only once the handshake has got that far, so a transport that failed early has
// nothing to stop.
HislipTransport::~HislipTransport() {
    if (async_) {
        async_->Stop();
    }
}

// If the handshake fails, the half-built transport is destroyed here and `out` is left untouched.
Status HislipTransport::Open(const ResourceName& name, const OpenParameters& parameters,
                             std::unique_ptr<Transport>& out) {
    TcpConnection sync;
    Status status = TcpConnection::Connect(name.host, name.HislipPort(), parameters.deadline, sync);
    if (!status.ok()) {
        return status;
    }
    std::unique_ptr<HislipTransport> transport(
        new HislipTransport(std::move(sync), name.Canonical()));
    status = transport->Initialize(name, parameters.deadline);
    if (!status.ok()) {
        return status;
    }
    out = std::move(transport);
    return {};
}

Status HislipTransport::Initialize(const ResourceName& name, const Deadline& deadline) {
    // The sub-address is the LAN device name up to its first comma, so "hislip0,4880" sends
    // "hislip0". Without a comma the whole name is sent.
    const std::string subAddress = name.lanDevice.substr(0, name.lanDevice.find(','));
    Status status =
        SendMessage(MessageType::Initialize, 0,
                    hislip::InitializeParameter(hislip::kHighestVersion, kClientVendorId),
                    std::as_bytes(std::span(subAddress.data(), subAddress.size())), deadline);
    if (status.ok()) {
        status = NextHeader(deadline);
    }
    if (!status.ok()) {
        return status;
    }
    // Any answer other than InitializeResponse refuses the session. Its payload (at most 4096
    // bytes) is read only to be quoted in the error text.
    if (!current_.Is(MessageType::InitializeResponse)) {
        std::string text;
        (void)TakePayload(deadline, text);
        std::string what = "answered Initialize with " + hislip::TypeName(current_.type);
        if (current_.Is(MessageType::FatalError)) {
            what = "refused the HiSLIP session (" + hislip::FatalCodeText(current_.control) + ")";
        } else if (current_.Is(MessageType::Error)) {
            what = "refused the HiSLIP session (" + hislip::ErrorCodeText(current_.control) + ")";
        }
        return Status(
            kErrorResourceNotFound,
            Quoted("Cannot open " + resource_ + ": the instrument at " + sync_.Peer() + " " + what,
                   text) +
                ".");
    }
    // The parameter holds the version the server chose in its high half and the session id in its
    // low half. The session id ties the second connection to this one.
    version_ = hislip::HighHalf(current_.parameter);
    const std::uint16_t sessionId = hislip::LowHalf(current_.parameter);
    // The response is treated as fully handled, so the first `Read` starts at a fresh header.
    inMessage_ = false;

    TcpConnection asyncConnection;
    status = TcpConnection::Connect(name.host, name.HislipPort(), deadline, asyncConnection);
    if (!status.ok()) {
        return status;
    }
    async_ = std::make_unique<HislipAsyncChannel>(std::move(asyncConnection));
    std::uint16_t serverVendor = 0;
    status = async_->Initialize(sessionId, deadline, serverVendor);
    HislipAsyncChannel::Answer answer;
    if (status.ok()) {
        // Announces this side's largest accepted message and gets the server's own limit in
        // return.
        status = async_->Transact(MessageType::AsyncMaximumMessageSize, 0, 0,
                                  hislip::EncodeSize(kMaximumMessageSize),
                                  MessageType::AsyncMaximumMessageSizeResponse, deadline, answer);
    }
    if (!status.ok()) {
        // Timeouts keep their own code; every other failure during set-up becomes "resource not
        // found".
        if (status.code() == kErrorTimeout) {
            return status;
        }
        return Status(kErrorResourceNotFound,
                      "Cannot open " + resource_ + ": " + status.description());
    }
    const auto size = hislip::DecodeSize(answer.payload);
    if (!size) {
        return Status(kErrorResourceNotFound,
                      "Cannot open " + resource_ +
                          ": the instrument answered AsyncMaximumMessageSize without a size.");
    }
    serverMaximum_ = *size;
    // For example, a server announcing 1040 gets at most 1024 payload bytes per message. An
    // announcement of 16 or less still allows 1 byte.
    sendLimit_ = hislip::PayloadLimitFor(serverMaximum_);
    return {};
}

// Once either channel has failed, the status is latched in `broken_`, and every later call returns
// that same status without touching the sockets.
Status HislipTransport::Usable() {
    if (!broken_.ok()) {
        return broken_;
    }
    Status status = async_->Failure();
    if (!status.ok()) {
        broken_ = status;
    }
    return status;
}

// Only the first failure is recorded; later calls just return it. With `tellServer`, a FatalError
// (poorly formed header) carrying the text is sent on a best-effort basis within 100 ms. Both
// directions of the socket are then shut down and the asynchronous channel is stopped.
Status HislipTransport::Broken(Status status, bool tellServer) {
    if (broken_.ok()) {
        broken_ = status;
        if (tellServer) {
            const std::string text = status.description();
            const std::string bytes = hislip::EncodeMessage(
                MessageType::FatalError,
                static_cast<std::uint8_t>(hislip::FatalCode::PoorlyFormedHeader), 0, text);
            (void)sync_.SendAll(std::as_bytes(std::span(bytes.data(), bytes.size())),
                                Deadline::After(100));
        }
        if (sync_.IsOpen()) {
            ::shutdown(sync_.fd(), SHUT_RDWR);
        }
        if (async_) {
            async_->Stop();
        }
    }
    return broken_;
}

// The RMT-delivered flag is set when a `Read` ends at a DataEnd. It is reported once, in the
// control code of the next Data, DataEnd, Trigger or status query, and then cleared.
std::uint8_t HislipTransport::TakeRmt() {
    const bool delivered = rmtDelivered_;
    rmtDelivered_ = false;
    return delivered ? hislip::kRmtDelivered : 0;
}

// `lastId_` keeps the id just used, so `Read` can tell the reply to this message from stale ones.
// Ids step by 2, so 0xFFFFFFFE is followed by 0.
std::uint32_t HislipTransport::TakeMessageId() {
    lastId_ = nextId_;
    nextId_ = hislip::NextMessageId(nextId_);
    return lastId_;
}

// Payloads up to 64 KiB are copied behind the header into `sendBuffer_` and leave in a single
// send. Larger ones go as two sends, so the payload is not copied.
Status HislipTransport::SendMessage(MessageType type, std::uint8_t control, std::uint32_t parameter,
                                    std::span<const std::byte> payload, const Deadline& deadline) {
    const auto header =
        hislip::EncodeHeader(hislip::MakeHeader(type, control, parameter, payload.size()));
    if (payload.size() <= kCoalesceLimit) {
        sendBuffer_.resize(hislip::kHeaderSize + payload.size());
        std::memcpy(sendBuffer_.data(), header.data(), header.size());
        if (!payload.empty()) {
            std::memcpy(sendBuffer_.data() + header.size(), payload.data(), payload.size());
        }
        return sync_.SendAll(sendBuffer_, deadline);
    }
    Status status = sync_.SendAll(header, deadline);
    if (status.ok()) {
        status = sync_.SendAll(payload, deadline);
    }
    return status;
}

// `interrupted_` counts the Interrupted messages seen on this channel; the asynchronous channel
// counts their AsyncInterrupted partners.
Status HislipTransport::AwaitAsyncInterrupted(const Deadline& deadline) {
    // After Interrupted on this channel nothing more is sent until its partner,
    // AsyncInterrupted, has arrived: the server keeps the two channels in step that way.
    if (async_->InterruptedCount() >= interrupted_) {
        return {};
    }
    // The wait can fail because a channel broke, which is reported, or because it timed out. On a
    // timeout the counter is brought level with what has arrived.
    if (!async_->WaitForInterrupted(interrupted_, deadline)) {
        Status status = Usable();
        if (!status.ok()) {
            return status;
        }
        // A server that never sends the partner must not stall every later write.
        interrupted_ = async_->InterruptedCount();
    }
    return {};
}

Status HislipTransport::Write(std::span<const std::byte> data, bool end, const Deadline& deadline) {
    if (Status status = Usable(); !status.ok()) {
        return status;
    }
    if (Status status = AwaitAsyncInterrupted(deadline); !status.ok()) {
        return status;
    }
    // A new message is starting while a reply is still only partly read. `Read` will now skip the
    // rest of that reply instead of returning it.
    if (!midMessage_ && inMessage_) {
        keep_ = false;  // the unread rest of the previous reply is dropped
    }
    // An empty write with `end` sends an empty DataEnd, which closes a message left open by
    // earlier writes with `end` false. An empty write without `end` sends nothing.
    if (data.empty()) {
        if (end) {
            midMessage_ = false;
            return SendMessage(MessageType::DataEnd, TakeRmt(), TakeMessageId(), {}, deadline);
        }
        return {};
    }
    std::size_t offset = 0;
    // The data is split at `sendLimit_`. With a limit of 1024, 2500 bytes and `end` set give Data
    // 1024, Data 1024 and DataEnd 452, each with its own id; only the first can carry the RMT bit.
    while (offset < data.size()) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(sendLimit_, data.size() - offset));
        const bool last = offset + n == data.size();
        Status status = SendMessage(last && end ? MessageType::DataEnd : MessageType::Data,
                                    TakeRmt(), TakeMessageId(), data.subspan(offset, n), deadline);
        if (!status.ok()) {
            return status;
        }
        offset += n;
    }
    // Remembers whether a message is still open, so the next `Write` continues it instead of
    // dropping a pending reply.
    midMessage_ = !end;
    return {};
}

// When nothing is buffered, both indexes go back to zero. When the tail of the buffer is full, the
// unread bytes move to the front. One receive then appends to the free space after `end_`.
Status HislipTransport::Fill(const Deadline& deadline) {
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (end_ == buffer_.size()) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    std::size_t received = 0;
    Status status = sync_.ReceiveSome(std::span(buffer_).subspan(end_), deadline, received, false);
    end_ += received;
    return status;
}

// Reads until a whole header is buffered, then checks it against this side's announced maximum.
Status HislipTransport::NextHeader(const Deadline& deadline) {
    while (end_ - begin_ < hislip::kHeaderSize) {
        if (Status status = Fill(deadline); !status.ok()) {
            return status;
        }
    }
    hislip::Header header;
    const auto check = hislip::DecodeHeader(std::span<const std::byte, hislip::kHeaderSize>(
                                                buffer_.data() + begin_, hislip::kHeaderSize),
                                            kMaximumMessageSize, header);
    // A bad prologue or an impossible length means the byte stream has lost its framing. The
    // session is broken and the server is told with a FatalError.
    if (check == hislip::HeaderCheck::BadPrologue || check == hislip::HeaderCheck::Absurd) {
        return Broken(
            Status(kErrorIo, "The instrument at " + sync_.Peer() + " sent " +
                                 hislip::HeaderCheckText(check, header, kMaximumMessageSize) +
                                 "; the HiSLIP session is closed."),
            true);
    }
    // The header is consumed here. `payloadLeft_` then counts the payload bytes still in the
    // stream, and `keep_` stays false until `Read` decides.
    begin_ += hislip::kHeaderSize;
    current_ = header;
    payloadLeft_ = header.payloadLength;
    inMessage_ = true;
    keep_ = false;
    oversized_ = check == hislip::HeaderCheck::TooLarge;
    // The Error is sent on a best-effort basis and its failure is ignored. The caller still has to
    // skip the payload to stay in step.
    if (oversized_) {
        // Tell the server; the payload is skipped and the message counts as lost.
        const std::string text = hislip::HeaderCheckText(check, header, kMaximumMessageSize);
        (void)SendMessage(MessageType::Error,
                          static_cast<std::uint8_t>(hislip::ErrorCode::MessageTooLarge), 0,
                          std::as_bytes(std::span(text.data(), text.size())), deadline);
    }
    return {};
}

// Discards the remaining payload through the buffer, then marks the message as finished.
Status HislipTransport::SkipPayload(const Deadline& deadline) {
    while (payloadLeft_ > 0) {
        if (begin_ == end_) {
            if (Status status = Fill(deadline); !status.ok()) {
                return status;
            }
        }
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, end_ - begin_));
        begin_ += n;
        payloadLeft_ -= n;
    }
    inMessage_ = false;
    return {};
}

// Consumes the whole payload but keeps only its first 4096 bytes. For a 5000-byte payload, `out`
// gets 4096 characters and the other 904 are skipped.
Status HislipTransport::TakePayload(const Deadline& deadline, std::string& out) {
    out.clear();
    while (payloadLeft_ > 0) {
        if (begin_ == end_) {
            if (Status status = Fill(deadline); !status.ok()) {
                return status;
            }
        }
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, end_ - begin_));
        if (out.size() < kControlPayloadLimit) {
            out.append(reinterpret_cast<const char*>(buffer_.data() + begin_),
                       std::min<std::size_t>(n, kControlPayloadLimit - out.size()));
        }
        begin_ += n;
        payloadLeft_ -= n;
    }
    inMessage_ = false;
    return {};
}

// Consumes the payload of the current non-data message and acts on its type. `abort` tells `Read`
// to stop and return the status.
Status HislipTransport::HandleControlMessage(const Deadline& deadline, bool& abort) {
    abort = false;
    const hislip::Header header = current_;
    std::string text;
    if (Status status = TakePayload(deadline, text); !status.ok()) {
        return status;
    }
    switch (header.Type()) {
        // Interrupted means the server dropped a response. It matters only when it names the last
        // message sent, or no message at all.
        case MessageType::Interrupted:
            ++interrupted_;
            if (header.parameter == lastId_ || header.parameter == hislip::kUnboundMessageId) {
                abort = true;
                return Status(kErrorAbort,
                              "The instrument dropped its response (HiSLIP Interrupted): a "
                              "new message reached it before the response was read.");
            }
            return {};  // about a message whose reply was abandoned anyway
        // The server has already ended the session, so it is not sent a FatalError in return.
        case MessageType::FatalError:
            abort = true;
            return Broken(Status(kErrorIo, Quoted("The instrument ended the HiSLIP session with "
                                                  "a fatal error (" +
                                                      hislip::FatalCodeText(header.control) + ")",
                                                  text) +
                                               "."),
                          false);
        // A non-fatal Error fails the current read, but the session stays usable.
        case MessageType::Error:
            abort = true;
            return Status(kErrorIo, Quoted("The instrument reported an error (" +
                                               hislip::ErrorCodeText(header.control) + ")",
                                           text) +
                                        ".");
        case MessageType::DeviceClearAcknowledge:
            return {};  // late, from a clear that timed out
        // An unexpected type is answered with an Error (the vendor code for types 128 and up), and
        // `Read` goes on to the next message.
        default: {
            const std::string complaint =
                hislip::TypeName(header.type) + " is not expected on the synchronous channel";
            const auto code = header.type >= hislip::kFirstVendorType
                                  ? hislip::ErrorCode::UnrecognizedVendorMessage
                                  : hislip::ErrorCode::UnrecognizedMessageType;
            return SendMessage(MessageType::Error, static_cast<std::uint8_t>(code), 0,
                               std::as_bytes(std::span(complaint.data(), complaint.size())),
                               deadline);
        }
    }
}

// Gathers payload bytes across messages into `buffer` until a DataEnd finishes, the termination
// character is found, or the buffer is full. A partly read message is kept for the next call.
Status HislipTransport::Read(std::span<std::byte> buffer, const ReadOptions& options,
                             ReadResult& result) {
    result = {};
    if (Status status = Usable(); !status.ok()) {
        return status;
    }
    std::size_t& count = result.count;
    for (;;) {
        if (!inMessage_) {
            // A full buffer between messages ends the read before another header is fetched. An
            // empty buffer skips this check, so it can still return End on an empty DataEnd.
            if (count == buffer.size() && !buffer.empty()) {
                result.reason = ReadEnd::Count;
                return {};
            }
            if (Status status = NextHeader(options.deadline); !status.ok()) {
                return status;
            }
            const bool data = current_.Is(MessageType::Data) || current_.Is(MessageType::DataEnd);
            // An oversized message is skipped and reported. If it was a Data message, its id is
            // remembered so that the following pieces of the same response are dropped too.
            if (oversized_) {
                const hislip::Header header = current_;
                if (Status status = SkipPayload(options.deadline); !status.ok()) {
                    return status;
                }
                oversized_ = false;
                if (data && header.Is(MessageType::Data)) {
                    droppedId_ = header.parameter;  // the rest of that response goes too
                    dropping_ = true;
                }
                return Status(kErrorIo, "The instrument sent a " + hislip::TypeName(header.type) +
                                            " message of " + std::to_string(header.payloadLength) +
                                            " bytes, more than the " +
                                            std::to_string(kMaximumMessageSize) +
                                            " agreed; the response is lost.");
            }
            if (!data) {
                bool abort = false;
                Status status = HandleControlMessage(options.deadline, abort);
                if (!status.ok() || abort) {
                    return status;
                }
                continue;
            }
            // Data is kept when it answers the last message sent. Unbound data is kept only when
            // the asynchronous channel has not reported more interruptions than this channel has
            // seen.
            keep_ =
                current_.parameter == lastId_ || (current_.parameter == hislip::kUnboundMessageId &&
                                                  async_->InterruptedCount() <= interrupted_);
            // Dropping stops once the DataEnd carrying the dropped id has been skipped.
            if (dropping_ && current_.parameter == droppedId_) {
                keep_ = false;
                dropping_ = !current_.Is(MessageType::DataEnd);
            }
        }
        if (!keep_) {
            if (Status status = SkipPayload(options.deadline); !status.ok()) {
                return status;
            }
            continue;
        }
        // When a message's payload is used up, a DataEnd ends the read and arms the RMT flag; a
        // Data message moves on to the next header.
        if (payloadLeft_ == 0) {
            inMessage_ = false;
            if (current_.Is(MessageType::DataEnd)) {
                rmtDelivered_ = true;
                result.reason = ReadEnd::End;
                return {};
            }
            continue;
        }
        // The caller's buffer is full in mid-payload; `inMessage_` stays true, so the next `Read`
        // continues here.
        if (count == buffer.size()) {
            result.reason = ReadEnd::Count;
            return {};
        }
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, buffer.size() - count));
        std::byte* target = buffer.data() + count;
        std::size_t got = 0;
        // Bytes already buffered are copied first. With nothing buffered, a request of 16 KiB or
        // more is received straight into the caller's buffer; a smaller one refills `buffer_` and
        // loops.
        if (begin_ < end_) {
            got = std::min(want, end_ - begin_);
            std::memcpy(target, buffer_.data() + begin_, got);
            begin_ += got;
        } else if (want >= kDirectReadSize) {
            // Straight from the system into the caller's buffer; without a termination
            // character the whole piece is waited for in one call.
            Status status = sync_.ReceiveSome(std::span(target, want), options.deadline, got,
                                              !options.termCharEnabled);
            if (!status.ok()) {
                return status;
            }
        } else {
            if (Status status = Fill(options.deadline); !status.ok()) {
                return status;
            }
            continue;
        }
        std::size_t used = got;
        bool termChar = false;
        // Only the bytes just delivered are searched, so a match always lies inside this piece.
        if (options.termCharEnabled) {
            if (const void* hit = std::memchr(target, options.termChar, got); hit != nullptr) {
                used = static_cast<std::size_t>(static_cast<const std::byte*>(hit) - target) + 1;
                termChar = true;
            }
        }
        // For example, 100 bytes arrive with the termination character at index 9. Then `used` is
        // 10, and the other 90 bytes go back in front of the buffered data, still counted in
        // `payloadLeft_`.
        if (used < got) {
            // Bytes after the termination character stay for the next read: put them back
            // in front of what is buffered.
            const std::size_t spill = got - used;
            if (begin_ >= spill) {
                begin_ -= spill;
            } else {
                const std::size_t held = end_ - begin_;
                // A direct read can be larger than the whole buffer, so the put-back bytes may not
                // fit without growing it.
                if (spill + held > buffer_.size()) {
                    buffer_.resize(spill + held);  // a large direct read; rare
                }
                std::memmove(buffer_.data() + spill, buffer_.data() + begin_, held);
                begin_ = 0;
                end_ = spill + held;
            }
            std::memmove(buffer_.data() + begin_, target + used, spill);
        }
        count += used;
        payloadLeft_ -= used;
        // A termination character on the very last byte of a DataEnd reports End and arms the RMT
        // flag, instead of reporting TermChar.
        if (termChar) {
            if (payloadLeft_ == 0 && current_.Is(MessageType::DataEnd)) {
                inMessage_ = false;
                rmtDelivered_ = true;
                result.reason = ReadEnd::End;
            } else {
                result.reason = ReadEnd::TermChar;
            }
            return {};
        }
    }
}

// Sends AsyncDeviceClear on the asynchronous channel, then DeviceClearComplete on this one.
// Everything the server sends before DeviceClearAcknowledge is dropped, and the message state is
// reset afterwards.
Status HislipTransport::Clear(const Deadline& deadline) {
    if (Status status = Usable(); !status.ok()) {
        return status;
    }
    HislipAsyncChannel::Answer answer;
    Status status = async_->Transact(MessageType::AsyncDeviceClear, 0, 0, {},
                                     MessageType::AsyncDeviceClearAcknowledge, deadline, answer);
    if (!status.ok()) {
        return status;
    }
    // Synchronized mode only: no features asked for.
    status = SendMessage(MessageType::DeviceClearComplete, 0, 0, {}, deadline);
    if (!status.ok()) {
        return status;
    }
    // Whatever the server still sends before DeviceClearAcknowledge is dropped.
    if (inMessage_) {
        if (status = SkipPayload(deadline); !status.ok()) {
            return status;
        }
    }
    for (;;) {
        if (status = NextHeader(deadline); !status.ok()) {
            return status;
        }
        if (current_.Is(MessageType::DeviceClearAcknowledge)) {
            inMessage_ = payloadLeft_ > 0;
            if (status = SkipPayload(deadline); !status.ok()) {
                return status;
            }
            break;
        }
        // A FatalError during the clear is reported through the usual handler, which breaks the
        // session.
        if (current_.Is(MessageType::FatalError)) {
            bool abort = false;
            return HandleControlMessage(deadline, abort);
        }
        // An Interrupted is counted even while being dropped, so its AsyncInterrupted partner does
        // not hold up later writes.
        if (current_.Is(MessageType::Interrupted)) {
            ++interrupted_;
        }
        if (status = SkipPayload(deadline); !status.ok()) {
            return status;
        }
    }
    // Ids start again from the first value, as both sides do after a device clear. Pending
    // interruptions count as settled.
    nextId_ = hislip::kFirstMessageId;
    lastId_ = hislip::kNoMessageId;
    rmtDelivered_ = false;
    midMessage_ = false;
    oversized_ = false;
    dropping_ = false;
    interrupted_ = async_->InterruptedCount();
    return {};
}

// The query carries the RMT bit and the last id sent; the status byte comes back in the response's
// control code.
Status HislipTransport::ReadStatusByte(std::uint8_t& statusByte, const Deadline& deadline) {
    if (Status status = Usable(); !status.ok()) {
        return status;
    }
    HislipAsyncChannel::Answer answer;
    Status status = async_->Transact(MessageType::AsyncStatusQuery, TakeRmt(), lastId_, {},
                                     MessageType::AsyncStatusResponse, deadline, answer);
    if (status.ok()) {
        statusByte = answer.header.control;
    }
    return status;
}

// A trigger uses up a message id just as data does, and waits in the same way for a pending
// AsyncInterrupted.
Status HislipTransport::AssertTrigger(const Deadline& deadline) {
    if (Status status = Usable(); !status.ok()) {
        return status;
    }
    if (Status status = AwaitAsyncInterrupted(deadline); !status.ok()) {
        return status;
    }
    return SendMessage(MessageType::Trigger, TakeRmt(), TakeMessageId(), {}, deadline);
}

// The mode is checked against the range 0 to 6 before the channel state, so a bad mode is reported
// even on a broken session.
Status HislipTransport::ControlRemote(RemoteMode mode, const Deadline& deadline) {
    const int code = static_cast<int>(mode);
    if (code < 0 || code > hislip::kLastRemoteLocalCode) {
        return Status(kErrorInvalidParameter,
                      "Remote/local mode " + std::to_string(code) + " is not one of 0 to 6.");
    }
    if (Status status = Usable(); !status.ok()) {
        return status;
    }
    HislipAsyncChannel::Answer answer;
    return async_->Transact(MessageType::AsyncRemoteLocalControl, static_cast<std::uint8_t>(code),
                            lastId_, {}, MessageType::AsyncRemoteLocalResponse, deadline, answer);
}

// Without an asynchronous channel the sink is not registered, yet success is still returned.
Status HislipTransport::EnableServiceRequests(ServiceRequestSink* sink) {
    if (async_) {
        async_->SetSink(sink);
    }
    return {};
}

// An empty key asks for the exclusive lock; any other key asks for a shared lock with that key.
Status HislipTransport::Lock(const std::string& key, std::uint32_t lockTimeoutMs,
                             const Deadline& deadline) {
    if (Status status = Usable(); !status.ok()) {
        return status;
    }
    // The server may wait the whole lock timeout before it answers.
    Deadline until = deadline;
    // The reply may wait out the lock timeout, so that time is added to the deadline. With 2000 ms
    // left and a 5000 ms lock timeout, the wait becomes 7000 ms, capped at 0x7FFFFFFF ms.
    if (!deadline.IsInfinite()) {
        const std::int64_t ms = std::int64_t{deadline.RemainingMs()} + lockTimeoutMs;
        until = Deadline::After(static_cast<std::int32_t>(std::min<std::int64_t>(ms, 0x7FFFFFFF)));
    }
    HislipAsyncChannel::Answer answer;
    Status status = async_->Transact(MessageType::AsyncLock, hislip::kLockRequest, lockTimeoutMs,
                                     key, MessageType::AsyncLockResponse, until, answer);
    if (!status.ok()) {
        return status;
    }
    switch (answer.header.control) {
        case hislip::kLockSuccess:
            return {};
        case hislip::kLockFailure:
            return Status(kErrorResourceLocked,
                          "Another client keeps " + resource_ + " locked; the " +
                              (key.empty() ? std::string("exclusive lock") : "shared lock") +
                              " was not granted within " + std::to_string(lockTimeoutMs) + " ms.");
        // Any answer other than success or failure, for example code 3, is reported as a lock this
        // session already holds.
        default:
            return Status(kErrorInvalidLockType,
                          "The instrument refused the lock request: this session holds that "
                          "lock already.");
    }
}

// Both "released" answers count as success; any other answer means this session held no lock.
Status HislipTransport::Unlock(const Deadline& deadline) {
    if (Status status = Usable(); !status.ok()) {
        return status;
    }
    HislipAsyncChannel::Answer answer;
    Status status = async_->Transact(MessageType::AsyncLock, hislip::kLockRelease, lastId_, {},
                                     MessageType::AsyncLockResponse, deadline, answer);
    if (status.ok() && answer.header.control != hislip::kLockSuccess &&
        answer.header.control != hislip::kLockSharedReleased) {
        return Status(kErrorSessionNotLocked, "The session holds no lock on " + resource_ + ".");
    }
    return status;
}

}  // namespace norvanesa::visa
