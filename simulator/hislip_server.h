// The HiSLIP server: the simulated instrument as a HiSLIP device (IVI-6.1, protocol 1.1,
// Synchronized mode) at sub-address "hislip0", port 4880 by default. Each client opens a
// synchronous channel with Initialize and pairs an asynchronous one with AsyncInitialize;
// HislipSession serves the pair over its own Session of the shared Instrument. One thread
// per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "simulator/hislip_channel.h"
#include "simulator/hislip_locks.h"
#include "simulator/hislip_session.h"
#include "simulator/instrument.h"
#include "simulator/tcp_listener.h"

namespace norvanesa::sim {

struct HislipServerOptions {
    std::string bindAddress = "127.0.0.1";      ///< IPv4 address to listen on
    std::uint16_t port = hislip::kDefaultPort;  ///< 0: an ephemeral port, see port()
    std::size_t maxClients = 32;         ///< sessions at once; Initialize beyond: FatalError 4
    std::string subAddress = "hislip0";  ///< the one device name served (any case); an
                                         ///< empty sub-address selects it too
    /// The largest message payload accepted from a client, announced in
    /// AsyncMaximumMessageSizeResponse.
    std::uint64_t maxMessageSize = std::uint64_t{1} << 20;
    /// Verbose log sink, as for the socket server. Empty: no logging, at no cost.
    std::function<void(std::string_view line)> log;
};

class HislipServer {
public:
    HislipServer(Instrument& instrument, HislipServerOptions options);
    ~HislipServer();
    HislipServer(const HislipServer&) = delete;
    HislipServer& operator=(const HislipServer&) = delete;

    /// Binds, listens and starts accepting. Throws std::system_error when the address
    /// cannot be bound, std::invalid_argument for a malformed address.
    void Start();
    /// Stops accepting, ends every session and joins every thread. Idempotent.
    void Stop();
    /// The port actually bound (the ephemeral one when 0 was asked for).
    std::uint16_t port() const { return port_; }
    /// Sessions initialised and not yet closed.
    std::size_t client_count() const;

private:
    struct Connection {
        std::shared_ptr<HislipChannel> channel;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void AcceptLoop();
    void Serve(Connection& connection, std::uint64_t number);
    void ServeSynchronous(const std::shared_ptr<HislipChannel>& channel,
                          const hislip::Message& initialize, const std::string& tag);
    void ServeAsynchronous(const std::shared_ptr<HislipChannel>& channel,
                           const hislip::Message& initialize, const std::string& tag);
    void Refuse(HislipChannel& channel, hislip::FatalCode code, const std::string& text,
                const std::string& tag);
    void ReapFinished();
    void Log(const std::string& line) const;

    Instrument& instrument_;
    HislipServerOptions options_;
    TcpListener listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::unique_ptr<HislipLockTable> locks_;

    mutable std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::map<std::uint16_t, std::shared_ptr<HislipSession>> sessions_;
    std::uint16_t nextSessionId_ = 1;
};

}  // namespace norvanesa::sim
