// The raw SCPI socket server: line-feed terminated program and response messages over TCP,
// one Session per client over the shared Instrument, one thread per client.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "simulator/instrument.h"
#include "simulator/session.h"
#include "simulator/tcp_service.h"

namespace norvanesa::sim {

struct SocketServerOptions {
    std::string bindAddress = "127.0.0.1";  ///< IPv4 address to listen on
    std::uint16_t port = 5025;              ///< 0: an ephemeral port, see port()
    std::size_t maxClients = 32;            ///< further connections are closed at once
    /// Verbose log sink: receives one line per message received or sent and per connection
    /// event. Empty: no logging, at no cost.
    std::function<void(std::string_view line)> log;
};

class SocketServer {
public:
    SocketServer(Instrument& instrument, SocketServerOptions options);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    /// Binds, listens and starts accepting. Throws std::system_error when the address
    /// cannot be bound, std::invalid_argument for a malformed address.
    void Start();
    /// Stops accepting, closes every client connection and joins every thread. Idempotent.
    void Stop();
    /// The port actually bound (the ephemeral one when 0 was asked for).
    std::uint16_t port() const { return service_.port(); }
    std::size_t client_count() const { return service_.client_count(); }

private:
    void Serve(int fd, std::uint64_t number);
    void Log(const std::string& line) const;

    Instrument& instrument_;
    SocketServerOptions options_;
    std::atomic<bool> stopping_{false};
    TcpService service_;
    std::mutex sessionsMutex_;                    // guards sessions_ for Stop()
    std::map<std::uint64_t, Session*> sessions_;  // by connection number, while served
};

}  // namespace norvanesa::sim
