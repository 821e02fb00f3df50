/*
 * Drives a HiSLIP server from tests over two loopback sockets, one for the synchronous channel and
 * one for the asynchronous channel. A Channel sends encoded messages and decodes incoming ones one
 * at a time from its recv buffer, waiting at most timeoutMs for data. The HislipTestClient
 * constructor first sends Initialize on the sync channel, then AsyncInitialize with the session id
 * it received. Write, ReadResponse, Query and StatusQuery share the MessageID counters and the
 * RMT-delivered flag, while DeviceClear runs the whole clear handshake and then resets that state.
 */
#include "tests/simulator/hislip_test_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/simulator/raw_client.h"

namespace norvanesa::sim::testing {

using hislip::Message;
using hislip::MessageType;

HislipTestClient::Channel::Channel(std::uint16_t port, int timeoutMs)
    : fd_(ConnectLoopback(port, "the HiSLIP server")), timeoutMs_(timeoutMs) {}

HislipTestClient::Channel::~Channel() {
    Close();
}

void HislipTestClient::Channel::Close() {
    // Setting fd_ to -1 makes a second Close, such as the destructor after an explicit Close, do
    // nothing.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void HislipTestClient::Channel::SendBytes(std::string_view bytes) {
    while (!bytes.empty()) {
        // The loop repeats because send may take only part of the bytes. MSG_NOSIGNAL turns a
        // write to a socket the server has closed into an error instead of SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void HislipTestClient::Channel::Send(MessageType type, std::uint8_t control,
                                     std::uint32_t parameter, std::string_view payload) {
    SendBytes(hislip::EncodeMessage(type, control, parameter, payload));
}

std::optional<Message> HislipTestClient::Channel::Read() {
    Message message;
    for (;;) {
        std::span<const std::byte> input(
            reinterpret_cast<const std::byte*>(buffer_.data()) + begin_, buffer_.size() - begin_);
        const auto before = input.size();
        // The decoder consumes bytes from the front of `input`. The difference in size moves
        // begin_, so the bytes still unread after a complete message stay in buffer_ for the next
        // call.
        const auto result = decoder_.Next(input, message);
        begin_ += before - input.size();
        if (result == hislip::MessageDecoder::Result::Message)
            return message;
        // Any result other than Message or NeedMore means the stream is broken, and Read reports
        // this like the end of the stream.
        if (result != hislip::MessageDecoder::Result::NeedMore)
            return std::nullopt;
        // The buffer is replaced only after the decoder asked for more input.
        buffer_.clear();
        begin_ = 0;
        pollfd pfd{fd_, POLLIN, 0};
        // A time-out and a poll error both return nullopt. This is what keeps a test from hanging
        // on a silent server.
        if (::poll(&pfd, 1, timeoutMs_) <= 0)
            return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        buffer_.assign(chunk, static_cast<std::size_t>(n));
    }
}

Message HislipTestClient::Channel::Expect(MessageType type) {
    auto message = Read();
    if (!message)
        throw std::runtime_error("no message where " +
                                 hislip::TypeName(static_cast<uint8_t>(type)) + " was expected");
    if (!message->header.Is(type))
        throw std::runtime_error(hislip::TypeName(message->header.type) + " (control " +
                                 std::to_string(message->header.control) + ", " + message->payload +
                                 ") where " + hislip::TypeName(static_cast<uint8_t>(type)) +
                                 " was expected");
    return *message;
}

bool HislipTestClient::Channel::PeerClosed() {
    // Data still arriving is read and thrown away. Only recv returning 0 (orderly close) or an
    // error counts as closed, and a quiet connection until the time-out returns false.
    for (;;) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs_) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return true;
    }
}

HislipTestClient::HislipTestClient(std::uint16_t port, std::uint16_t version, int timeoutMs)
    : sync_(port, timeoutMs), async_(port, timeoutMs) {
    sync_.Send(MessageType::Initialize, 0,
               hislip::InitializeParameter(version, hislip::VendorId('T', 'C')), "hislip0");
    const Message response = sync_.Expect(MessageType::InitializeResponse);
    // The InitializeResponse parameter packs the negotiated version in its high half and the
    // session id in its low half. AsyncInitialize needs that session id to bind the second
    // channel.
    version_ = hislip::HighHalf(response.header.parameter);
    sessionId_ = hislip::LowHalf(response.header.parameter);
    async_.Send(MessageType::AsyncInitialize, 0, sessionId_);
    async_.Expect(MessageType::AsyncInitializeResponse);
}

std::uint8_t HislipTestClient::TakeRmt() {
    // The flag goes out with only one message after a response is read in full, then it is
    // cleared.
    const bool delivered = rmtDelivered_;
    rmtDelivered_ = false;
    return delivered ? hislip::kRmtDelivered : 0;
}

std::uint32_t HislipTestClient::Write(std::string_view text) {
    // Each Write takes the next MessageID, and ReadResponse accepts only replies carrying this id.
    lastId_ = nextId_;
    nextId_ = hislip::NextMessageId(nextId_);
    sync_.Send(MessageType::DataEnd, TakeRmt(), lastId_, text);
    return lastId_;
}

std::string HislipTestClient::ReadResponse() {
    std::string response;
    for (;;) {
        auto message = sync_.Read();
        if (!message)
            throw std::runtime_error("no response");
        const auto& header = message->header;
        if (!header.Is(MessageType::Data) && !header.Is(MessageType::DataEnd))
            throw std::runtime_error(hislip::TypeName(header.type) + " instead of a response");
        if (header.parameter != lastId_)
            throw std::runtime_error("response with a wrong MessageID");
        response += message->payload;
        if (header.Is(MessageType::DataEnd)) {
            // The response is now complete, so the next Write or StatusQuery reports its delivery.
            rmtDelivered_ = true;
            return response;
        }
    }
}

std::string HislipTestClient::Query(std::string_view text) {
    Write(text);
    return ReadResponse();
}

std::uint8_t HislipTestClient::StatusQuery() {
    async_.Send(MessageType::AsyncStatusQuery, TakeRmt(), lastId_);
    return async_.Expect(MessageType::AsyncStatusResponse).header.control;
}

std::uint64_t HislipTestClient::NegotiateMaximumMessageSize(std::uint64_t clientMaximum) {
    async_.Send(MessageType::AsyncMaximumMessageSize, 0, 0, hislip::EncodeSize(clientMaximum));
    const auto size =
        hislip::DecodeSize(async_.Expect(MessageType::AsyncMaximumMessageSizeResponse).payload);
    if (!size)
        throw std::runtime_error("AsyncMaximumMessageSizeResponse without a size");
    return *size;
}

std::size_t HislipTestClient::DeviceClear() {
    async_.Send(MessageType::AsyncDeviceClear);
    // The feature byte from the acknowledge is echoed in DeviceClearComplete.
    const auto features = async_.Expect(MessageType::AsyncDeviceClearAcknowledge).header.control;
    sync_.Send(MessageType::DeviceClearComplete, features);
    std::size_t discarded = 0;
    for (;;) {
        auto message = sync_.Read();
        if (!message)
            throw std::runtime_error("no DeviceClearAcknowledge");
        if (message->header.Is(MessageType::DeviceClearAcknowledge))
            break;
        // Every message before DeviceClearAcknowledge is a remnant from before the clear, and its
        // payload counts as discarded.
        discarded += message->payload.size();
    }
    // After the clear the next Write starts again at kFirstMessageId, and there is no last message
    // until then.
    nextId_ = hislip::kFirstMessageId;
    lastId_ = hislip::kNoMessageId;
    rmtDelivered_ = false;
    return discarded;
}

}  // namespace norvanesa::sim::testing
