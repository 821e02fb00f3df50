/*
 * Runs a raw TCP session through a 16 KiB staging buffer read from begin_ to end_, or straight
 * into the caller's buffer for large reads. Write marks message boundaries in atMessageStart_, set
 * by END or a trailing line feed. When a new message begins, Write drops stale buffered input, and
 * also input the system holds if the last read stopped before a terminator (replyUnfinished_).
 * Device clear drops all input and starts a new message. Once SetIoProtocol selects 488.2 strings,
 * the status byte and trigger are sent as "*STB?" and "*TRG" messages of their own.
 */
#include "platform/visa/transports/socket_transport.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace norvanesa::visa {

namespace {

// Small enough to keep per connection, large enough that a reply of a few hundred bytes
// takes one system call; bigger reads go straight into the caller's buffer.
constexpr std::size_t kBufferSize = 16 * 1024;

// Views the characters as bytes without copying, so the text must outlive the span; the callers
// here pass literals.
std::span<const std::byte> Bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace

// On failure `out` is left as it was.
Status SocketTransport::Open(const ResourceName& name, const Deadline& deadline,
                             std::unique_ptr<Transport>& out) {
    TcpConnection connection;
    Status status = TcpConnection::Connect(name.host, name.port, deadline, connection);
    if (!status.ok()) {
        return status;
    }
    out = std::make_unique<SocketTransport>(std::move(connection));
    return {};
}

SocketTransport::SocketTransport(TcpConnection connection)
    : connection_(std::move(connection)), buffer_(kBufferSize) {}

void SocketTransport::DiscardInput() {
    begin_ = end_ = 0;
    connection_.DiscardPending();
    replyUnfinished_ = false;
}

// Only empty data without END leaves the boundary flag alone. For example, Write("MEAS?", false)
// clears it, and a later Write("\n", false) sets it again because the last byte is a line feed.
Status SocketTransport::Write(std::span<const std::byte> data, bool end, const Deadline& deadline) {
    if (atMessageStart_) {
        // Input left unread belongs to an earlier message: drop what is buffered, and
        // after an unfinished read also what the system holds, so it cannot be taken for
        // the reply to this message.
        begin_ = end_ = 0;
        if (replyUnfinished_) {
            DiscardInput();
        }
    }
    Status status = connection_.SendAll(data, deadline);
    if (!data.empty() || end) {
        atMessageStart_ = end || (!data.empty() && data.back() == std::byte{'\n'});
    }
    return status;
}

Status SocketTransport::Read(std::span<std::byte> buffer, const ReadOptions& options,
                             ReadResult& result) {
    result = {};
    std::size_t& count = result.count;
    // Ends when the buffer is full, at the termination character, or on a receive error; count
    // holds the bytes copied so far.
    while (count < buffer.size()) {
        if (begin_ < end_) {
            std::size_t n = std::min(end_ - begin_, buffer.size() - count);
            bool found = false;
            if (options.termCharEnabled) {
                const void* hit = std::memchr(buffer_.data() + begin_, options.termChar, n);
                if (hit != nullptr) {
                    // For example, buffered "1.5\n2" with '\n' as terminator gives a hit at 3 and
                    // n = 4, leaving "2" buffered for the next read.
                    n = static_cast<std::size_t>(static_cast<const std::byte*>(hit) -
                                                 (buffer_.data() + begin_)) +
                        1;
                    found = true;
                }
            }
            std::memcpy(buffer.data() + count, buffer_.data() + begin_, n);
            begin_ += n;
            count += n;
            // Rewinds once drained, so the next fill starts at the front of the buffer.
            if (begin_ == end_) {
                begin_ = end_ = 0;
            }
            if (found) {
                result.reason = ReadEnd::TermChar;
                replyUnfinished_ = false;
                return {};
            }
            continue;
        }
        // Nothing buffered. A large request is received straight into the caller's
        // buffer; a small one through ours, so short replies take one system call.
        std::size_t wanted = buffer.size() - count;
        // For example, 20000 bytes still wanted (at least 16384) are received in place, while 100
        // wanted go through the staging buffer.
        bool direct = wanted >= kBufferSize;
        std::span<std::byte> target = direct ? buffer.subspan(count) : std::span(buffer_);
        std::size_t received = 0;
        // Without a termination character a direct read wants the whole rest.
        Status status = connection_.ReceiveSome(target, options.deadline, received,
                                                direct && !options.termCharEnabled);
        if (!status.ok()) {
            // The reply is now incomplete, so the next message's Write also discards what the
            // system holds.
            replyUnfinished_ = true;
            return status;
        }
        // The staged bytes are copied and scanned by the branch at the top of the loop.
        if (!direct) {
            begin_ = 0;
            end_ = received;
            continue;
        }
        if (options.termCharEnabled) {
            const void* hit = std::memchr(target.data(), options.termChar, received);
            if (hit != nullptr) {
                std::size_t used =
                    static_cast<std::size_t>(static_cast<const std::byte*>(hit) - target.data()) +
                    1;
                // Bytes after the terminator belong to the next read.
                std::size_t spill = received - used;
                // A direct read can take more than 16 KiB, so the staging buffer grows to hold the
                // excess and is never shrunk. For example, 20000 bytes received with the
                // terminator at index 99 give used = 100 and spill = 19900.
                if (spill > buffer_.size()) {
                    buffer_.resize(spill);
                }
                std::memcpy(buffer_.data(), target.data() + used, spill);
                begin_ = 0;
                end_ = spill;
                count += used;
                result.reason = ReadEnd::TermChar;
                replyUnfinished_ = false;
                return {};
            }
        }
        // No terminator in this chunk: the bytes stay in place and the loop receives more.
        count += received;
    }
    result.reason = ReadEnd::Count;
    // Set even when the reply exactly fills the buffer, because no terminator was seen to prove it
    // ended.
    replyUnfinished_ = true;
    return {};
}

// Every received byte is dropped and the next Write starts a new message.
Status SocketTransport::Clear(const Deadline&) {
    DiscardInput();
    atMessageStart_ = true;
    return {};
}

Status SocketTransport::ReadStatusByte(std::uint8_t& statusByte, const Deadline& deadline) {
    if (!strings4882_) {
        return Status(kErrorUnsupportedOperation,
                      "A SOCKET session reads the status byte only with the I/O protocol set to "
                      "488.2 strings (4), which sends \"*STB?\".");
    }
    // Forces the query to start a new message, so stale input cannot be parsed as the answer.
    atMessageStart_ = true;
    Status status = Write(Bytes("*STB?\n"), true, deadline);
    if (!status.ok()) {
        return status;
    }
    char reply[64];
    ReadOptions options{deadline, true, '\n'};
    ReadResult result;
    status = Read(std::as_writable_bytes(std::span(reply)), options, result);
    if (!status.ok()) {
        return status;
    }
    std::string_view text(reply, result.count);
    // For example, "+16\r\n" is trimmed to "16", which parses to 16.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects an empty answer, non-digits, trailing characters after the number, and values above
    // 255 such as "256".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 255) {
        return Status(kErrorIo, "The instrument answered \"*STB?\" with \"" + std::string(text) +
                                    "\", which is not a status byte.");
    }
    statusByte = static_cast<std::uint8_t>(value);
    return {};
}

Status SocketTransport::AssertTrigger(const Deadline& deadline) {
    if (!strings4882_) {
        return Transport::AssertTrigger(deadline);
    }
    atMessageStart_ = true;
    return Write(Bytes("*TRG\n"), true, deadline);
}

// Only these two protocols are handled here; any other goes to the base class.
Status SocketTransport::SetIoProtocol(IoProtocol protocol) {
    if (protocol == IoProtocol::Normal || protocol == IoProtocol::Strings4882) {
        strings4882_ = protocol == IoProtocol::Strings4882;
        return {};
    }
    return Transport::SetIoProtocol(protocol);
}

}  // namespace norvanesa::visa
