#include "simulator/hislip_channel.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace norvanesa::sim {

namespace {

constexpr std::size_t kReceiveBuffer = 64 * 1024;
// How long SendIfReady waits for another sender to finish its message.
constexpr std::chrono::milliseconds kNoticeLockWait{200};

}  // namespace

HislipChannel::HislipChannel(int fd, std::uint64_t maxPayload)
    : fd_(fd), decoder_(maxPayload), buffer_(kReceiveBuffer) {}

HislipChannel::~HislipChannel() {
    ::close(fd_);
}

void HislipChannel::Shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
}

HislipChannel::Receive HislipChannel::Read(hislip::Message& out) {
    for (;;) {
        std::span<const std::byte> input(buffer_.data() + begin_, end_ - begin_);
        const auto result = decoder_.Next(input, out);
        begin_ = end_ - input.size();
        switch (result) {
            case hislip::MessageDecoder::Result::Message:
                return Receive::Message;
            case hislip::MessageDecoder::Result::Oversized:
                return Receive::Oversized;
            case hislip::MessageDecoder::Result::Malformed:
                return Receive::Malformed;
            case hislip::MessageDecoder::Result::NeedMore:
                break;
        }
        begin_ = end_ = 0;
        ssize_t n;
        do {
            n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return Receive::Closed;
        end_ = static_cast<std::size_t>(n);
    }
}

std::optional<hislip::Header> HislipChannel::BufferedHeader() const {
    if (decoder_.mid_message() || end_ - begin_ < hislip::kHeaderSize)
        return std::nullopt;
    hislip::Header header;
    const std::span<const std::byte, hislip::kHeaderSize> bytes(buffer_.data() + begin_,
                                                                hislip::kHeaderSize);
    if (hislip::DecodeHeader(bytes, decoder_.max_payload(), header) != hislip::HeaderCheck::Ok)
        return std::nullopt;
    return header;
}

bool HislipChannel::Send(hislip::MessageType type, std::uint8_t control, std::uint32_t parameter,
                         std::string_view payload) {
    const auto header =
        hislip::EncodeHeader(hislip::MakeHeader(type, control, parameter, payload.size()));
    std::lock_guard lock(sendMutex_);
    return SendLocked(header, payload, 0);
}

bool HislipChannel::SendIfReady(hislip::MessageType type, std::uint8_t control,
                                std::uint32_t parameter) {
    const auto header = hislip::EncodeHeader(hislip::MakeHeader(type, control, parameter));
    // Polled rather than a timed mutex: sends hold the lock only for one message, so the
    // wait is short, and the sanitizers understand plain mutexes.
    std::unique_lock lock(sendMutex_, std::defer_lock);
    const auto giveUp = std::chrono::steady_clock::now() + kNoticeLockWait;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return SendLocked(header, {}, MSG_DONTWAIT);
}

bool HislipChannel::SendLocked(const hislip::HeaderBytes& header, std::string_view payload,
                               int flags) {
    iovec parts[2] = {
        {const_cast<std::byte*>(header.data()), header.size()},
        {const_cast<char*>(payload.data()), payload.size()},
    };
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = payload.empty() ? 1 : 2;
    std::size_t left = header.size() + payload.size();
    while (left > 0) {
        const ssize_t n = ::sendmsg(fd_, &message, flags | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A droppable notice that found no room went out not at all (EAGAIN before any
            // byte); any other failure means the peer is gone.
            return false;
        }
        // Once part of a message is on the wire the rest must follow, or the stream would
        // be out of step: from here on wait for room.
        flags &= ~MSG_DONTWAIT;
        left -= static_cast<std::size_t>(n);
        auto done = static_cast<std::size_t>(n);
        while (done > 0 && message.msg_iovlen > 0) {
            iovec& part = message.msg_iov[0];
            const std::size_t take = std::min(done, part.iov_len);
            part.iov_base = static_cast<char*>(part.iov_base) + take;
            part.iov_len -= take;
            done -= take;
            if (part.iov_len == 0) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    return true;
}

}  // namespace norvanesa::sim
