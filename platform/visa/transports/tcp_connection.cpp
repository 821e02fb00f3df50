/*
 * Wraps one socket descriptor with deadline-bound connect, send and receive. Connect resolves the
 * host and tries each address with a non-blocking connect waited on by poll, then switches the
 * socket to blocking mode. ReceiveSome can then block in recv, bounded by SO_RCVTIMEO, which
 * ArmReceiveTimeout re-sets only when the remaining milliseconds change. SendAll and
 * ReceiveAvailable pass MSG_DONTWAIT, and SendAll polls for writability when the socket buffer is
 * full. Once recv returns 0, peerClosed_ latches and every later send or receive fails with
 * PeerClosed.
 */
#include "platform/visa/transports/tcp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace norvanesa::visa {

namespace {

// Turns an errno value into the system's message text for the status descriptions.
std::string SystemText(int error) {
    char buffer[256];
    // GNU strerror_r returns the message (possibly not in buffer).
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text;
}

// Waits for `events` on fd until the deadline: 1 ready, 0 timed out, -1 error (errno).
int Wait(int fd, short events, const Deadline& deadline) {
    // RemainingMs is read afresh on each pass, so retries after EINTR or an early wake-up never
    // extend the deadline.
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, deadline.RemainingMs());
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc == 0 && !deadline.Expired() && !deadline.IsInfinite()) {
            continue;  // poll's millisecond rounding woke us early
        }
        return rc;
    }
}

}  // namespace

// The source is left with descriptor -1, so its destructor closes nothing and only one object owns
// the socket.
TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      peerClosed_(other.peerClosed_),
      peer_(std::move(other.peer_)) {}

// The descriptor held before the move is closed first; the self-move check keeps a socket from
// being closed under itself.
TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        peerClosed_ = other.peerClosed_;
        peer_ = std::move(other.peer_);
    }
    return *this;
}

TcpConnection::~TcpConnection() {
    Close();
}

// Resetting fd_ to -1 lets Close run again, including from the destructor, without closing a
// descriptor twice.
void TcpConnection::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Status TcpConnection::PeerClosed() const {
    return Status(kErrorIo, "The instrument at " + peer_ + " closed the connection.");
}

Status TcpConnection::Closed() const {
    return Status(kErrorIo, "The connection to " + peer_ + " is closed.");
}

Status TcpConnection::Connect(const std::string& hostIn, std::uint16_t port,
                              const Deadline& deadline, TcpConnection& out) {
    std::string host = hostIn;
    // For example, "[fe80::1]" is resolved as "fe80::1", while peer keeps the text as given, such
    // as "[::1]:5025".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    std::string peer = hostIn + ":" + std::to_string(port);

    addrinfo hints{};
    // AF_UNSPEC returns both IPv4 and IPv6 addresses, which the loop below tries in the resolver's
    // order.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (gai != 0) {
        // EAI_SYSTEM means the resolver's reason is in errno rather than in the gai code.
        std::string reason = gai == EAI_SYSTEM ? SystemText(errno) : ::gai_strerror(gai);
        return Status(kErrorResourceNotFound,
                      "Cannot resolve the host \"" + hostIn + "\": " + reason + ".");
    }

    // Holds the latest failure and is returned when every address fails; its own text only appears
    // when the list holds no address.
    Status last(kErrorResourceNotFound, "No address found for " + peer + ".");
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        // Non-blocking so that connect returns EINPROGRESS and the wait can respect the deadline;
        // CLOEXEC keeps the socket from child processes.
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          ai->ai_protocol);
        if (fd < 0) {
            last = Status(kErrorResourceNotFound,
                          "Cannot create a socket for " + peer + ": " + SystemText(errno) + ".");
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        int error = rc == 0 ? 0 : errno;
        if (rc != 0 && error == EINPROGRESS) {
            int ready = Wait(fd, POLLOUT, deadline);
            // The next address is still tried against the same deadline.
            if (ready == 0) {
                ::close(fd);
                last = Status(kErrorTimeout, "Connecting to " + peer +
                                                 " did not complete before the open timeout.");
                continue;
            }
            // Once the socket is writable, SO_ERROR holds the connect result: 0 for success or the
            // system error.
            socklen_t len = sizeof error;
            if (ready < 0) {
                error = errno;
            } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
                error = errno;
            }
        }
        if (error != 0) {
            ::close(fd);
            last = Status(kErrorResourceNotFound,
                          "Cannot connect to " + peer + ": " + SystemText(error) + ".");
            continue;
        }
        // TCP_NODELAY sends short commands at once instead of holding them to coalesce.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Receives block with a timeout (SO_RCVTIMEO) so that a reply costs one system
        // call; sends and polls for data at hand pass MSG_DONTWAIT.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        ::freeaddrinfo(list);
        // Closes any socket `out` already held before it takes the new one.
        out.Close();
        out.fd_ = fd;
        out.peer_ = peer;
        return {};
    }
    ::freeaddrinfo(list);
    return last;
}

Status TcpConnection::SendAll(std::span<const std::byte> data, const Deadline& deadline) {
    if (fd_ < 0) {
        return Closed();
    }
    if (peerClosed_) {
        return PeerClosed();
    }
    std::size_t sent = 0;
    // Loops over partial sends, each continuing from `sent`, until every byte is accepted.
    while (sent < data.size()) {
        ssize_t n =
            ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The socket buffer is full: wait for room until the deadline, then retry the send.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int ready = Wait(fd_, POLLOUT, deadline);
            if (ready == 0) {
                return Status(kErrorTimeout, "The instrument at " + peer_ +
                                                 " did not accept the data before the timeout (" +
                                                 std::to_string(sent) + " of " +
                                                 std::to_string(data.size()) + " bytes sent).");
            }
            if (ready < 0) {
                return Status(kErrorIo, "Waiting to send to " + peer_ +
                                            " failed: " + SystemText(errno) + ".");
            }
            continue;
        }
        // A zero return for a non-empty send is reported as EPIPE.
        int error = n < 0 ? errno : EPIPE;
        return Status(kErrorIo, "Sending to " + peer_ + " failed: " + SystemText(error) + ".");
    }
    return {};
}

Status TcpConnection::ReceiveAvailable(std::span<std::byte> buffer, std::size_t& received) {
    received = 0;
    if (fd_ < 0) {
        return Closed();
    }
    if (peerClosed_) {
        return PeerClosed();
    }
    if (buffer.empty()) {
        return {};
    }
    for (;;) {
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            received = static_cast<std::size_t>(n);
            return {};
        }
        // A zero-byte recv means the peer ended the stream; this latches and fails every later
        // call.
        if (n == 0) {
            peerClosed_ = true;
            return PeerClosed();
        }
        if (errno == EINTR) {
            continue;
        }
        // Nothing is waiting: this is success with received = 0.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return {};
        }
        return Status(kErrorIo, "Receiving from " + peer_ + " failed: " + SystemText(errno) + ".");
    }
}

bool TcpConnection::ArmReceiveTimeout(const Deadline& deadline) {
    // SO_RCVTIMEO in whole milliseconds, set only when it changes: during one operation the
    // remaining time moves by a millisecond at a time, so this is rarely a system call.
    int ms = deadline.RemainingMs();
    int wanted = ms < 0 ? 0 : ms;  // 0 = block for ever
    if (wanted == receiveTimeoutMs_) {
        return true;
    }
    timeval tv{};
    // For example, 2500 ms becomes 2 s and 500000 µs.
    tv.tv_sec = wanted / 1000;
    tv.tv_usec = (wanted % 1000) * 1000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return false;
    }
    receiveTimeoutMs_ = wanted;
    return true;
}

Status TcpConnection::ReceiveSome(std::span<std::byte> buffer, const Deadline& deadline,
                                  std::size_t& received, bool waitAll) {
    received = 0;
    if (fd_ < 0) {
        return Closed();
    }
    if (peerClosed_) {
        return PeerClosed();
    }
    if (buffer.empty()) {
        return {};
    }
    for (;;) {
        // With the deadline passed, one non-blocking attempt still returns data that has already
        // arrived.
        if (deadline.Expired()) {
            // Only what is already here.
            Status status = ReceiveAvailable(buffer, received);
            if (!status.ok() || received > 0) {
                return status;
            }
            return Status(kErrorTimeout, "No data from the instrument at " + peer_ +
                                             " before the timeout expired.");
        }
        // Armed before every recv, so a retry after the receive timeout runs out waits only for
        // the time left.
        if (!ArmReceiveTimeout(deadline)) {
            return Status(kErrorIo, "Cannot set the receive timeout for " + peer_ + ": " +
                                        SystemText(errno) + ".");
        }
        // MSG_WAITALL lets one call fill an exact-size block, and it can still return short on
        // timeout or a signal.
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), waitAll ? MSG_WAITALL : 0);
        if (n > 0) {
            received = static_cast<std::size_t>(n);
            return {};
        }
        if (n == 0) {
            peerClosed_ = true;
            return PeerClosed();
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            continue;  // interrupted, or the receive timeout ran out: check the deadline
        }
        return Status(kErrorIo, "Receiving from " + peer_ + " failed: " + SystemText(errno) + ".");
    }
}

void TcpConnection::DiscardPending() {
    std::byte scratch[4096];
    std::size_t received = 0;
    // Drains 4096 bytes at a time until nothing is left; a closed peer or a failure stops it.
    while (fd_ >= 0 && ReceiveAvailable(scratch, received).ok() && received > 0) {
    }
}

}  // namespace norvanesa::visa
