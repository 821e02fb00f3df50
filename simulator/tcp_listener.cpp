/*
 * Opens IPv4 sockets with close-on-exec set and provides a blocking accept that another thread can
 * cancel. The listener pairs its listening socket with an eventfd, and Accept polls both. Wake
 * writes to the eventfd, which is never read back, so it stays readable and every Accept from then
 * on returns -1. Close releases both descriptors.
 */
#include "simulator/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace norvanesa::sim {

namespace {

std::system_error SystemError(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// Port 0 lets the kernel choose a port; getsockname then reports the port actually bound through
// boundPort.
int BindIpv4(int type, const std::string& address, std::uint16_t port, std::uint16_t& boundPort) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: '" + address + "'");
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SystemError("socket");
    // SO_REUSEADDR lets a restarted server bind a port whose earlier connections are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(),
                                "bind " + address + ":" + std::to_string(port));
    }
    socklen_t length = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length);
    boundPort = ntohs(sin.sin_port);
    return fd;
}

TcpListener::~TcpListener() {
    Close();
}

void TcpListener::Open(const std::string& bindAddress, std::uint16_t port) {
    // Closing first lets Open be called again without leaking the previous descriptors.
    Close();
    listenFd_ = BindIpv4(SOCK_STREAM, bindAddress, port, port_);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        // The error is built before Close so that it carries the eventfd errno.
        auto error = SystemError("eventfd");
        Close();
        throw error;
    }
}

int TcpListener::Accept() {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // The wake descriptor is checked before the listening one, so a stop wins over a pending
        // connection.
        if (fds[1].revents != 0)
            return -1;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: give the clients a moment to go rather than spin.
            if (errno == EMFILE || errno == ENFILE) {
                // Waiting on the wake descriptor keeps this pause interruptible by Wake.
                pollfd wake{wakeFd_, POLLIN, 0};
                ::poll(&wake, 1, 50);
            }
            continue;
        }
        // TCP_NODELAY sends short replies without the Nagle delay.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
}

void TcpListener::Wake() {
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter. The write result is ignored.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void TcpListener::Close() {
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    // Resetting to -1 makes a second Close do nothing.
    listenFd_ = -1;
    wakeFd_ = -1;
}

}  // namespace norvanesa::sim
