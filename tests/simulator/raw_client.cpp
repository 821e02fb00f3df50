/*
 * Loopback TCP client for tests. Send writes every byte, and each read draws from buffer_, which
 * Fill extends by one recv after waiting up to timeoutMs_. ReadLine, ReadBlock and ReadBytes take
 * whole units from the front of buffer_ and leave the rest, so pipelined replies can be read one
 * by one. Because every wait is bounded by poll, a missing reply comes back as nullopt, a short
 * string or false instead of a hang.
 */
#include "tests/simulator/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace norvanesa::sim::testing {

int ConnectLoopback(std::uint16_t port, std::string_view server) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket and a failed connect end in the same exception, and the descriptor is closed
    // only when one was opened.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot connect to " + std::string(server));
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

RawClient::RawClient(std::uint16_t port, int timeoutMs)
    : fd_(ConnectLoopback(port, "the simulator")), timeoutMs_(timeoutMs) {}

RawClient::~RawClient() {
    ::close(fd_);
}

void RawClient::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE; the loop handles partial sends.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool RawClient::Fill() {
    pollfd pfd{fd_, POLLIN, 0};
    // A time-out (0), an error (negative) and end of stream (recv returns 0) all give false.
    if (::poll(&pfd, 1, timeoutMs_) <= 0)
        return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> RawClient::ReadLine() {
    for (;;) {
        if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            return line;
        }
        if (!Fill())
            return std::nullopt;
    }
}

std::string RawClient::Query(std::string_view command) {
    Send(std::string(command) + "\n");
    auto line = ReadLine();
    if (!line)
        throw std::runtime_error("no reply to " + std::string(command));
    return *line;
}

std::optional<std::string> RawClient::ReadBlock() {
    while (buffer_.size() < 2)
        if (!Fill())
            return std::nullopt;
    // Expects the header "#<d><d digits of length>", such as "#3300": digits is 3 and length is
    // 300, so 2 + 3 + 300 + 1 = 306 bytes must arrive, counting the final line feed.
    if (buffer_[0] != '#' || buffer_[1] < '1' || buffer_[1] > '9')
        return std::nullopt;
    const std::size_t digits = static_cast<std::size_t>(buffer_[1] - '0');
    while (buffer_.size() < 2 + digits)
        if (!Fill())
            return std::nullopt;
    const std::size_t length = std::stoul(buffer_.substr(2, digits));
    while (buffer_.size() < 2 + digits + length + 1)
        if (!Fill())
            return std::nullopt;
    std::string data = buffer_.substr(2 + digits, length);
    // When the terminator is wrong, nothing is erased and the bytes stay in buffer_.
    if (buffer_[2 + digits + length] != '\n')
        return std::nullopt;
    buffer_.erase(0, 2 + digits + length + 1);
    return data;
}

std::string RawClient::ReadBytes(std::size_t count) {
    // Fills until count bytes are buffered or a wait fails, then returns what is there.
    while (buffer_.size() < count && Fill()) {
    }
    const std::size_t n = std::min(count, buffer_.size());
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
}

bool RawClient::PeerClosed() {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs_) <= 0)
        return false;
    char byte;
    // MSG_PEEK leaves any pending byte unread; only a zero-length recv, meaning end of stream,
    // counts as closed, so unread data gives false.
    return ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
}

bool RawClient::DataWithin(int ms) {
    // Bytes already in buffer_ count as data; otherwise the result is whether the socket turns
    // readable within ms, which a close also does.
    if (!buffer_.empty())
        return true;
    pollfd pfd{fd_, POLLIN, 0};
    return ::poll(&pfd, 1, ms) > 0;
}

}  // namespace norvanesa::sim::testing
