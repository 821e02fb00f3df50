/*
 * Implements a small portmapper over TCP, and optionally UDP, backed by an in-memory mapping
 * table. A TcpService calls ServeTcp for each connection, and a separate thread reads UDP
 * datagrams on the same port number, stopped through a pipe. Both transports decode calls in
 * Answer, which reads mappings_ under mutex_. GETPORT and DUMP read the table, while SET and UNSET
 * answer false and change nothing; only Map, called by the owner and by Start, adds entries.
 */
#include "simulator/portmap_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/oncrpc/record_marking.h"
#include "platform/oncrpc/record_stream.h"
#include "platform/oncrpc/rpc_message.h"
#include "simulator/tcp_listener.h"

namespace norvanesa::sim {

namespace pm = oncrpc::portmap;
using oncrpc::AcceptStat;
using oncrpc::XdrReader;
using oncrpc::XdrWriter;

PortmapServer::PortmapServer(PortmapServerOptions options)
    : options_(std::move(options)),
      tcp_(
          TcpService::Options{"portmapper", options_.bindAddress, options_.port, 16},
          [this](int fd, int cancelFd, std::uint64_t) { ServeTcp(fd, cancelFd); }, options_.log) {}

PortmapServer::~PortmapServer() {
    // Stopping here keeps the UDP thread from outliving the object whose members it reads.
    Stop();
}

void PortmapServer::Log(const std::string& line) const {
    if (options_.log)
        options_.log("portmapper: " + line);
}

// A mapping with the same program, version and protocol has its port replaced rather than
// duplicated, so each key appears at most once.
void PortmapServer::Map(const pm::Mapping& mapping) {
    std::lock_guard lock(mutex_);
    for (auto& m : mappings_) {
        if (m.program == mapping.program && m.version == mapping.version &&
            m.protocol == mapping.protocol) {
            m.port = mapping.port;
            return;
        }
    }
    mappings_.push_back(mapping);
}

void PortmapServer::Start() {
    tcp_.Start();
    // A portmapper lists itself, as rpcbind does (rpcinfo -p asks for it first).
    Map({pm::kProgram, pm::kVersion, pm::kProtocolTcp, tcp_.port()});
    if (options_.udp)
        Map({pm::kProgram, pm::kVersion, pm::kProtocolUdp, tcp_.port()});
    if (!options_.udp)
        return;
    try {
        std::uint16_t udpPort = 0;
        // The same port number as TCP (an ephemeral TCP port is usually free for UDP too).
        udpFd_ = BindIpv4(SOCK_DGRAM, options_.bindAddress, tcp_.port(), udpPort);
    } catch (...) {
        tcp_.Stop();
        throw;
    }
    // The pipe's read end is polled by the UDP thread; Stop writes to its write end to wake it.
    if (::pipe2(udpCancel_, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(udpFd_);
        udpFd_ = -1;
        tcp_.Stop();
        throw std::system_error(error, std::generic_category(), "pipe");
    }
    udpThread_ = std::thread([this] { ServeUdp(); });
}

void PortmapServer::Stop() {
    tcp_.Stop();
    if (udpThread_.joinable()) {
        // One byte is enough to wake poll; the write result is not needed.
        [[maybe_unused]] const ssize_t n = ::write(udpCancel_[1], "x", 1);
        udpThread_.join();
        ::close(udpFd_);
        ::close(udpCancel_[0]);
        ::close(udpCancel_[1]);
        // Resetting to -1 and the joinable check make a second Stop skip the UDP teardown.
        udpFd_ = udpCancel_[0] = udpCancel_[1] = -1;
    }
}

// Returns false when nothing should be sent back: a malformed call, or an unknown procedure over
// UDP. Otherwise the reply is appended to `reply`, after any record header the caller already
// began.
bool PortmapServer::Answer(std::span<const std::uint8_t> call, oncrpc::Bytes& reply, bool udp) {
    XdrReader args(call);
    oncrpc::CallHeader header;
    XdrWriter out(reply);
    switch (oncrpc::DecodeCall(args, header)) {
        case oncrpc::CallCheck::Malformed:
            return false;
        case oncrpc::CallCheck::WrongRpcVersion:
            oncrpc::EncodeRpcMismatch(out, header.xid);
            return true;
        case oncrpc::CallCheck::Ok:
            break;
    }
    if (header.program != pm::kProgram) {
        oncrpc::EncodeAcceptedReply(out, header.xid, AcceptStat::ProgUnavail);
        return true;
    }
    if (header.version != pm::kVersion) {
        // Only pm::kVersion is offered, so it is reported as both the lowest and the highest
        // supported version.
        oncrpc::EncodeAcceptedReply(out, header.xid, AcceptStat::ProgMismatch, pm::kVersion,
                                    pm::kVersion);
        return true;
    }
    switch (header.procedure) {
        case pm::kNull:
            oncrpc::EncodeAcceptedReply(out, header.xid, AcceptStat::Success);
            return true;
        case pm::kSet:
        case pm::kUnset:
        case pm::kGetPort: {
            pm::Mapping asked;
            if (!oncrpc::Decode(args, asked)) {
                oncrpc::EncodeAcceptedReply(out, header.xid, AcceptStat::GarbageArgs);
                return true;
            }
            oncrpc::EncodeAcceptedReply(out, header.xid, AcceptStat::Success);
            // SET and UNSET still decode their argument, then answer the boolean false.
            if (header.procedure != pm::kGetPort) {
                out(false);
                return true;
            }
            std::uint32_t port = 0;
            {
                std::lock_guard lock(mutex_);
                // Keys are unique because of Map, so at most one entry matches; a port of 0 tells
                // the caller the program is not registered.
                for (const auto& m : mappings_) {
                    if (m.program == asked.program && m.version == asked.version &&
                        m.protocol == asked.protocol)
                        port = m.port;
                }
            }
            out(port);
            Log("GETPORT program " + std::to_string(asked.program) + " version " +
                std::to_string(asked.version) +
                (asked.protocol == pm::kProtocolUdp ? " udp" : " tcp") + " -> " +
                std::to_string(port));
            return true;
        }
        case pm::kDump: {
            oncrpc::EncodeAcceptedReply(out, header.xid, AcceptStat::Success);
            std::lock_guard lock(mutex_);
            for (const auto& m : mappings_) {
                // DUMP writes each entry preceded by true and ends the list with false, the XDR
                // encoding of an optional-data list.
                out(true);
                oncrpc::Encode(reply, m);
            }
            out(false);
            return true;
        }
        default:
            if (udp)
                return false;  // CALLIT comes as a broadcast; stay silent
            oncrpc::EncodeAcceptedReply(out, header.xid, AcceptStat::ProcUnavail);
            return true;
    }
}

void PortmapServer::ServeTcp(int fd, int cancelFd) {
    oncrpc::RecordStream stream(fd, 8192);
    oncrpc::Bytes reply;
    for (;;) {
        const oncrpc::Wait wait{oncrpc::kNoDeadline, cancelFd};
        // Any receive failure ends the connection, but only protocol errors are logged;
        // cancellation and peer close end it silently.
        if (oncrpc::RpcStatus received = stream.Receive(wait); !received.ok()) {
            if (received.code() == oncrpc::RpcErrc::Protocol)
                Log("closing a connection: " + received.message());
            break;
        }
        oncrpc::BeginRecord(reply);
        // A record that is not an RPC call closes the connection without a reply.
        if (!Answer(stream.record(), reply, false)) {
            Log("closing a connection: a record that is no RPC call");
            break;
        }
        oncrpc::EndRecord(reply);
        if (!stream.Send(reply, wait).ok())
            break;
    }
    stream.Release();
}

void PortmapServer::ServeUdp() {
    std::uint8_t buffer[9000];
    oncrpc::Bytes reply;
    for (;;) {
        pollfd fds[2] = {{udpFd_, POLLIN, 0}, {udpCancel_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The cancel pipe is checked before reading, so a stop request wins over a datagram
        // waiting at the same time.
        if (fds[1].revents != 0)
            return;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        // MSG_DONTWAIT keeps a spurious wake-up from blocking the thread; empty or failed reads
        // are skipped.
        const ssize_t n = ::recvfrom(udpFd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0)
            continue;
        reply.clear();
        // The reply goes to the sender's address; a failed send is ignored and the loop goes on.
        if (Answer(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), reply, true))
            ::sendto(udpFd_, reply.data(), reply.size(), MSG_DONTWAIT,
                     reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}

}  // namespace norvanesa::sim
