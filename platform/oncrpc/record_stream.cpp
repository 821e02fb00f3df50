#include "platform/oncrpc/record_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace norvanesa::oncrpc {

namespace {

constexpr std::size_t kInputChunk = 64 * 1024;
// Fragment bodies at least this long are received straight into the record.
constexpr std::size_t kDirectReceive = 16 * 1024;

int RemainingMs(TimePoint deadline) {
    if (deadline == kNoDeadline)
        return -1;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

std::string SystemText(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

void MakeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool PeerGoneError(int error) {
    return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ESHUTDOWN;
}

}  // namespace

RpcStatus WaitForSocket(int fd, short events, const Wait& wait) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wait.cancelFd, POLLIN, 0}};
        const int count = wait.cancelFd >= 0 ? 2 : 1;
        const int timeout = RemainingMs(wait.deadline);
        const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return RpcStatus(RpcErrc::Io, SystemText("poll", errno));
        }
        if (count == 2 && fds[1].revents != 0)
            return RpcStatus(RpcErrc::Cancelled, "the wait was cancelled");
        if (ready == 0) {
            if (timeout != 0 && RemainingMs(wait.deadline) != 0)
                continue;  // woke early (clock granularity)
            return RpcStatus(RpcErrc::Timeout, "timed out");
        }
        // Errors and hang-ups are reported by the send or receive that follows.
        return {};
    }
}

RpcStatus ConnectTcp(const std::string& host, std::uint16_t port, const Wait& wait, int& fd) {
    fd = -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return RpcStatus(RpcErrc::Unreachable,
                         "cannot resolve host '" + host + "': " + ::gai_strerror(rc));
    RpcStatus last(RpcErrc::Unreachable, "no address for host '" + host + "'");
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int s =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) {
            last = RpcStatus(RpcErrc::Io, SystemText("socket", errno));
            continue;
        }
        int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            last = WaitForSocket(s, POLLOUT, wait);
            if (!last.ok()) {
                ::close(s);
                if (last.code() == RpcErrc::Timeout)
                    last = RpcStatus(RpcErrc::Timeout,
                                     "timed out connecting to " + host + ":" + service);
                break;  // the wait is used up or cancelled: no point trying further addresses
            }
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
            rc = error == 0 ? 0 : -1;
            errno = error;
        }
        if (rc != 0) {
            last = RpcStatus(RpcErrc::Unreachable, "cannot connect to " + host + ":" + service +
                                                       ": " + std::strerror(errno));
            ::close(s);
            continue;
        }
        const int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd = s;
        last = {};
        break;
    }
    ::freeaddrinfo(found);
    return last;
}

RecordStream::RecordStream(int fd, std::size_t maxRecordSize) : assembler_(maxRecordSize) {
    Attach(fd);
}

RecordStream::~RecordStream() {
    Close();
}

void RecordStream::Attach(int fd) {
    Close();
    fd_ = fd;
    if (fd_ >= 0)
        MakeNonBlocking(fd_);
}

void RecordStream::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    assembler_.Reset();
    inBegin_ = inEnd_ = 0;
    recordTaken_ = false;
}

int RecordStream::Release() {
    const int fd = fd_;
    fd_ = -1;
    Close();
    return fd;
}

void RecordStream::set_max_record_size(std::size_t size) {
    assembler_.set_max_record_size(size);
}

RpcStatus RecordStream::Fill(const Wait& wait) {
    if (in_.size() < kInputChunk)
        in_.resize(kInputChunk);
    inBegin_ = inEnd_ = 0;
    std::span<std::uint8_t> direct = assembler_.BodySpace();
    const bool toRecord = direct.size() >= kDirectReceive;
    std::uint8_t* target = toRecord ? direct.data() : in_.data();
    const std::size_t room = toRecord ? direct.size() : in_.size();
    for (;;) {
        const ssize_t n = ::recv(fd_, target, room, MSG_DONTWAIT);
        if (n > 0) {
            if (toRecord)
                assembler_.CommitBody(static_cast<std::size_t>(n));
            else
                inEnd_ = static_cast<std::size_t>(n);
            return {};
        }
        if (n == 0 || (n < 0 && PeerGoneError(errno))) {
            return RpcStatus(RpcErrc::Closed, assembler_.AtRecordBoundary()
                                                  ? "the peer closed the connection"
                                                  : "the peer closed the connection in the "
                                                    "middle of a message");
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return RpcStatus(RpcErrc::Io, SystemText("recv", errno));
        if (RpcStatus waited = WaitForSocket(fd_, POLLIN, wait); !waited.ok())
            return waited;
    }
}

RpcStatus RecordStream::Receive(const Wait& wait) {
    if (fd_ < 0)
        return RpcStatus(RpcErrc::Closed, "not connected");
    if (recordTaken_) {
        assembler_.NextRecord();
        recordTaken_ = false;
    }
    for (;;) {
        if (inBegin_ < inEnd_)
            inBegin_ += assembler_.Feed(
                std::span<const std::uint8_t>(in_.data() + inBegin_, inEnd_ - inBegin_));
        switch (assembler_.state()) {
            case RecordAssembler::State::Complete:
                recordTaken_ = true;
                return {};
            case RecordAssembler::State::Failed:
                return RpcStatus(RpcErrc::Protocol, assembler_.error());
            case RecordAssembler::State::NeedMore:
                break;
        }
        if (inBegin_ < inEnd_)
            continue;
        if (RpcStatus filled = Fill(wait); !filled.ok())
            return filled;
    }
}

RpcStatus RecordStream::Send(std::span<const std::uint8_t> bytes, const Wait& wait) {
    if (fd_ < 0)
        return RpcStatus(RpcErrc::Closed, "not connected");
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (PeerGoneError(errno))
            return RpcStatus(RpcErrc::Closed, "the peer closed the connection");
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return RpcStatus(RpcErrc::Io, SystemText("send", errno));
        if (RpcStatus waited = WaitForSocket(fd_, POLLOUT, wait); !waited.ok())
            return waited;
    }
    return {};
}

}  // namespace norvanesa::oncrpc
