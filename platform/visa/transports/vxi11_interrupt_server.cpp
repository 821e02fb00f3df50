/*
 * Runs a small RPC server on its own thread that answers device_intr_srq calls from an instrument
 * and invokes a callback for each one whose arguments decode. Start opens a listening IPv4 socket
 * on a kernel-chosen port and a pipe, and the constructor starts Run on the thread. The destructor
 * writes to the pipe, which wakes Run's poll, then joins the thread and closes the descriptors.
 * Run polls the pipe, the listener and up to four connections, reads whole records and hands each
 * to Answer, which decodes the call and writes one reply record back.
 */
#include "platform/visa/transports/vxi11_interrupt_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/oncrpc/record_marking.h"
#include "platform/oncrpc/record_stream.h"
#include "platform/oncrpc/rpc_message.h"
#include "platform/oncrpc/vxi11_messages.h"

namespace norvanesa::visa {

namespace {

namespace vxi11 = oncrpc::vxi11;

// A fifth connection is accepted and closed at once while four stay open.
constexpr std::size_t kMaxConnections = 4;
constexpr std::size_t kMaxRecord = 4096;
// A call record arrives whole in one segment; a peer that sends part of one is given this
// long for the rest.
constexpr auto kRecordWait = std::chrono::milliseconds(1000);

// Answers one call record; false when the record is no call (the connection is dropped).
bool Answer(oncrpc::RecordStream& stream, const std::function<void()>& callback) {
    // The same reader serves the call header and then the procedure's parameters, so Decode below
    // continues where DecodeCall stopped.
    oncrpc::XdrReader args(stream.record());
    oncrpc::CallHeader call;
    oncrpc::Bytes reply;
    // BeginRecord and EndRecord bracket the reply so it goes out as one record-marked message.
    oncrpc::BeginRecord(reply);
    oncrpc::XdrWriter out(reply);
    switch (oncrpc::DecodeCall(args, call)) {
        case oncrpc::CallCheck::Malformed:
            return false;
        // A call in another RPC version still gets a mismatch reply keyed by its xid, and the
        // connection stays open.
        case oncrpc::CallCheck::WrongRpcVersion:
            oncrpc::EncodeRpcMismatch(out, call.xid);
            break;
        case oncrpc::CallCheck::Ok: {
            // When program, version or procedure do not match, the error reply is already written
            // and true comes back; only device_intr_srq goes further.
            if (oncrpc::AnswerAllButProcedure(out, call, vxi11::kInterruptProgram, vxi11::kVersion,
                                              vxi11::kDeviceIntrSrq))
                break;
            vxi11::DeviceSrqParms parms;
            // Parameters that do not decode get a GarbageArgs reply and never reach the callback.
            if (!oncrpc::Decode(args, parms)) {
                oncrpc::EncodeAcceptedReply(out, call.xid, oncrpc::AcceptStat::GarbageArgs);
            } else {
                // The callback runs on the server thread before the reply is sent, so a slow
                // callback delays this reply and every other connection.
                callback();
                oncrpc::EncodeAcceptedReply(out, call.xid, oncrpc::AcceptStat::Success);
            }
            break;
        }
    }
    oncrpc::EndRecord(reply);
    // Never wait for room: a peer that does not read its replies loses them.
    (void)stream.Send(reply, oncrpc::Wait{oncrpc::Clock::now(), -1});
    return true;
}

}  // namespace

// On any failure of socket, bind, listen, getsockname or pipe2, errno's text is taken before close
// can change it, and out is left untouched.
Status Vxi11InterruptServer::Start(std::uint32_t address, Callback callback,
                                   std::unique_ptr<Vxi11InterruptServer>& out) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 in local lets the kernel pick a free port; getsockname then reads the chosen one back
    // into local.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    socklen_t length = sizeof local;
    int stop[2] = {-1, -1};
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        ::pipe2(stop, O_CLOEXEC) != 0) {
        const std::string reason = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return Status(kErrorSystem,
                      "Cannot listen for the instrument's service requests: " + reason + ".");
    }
    // From here the server owns the listening socket and both pipe ends.
    out.reset(
        new Vxi11InterruptServer(fd, stop[0], stop[1], ntohs(local.sin_port), std::move(callback)));
    return {};
}

// thread_ is the last member, so Run starts only after every other member is set.
Vxi11InterruptServer::Vxi11InterruptServer(int listenFd, int stopRead, int stopWrite,
                                           std::uint16_t port, Callback callback)
    : listenFd_(listenFd),
      stopRead_(stopRead),
      stopWrite_(stopWrite),
      port_(port),
      callback_(std::move(callback)),
      thread_([this] { Run(); }) {}

Vxi11InterruptServer::~Vxi11InterruptServer() {
    // The byte makes stopRead_ readable, which ends Run's poll and any Receive waiting on
    // stopRead_, so join does not hang.
    [[maybe_unused]] const ssize_t n = ::write(stopWrite_, "x", 1);
    thread_.join();
    ::close(listenFd_);
    ::close(stopRead_);
    ::close(stopWrite_);
}

void Vxi11InterruptServer::Run() {
    std::vector<std::unique_ptr<oncrpc::RecordStream>> connections;
    std::vector<pollfd> fds;
    for (;;) {
        // The poll set is rebuilt on each pass: slot 0 the stop pipe, slot 1 the listener, slot i
        // + 2 connection i.
        fds.assign({{stopRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}});
        for (const auto& c : connections)
            fds.push_back({c->fd(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop request wins over pending work; the pipe byte is never read, so it stays
        // readable.
        if (fds[0].revents != 0)
            return;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (fds[i + 2].revents == 0)
                continue;
            auto& stream = *connections[i];
            do {
                const oncrpc::Wait wait{oncrpc::Clock::now() + kRecordWait, stopRead_};
                // A failed or stopped receive, or a record that is no call, closes the connection;
                // it is removed below.
                if (!stream.Receive(wait).ok() || !Answer(stream, callback_)) {
                    stream.Close();
                    break;
                }
            } while (stream.HasBufferedInput());  // several requests in one segment
        }
        // Closed connections go before accepting, so their slots are free for a new connection in
        // the same pass.
        std::erase_if(connections, [](const auto& c) { return !c->is_open(); });
        if (fds[1].revents != 0) {
            // A failed accept is ignored; the listener is polled again on the next pass.
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && connections.size() >= kMaxConnections)
                ::close(fd);
            else if (fd >= 0)
                connections.push_back(std::make_unique<oncrpc::RecordStream>(fd, kMaxRecord));
        }
    }
}

}  // namespace norvanesa::visa
