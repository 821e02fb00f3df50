// PortmapServer: a portmapper (program 100000 version 2) of the simulator's own, answering
// on TCP and UDP from a fixed table of mappings, so clients that look up the VXI-11 core
// port find it without a system rpcbind.
//
//   NULL       answered
//   GETPORT    the port of a mapping in the table, else 0
//   DUMP       the table
//   SET/UNSET  refused (false): the table belongs to the simulator
//   CALLIT     not offered (PROC_UNAVAIL over TCP; ignored over UDP, as broadcasts are)
// rpcbind versions 3 and 4 get PROG_MISMATCH 2..2, after which clients fall back to
// version 2. Standard clients ask port 111, which needs root (or CAP_NET_BIND_SERVICE).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/oncrpc/portmap_messages.h"
#include "platform/oncrpc/xdr.h"
#include "simulator/tcp_service.h"

namespace norvanesa::sim {

struct PortmapServerOptions {
    std::string bindAddress = "127.0.0.1";
    std::uint16_t port = oncrpc::portmap::kDefaultPort;  ///< TCP and UDP; 0: ephemeral
    bool udp = true;
    std::function<void(std::string_view line)> log;
};

class PortmapServer {
public:
    explicit PortmapServer(PortmapServerOptions options);
    ~PortmapServer();
    PortmapServer(const PortmapServer&) = delete;
    PortmapServer& operator=(const PortmapServer&) = delete;

    /// Adds (or replaces, by program, version and protocol) a mapping. Any time.
    void Map(const oncrpc::portmap::Mapping& mapping);
    /// Throws std::system_error when a port cannot be bound.
    void Start();
    void Stop();
    std::uint16_t port() const { return tcp_.port(); }

    /// Answers one call message (TCP record or UDP datagram), appending the reply message to
    /// `reply`; false when the message is no call and gets no answer.
    bool Answer(std::span<const std::uint8_t> call, oncrpc::Bytes& reply, bool udp);

private:
    void ServeTcp(int fd, int cancelFd);
    void ServeUdp();
    void Log(const std::string& line) const;

    PortmapServerOptions options_;
    TcpService tcp_;
    int udpFd_ = -1;
    int udpCancel_[2] = {-1, -1};
    std::thread udpThread_;
    mutable std::mutex mutex_;
    std::vector<oncrpc::portmap::Mapping> mappings_;
};

}  // namespace norvanesa::sim
