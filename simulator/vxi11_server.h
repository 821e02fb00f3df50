// Vxi11Server: the simulator's VXI-11 (TCP/IP instrument protocol) server. Serves one or more
// instruments as devices "inst0", "inst1", ... on a core channel (program 0x0607AF) and an
// abort channel (program 0x0607B0), each a TCP listener; interrupt channels are opened to the
// controllers that ask for them. Every core connection may hold several links; each link is
// its own Session over its device's shared Instrument.
//
// Clients usually find the core port through a portmapper: run a PortmapServer mapping
// program 0x0607AF version 1 to port(), or register with a system one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/instrument.h"
#include "simulator/tcp_service.h"
#include "simulator/vxi11_device_lock.h"
#include "simulator/vxi11_link.h"

namespace norvanesa::sim {

struct Vxi11ServerOptions {
    std::string bindAddress = "127.0.0.1";  ///< IPv4 address of both listeners
    std::uint16_t port = 0;                 ///< core channel; 0: an ephemeral port
    std::uint16_t abortPort = 0;            ///< abort channel; 0: an ephemeral port
    /// maxRecvSize of create_link: the most bytes one device_write may carry.
    std::uint32_t maxRecvSize = 1u << 20;
    std::size_t maxClients = 32;         ///< core connections served at once
    std::size_t maxLinksPerClient = 16;  ///< further create_link calls get error 9
    int interruptConnectTimeoutMs = 2000;
    /// Verbose log: one line per call and per connection event. Empty: no logging.
    std::function<void(std::string_view line)> log;
};

class Vxi11Server {
public:
    /// Serves devices[i] as "inst<i>". The instruments must outlive the server.
    Vxi11Server(std::vector<Instrument*> devices, Vxi11ServerOptions options);
    ~Vxi11Server();
    Vxi11Server(const Vxi11Server&) = delete;
    Vxi11Server& operator=(const Vxi11Server&) = delete;

    /// Starts both listeners. Throws std::system_error when a port cannot be bound,
    /// std::invalid_argument for a malformed address or no device.
    void Start();
    /// Closes every connection (links, locks and interrupt channels go with them). Idempotent.
    void Stop();
    std::uint16_t port() const { return core_.port(); }
    std::uint16_t abort_port() const { return abort_.port(); }
    std::size_t link_count() const;
    const Vxi11ServerOptions& options() const { return options_; }

    // ---- for the core channels ----
    /// The device a create_link name selects ("inst<N>", any case), or -1.
    int FindDevice(std::string_view name) const;
    std::shared_ptr<Vxi11Link> CreateLink(int device, std::string name);
    /// Shuts the link down (its lock is released) and forgets it.
    void DestroyLink(const std::shared_ptr<Vxi11Link>& link);
    std::shared_ptr<Vxi11Link> FindLink(std::int32_t lid) const;
    bool logging() const { return static_cast<bool>(options_.log); }
    void Log(const std::string& line) const;

private:
    void ServeAbort(int fd, int cancelFd, std::uint64_t number);

    std::vector<Instrument*> devices_;
    std::vector<std::unique_ptr<Vxi11DeviceLock>> locks_;
    Vxi11ServerOptions options_;
    TcpService core_;
    TcpService abort_;
    mutable std::mutex linksMutex_;
    std::map<std::int32_t, std::shared_ptr<Vxi11Link>> links_;
    std::int32_t nextLid_ = 1;
    bool stopping_ = false;
};

}  // namespace norvanesa::sim
