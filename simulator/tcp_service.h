// TcpService: a TCP listener that serves each connection on its own thread, for the servers
// of the simulator (the raw socket server, VXI-11 core and abort channels, the portmapper).
//
// The handler gets the connected socket and a cancel descriptor that becomes readable when
// the service stops; it returns when its connection is done, and the service closes the
// socket. Stop() also shuts every socket down, so a handler blocked in a system call wakes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "simulator/tcp_listener.h"

namespace norvanesa::sim {

class TcpService {
public:
    /// Serves one connection: `fd` connected socket, `cancelFd` readable once stopping,
    /// `number` counts connections from 1.
    using Handler = std::function<void(int fd, int cancelFd, std::uint64_t number)>;
    using LogSink = std::function<void(std::string_view line)>;

    struct Options {
        std::string name;  ///< prefixes log lines ("vxi11 core: "); empty: no prefix
        std::string bindAddress = "127.0.0.1";  ///< IPv4 address
        std::uint16_t port = 0;                 ///< 0: an ephemeral port
        std::size_t maxClients = 32;            ///< further connections are closed at once
    };

    TcpService(Options options, Handler handler, LogSink log = {});
    ~TcpService();
    TcpService(const TcpService&) = delete;
    TcpService& operator=(const TcpService&) = delete;

    /// Binds, listens and starts accepting. Throws std::system_error when the address
    /// cannot be bound, std::invalid_argument for a malformed address.
    void Start();
    /// Stops accepting, cancels and joins every connection. Idempotent. `beforeJoin`, when
    /// given, runs once every connection's socket is shut down and before the handlers are
    /// joined: the place to end whatever else a handler may be waiting on.
    void Stop(const std::function<void()>& beforeJoin = {});
    std::uint16_t port() const { return port_; }
    std::size_t client_count() const;

private:
    struct Client {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void AcceptLoop();
    void ReapFinished();
    void Log(const std::string& line) const;

    Options options_;
    Handler handler_;
    LogSink log_;
    TcpListener listener_;  // its wake descriptor is the handlers' cancel descriptor
    std::uint16_t port_ = 0;
    std::thread acceptThread_;
    mutable std::mutex clientsMutex_;
    std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace norvanesa::sim
