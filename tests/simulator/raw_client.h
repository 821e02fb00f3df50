// A small raw-socket SCPI client for the simulator tests: connect, send, read a line or a
// definite-length block, with a bounded wait so a test never hangs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvanesa::sim::testing {

/// A TCP connection to 127.0.0.1:port with Nagle off; throws std::runtime_error naming
/// `server` when it cannot be made.
int ConnectLoopback(std::uint16_t port, std::string_view server);

class RawClient {
public:
    /// Connects to 127.0.0.1:port; throws std::runtime_error on failure.
    explicit RawClient(std::uint16_t port, int timeoutMs = 5000);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void Send(std::string_view bytes);
    /// The next response line without its "\n"; nullopt on time-out or end of stream.
    std::optional<std::string> ReadLine();
    /// Sends `command` plus "\n" and reads one line; throws when no line comes.
    std::string Query(std::string_view command);
    /// Reads a definite-length block and its terminating "\n"; returns the data.
    std::optional<std::string> ReadBlock();
    /// Reads up to `count` bytes (fewer at end of stream or time-out).
    std::string ReadBytes(std::size_t count);
    /// True when the peer has closed the connection (after draining what is buffered).
    bool PeerClosed();
    /// True when a byte arrives within `ms` milliseconds.
    bool DataWithin(int ms);

private:
    bool Fill();

    int fd_ = -1;
    int timeoutMs_;
    std::string buffer_;
};

}  // namespace norvanesa::sim::testing
