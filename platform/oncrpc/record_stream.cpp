/*
 * Moves ONC RPC records over a TCP socket under a Wait, which gives a deadline and optionally a
 * descriptor whose readability cancels the wait. ConnectTcp opens the connection.
 * RecordStream::Send writes whole encoded records, and Receive returns the next record by feeding
 * received bytes to a RecordAssembler. Receive reads into a 64 KiB input buffer, or straight into
 * the record for long fragment bodies, and bytes left after a complete record stay buffered for
 * the next call.
 */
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

// Returns -1 for no deadline, which poll takes as waiting forever. Otherwise the time left is
// rounded up and capped to int, so 1.2 ms left gives 2, not 1.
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

bool PeerGoneError(int error) {
    return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ESHUTDOWN;
}

}  // namespace

RpcStatus WaitForSocket(int fd, short events, const Wait& wait) {
    for (;;) {
        // The cancel descriptor is only watched when set; with count 1, poll ignores the second
        // entry.
        pollfd fds[2] = {{fd, events, 0}, {wait.cancelFd, POLLIN, 0}};
        const int count = wait.cancelFd >= 0 ? 2 : 1;
        const int timeout = RemainingMs(wait.deadline);
        const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return RpcStatus(RpcErrc::Io, SystemText("poll", errno));
        }
        // Cancellation is checked first, so it wins when both descriptors are ready.
        if (count == 2 && fds[1].revents != 0)
            return RpcStatus(RpcErrc::Cancelled, "the wait was cancelled");
        if (ready == 0) {
            // A zero return while time is still left is retried rather than reported.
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
    // The port is passed as a numeric service (AI_NUMERICSERV), so no service lookup happens.
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return RpcStatus(RpcErrc::Unreachable,
                         "cannot resolve host '" + host + "': " + ::gai_strerror(rc));
    RpcStatus last(RpcErrc::Unreachable, "no address for host '" + host + "'");
    // Tries each resolved address in turn; `last` keeps the latest failure, so the returned
    // message is for the last address tried.
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Non-blocking, so the wait can bound connect.
        const int s =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) {
            last = RpcStatus(RpcErrc::Io, SystemText("socket", errno));
            continue;
        }
        int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
        // EINPROGRESS means the connect goes on in the background. Writability marks its end, and
        // SO_ERROR gives its outcome, which is copied into errno for the message below.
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
        // TCP_NODELAY sends a record without Nagle delay. The socket is made blocking again
        // because ReceiveInto relies on SO_RCVTIMEO and MSG_WAITALL, while Send passes
        // MSG_DONTWAIT itself.
        const int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK);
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

// A new socket starts with no receive timeout, which the cached value 0 stands for.
void RecordStream::Attach(int fd) {
    Close();
    fd_ = fd;
    receiveTimeoutMs_ = 0;
}

void RecordStream::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    assembler_.Reset();
    inBegin_ = inEnd_ = 0;
    recordTaken_ = false;
}

// Takes the descriptor out before Close, so it stays open for the caller, while buffered input and
// any partial record are dropped.
int RecordStream::Release() {
    const int fd = fd_;
    fd_ = -1;
    Close();
    return fd;
}

void RecordStream::set_max_record_size(std::size_t size) {
    assembler_.set_max_record_size(size);
}

// Skips the system call when this timeout is already armed. 2500 ms becomes 2 s and 500000 µs, and
// 0 means no limit.
bool RecordStream::ArmReceiveTimeout(int ms) {
    if (ms == receiveTimeoutMs_)
        return true;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return false;
    receiveTimeoutMs_ = ms;
    return true;
}

RpcStatus RecordStream::ReceiveInto(std::uint8_t* target, std::size_t room, bool waitAll,
                                    const Wait& wait, std::size_t& received) {
    received = 0;
    for (;;) {
        // A fragment body of known length is waited for whole (the deadline still bounds
        // the wait): one wake-up for a block instead of one per segment.
        int flags = waitAll ? MSG_WAITALL : 0;
        // With a cancel descriptor, the waiting happens in poll, which can be cancelled, and recv
        // then only takes what is already there.
        if (wait.cancelFd >= 0) {
            if (RpcStatus waited = WaitForSocket(fd_, POLLIN, wait); !waited.ok())
                return waited;
            flags = MSG_DONTWAIT;
        } else {
            const int ms = RemainingMs(wait.deadline);
            if (ms == 0)
                flags = MSG_DONTWAIT;  // the deadline has passed: only what is here
            else if (!ArmReceiveTimeout(ms < 0 ? 0 : ms))
                return RpcStatus(RpcErrc::Io, SystemText("setsockopt", errno));
        }
        const ssize_t n = ::recv(fd_, target, room, flags);
        if (n > 0) {
            received = static_cast<std::size_t>(n);
            return {};
        }
        // End of stream or a reset becomes Closed; the message tells whether a record was cut off.
        if (n == 0 || PeerGoneError(errno)) {
            return RpcStatus(RpcErrc::Closed, assembler_.AtRecordBoundary()
                                                  ? "the peer closed the connection"
                                                  : "the peer closed the connection in the "
                                                    "middle of a message");
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return RpcStatus(RpcErrc::Io, SystemText("recv", errno));
        // EAGAIN after the receive timeout, or after a poll wake-up with nothing to read, loops
        // again until the deadline has passed.
        if (wait.cancelFd < 0 && RemainingMs(wait.deadline) == 0)
            return RpcStatus(RpcErrc::Timeout, "timed out");
    }
}

RpcStatus RecordStream::Fill(const Wait& wait) {
    // The input buffer is allocated once and reused. Receive calls Fill only when every buffered
    // byte has been fed, so reading restarts at 0.
    if (in_.size() < kInputChunk)
        in_.resize(kInputChunk);
    inBegin_ = inEnd_ = 0;
    // A large fragment body is received straight into the record, the rest through the
    // input buffer, so a short reply takes one system call.
    std::span<std::uint8_t> direct = assembler_.BodySpace();
    // A body under 16 KiB is read through in_ together with whatever header follows, so a short
    // reply takes one recv.
    const bool toRecord = direct.size() >= kDirectReceive;
    std::size_t n = 0;
    if (RpcStatus status = ReceiveInto(toRecord ? direct.data() : in_.data(),
                                       toRecord ? direct.size() : in_.size(), toRecord, wait, n);
        !status.ok())
        return status;
    // Direct bytes skip Feed and are counted through CommitBody; buffered bytes wait for Feed in
    // Receive.
    if (toRecord)
        assembler_.CommitBody(n);
    else
        inEnd_ = n;
    return {};
}

RpcStatus RecordStream::Receive(const Wait& wait) {
    if (fd_ < 0)
        return RpcStatus(RpcErrc::Closed, "not connected");
    // The previous record is released only here, so record() stays valid until the next Receive.
    if (recordTaken_) {
        assembler_.NextRecord();
        recordTaken_ = false;
    }
    for (;;) {
        // Bytes left over from an earlier recv, possibly the start of this record, are fed before
        // reading more.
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
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE. MSG_DONTWAIT keeps a
        // full send buffer from blocking; WaitForSocket bounds that wait instead.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            // A partial send leaves the rest for the next pass.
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
