#include "tests/platform/visa/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace norvanesa::visa::testing {

// Loops because send may accept fewer bytes than asked. On an error it gives up silently.
// MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE.
void LoopbackConnection::Send(std::string_view bytes) {
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

// The shutdown makes the client see end of stream. Setting fd_ to -1 makes IsOpen false, which
// stops ServeConnection from dispatching further lines.
void LoopbackConnection::Close() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        fd_ = -1;  // the server closes the descriptor when the connection ends
    }
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0, so bind picks an ephemeral port, which getsockname reads back below.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A socket() failure surfaces here as a failed bind on descriptor -1.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::pipe(stopPipe_) != 0) {
        throw std::runtime_error("loopback server cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last so that Serve sees a listening socket, the pipe and the port already set.
    thread_ = std::thread(&LoopbackServer::Serve, this);
}

LoopbackServer::~LoopbackServer() {
    char stop = 1;
    (void)!::write(stopPipe_[1], &stop, 1);
    // Joined before the descriptors are closed, so the thread never polls a closed or reused
    // descriptor.
    thread_.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string LoopbackServer::SocketResource() const {
    return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
}

std::string LoopbackServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string LoopbackServer::ReceivedAtLeast(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // Returns after 10 s even if fewer than `count` bytes arrived, so callers must still check the
    // content. It is woken by notify_all in ServeConnection.
    receivedMore_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return received_.size() >= count; });
    return received_;
}

std::uint16_t LoopbackServer::UnusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

void LoopbackServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // A failed poll, for example one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        // The stop pipe is checked before accept, so shutdown wins even when a client is also
        // pending.
        if (fds[1].revents != 0) {
            return;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Counted before serving, so Connections includes a client whose session is still running.
        connections_.fetch_add(1);
        ServeConnection(fd);
        ::close(fd);
    }
}

void LoopbackServer::ServeConnection(int fd) {
    LoopbackConnection connection(fd);
    std::string pending;
    char buffer[65536];
    while (connection.IsOpen()) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            return;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // 0 means the client closed; either case ends this connection and Serve closes the
        // descriptor.
        if (n <= 0) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // Whole chunks are recorded before line splitting, so partial lines and bytes after a
            // Close still show in Received.
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        receivedMore_.notify_all();
        // `pending` carries a partial line across reads: the chunks "A?\nB" then "?\n" give lines
        // "A?" and "B?".
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t eol;
        // IsOpen is rechecked so that lines after a handler's Close are dropped.
        while (connection.IsOpen() && (eol = pending.find('\n')) != std::string::npos) {
            // Only the line feed is removed; a preceding carriage return stays in the line.
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            handler_(line, connection);
        }
    }
}

}  // namespace norvanesa::visa::testing
