// TcpListener: a listening TCP socket on an IPv4 address whose accept can be woken from
// another thread, shared by the simulator's servers.
#pragma once

#include <cstdint>
#include <string>

namespace norvanesa::sim {

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    /// Binds `address`:`port` (0: an ephemeral port) and listens. Throws std::system_error
    /// when the address cannot be bound, std::invalid_argument for a malformed address.
    void Open(const std::string& address, std::uint16_t port);
    /// The port bound.
    std::uint16_t port() const { return port_; }
    /// Waits for the next connection and returns its socket (close-on-exec, TCP_NODELAY);
    /// -1 once Wake has been called.
    int Accept();
    /// Makes a waiting Accept, and every later one, return -1.
    void Wake();
    /// A descriptor that stays readable once Wake has been called, for connection handlers
    /// that wait on their socket and on the server's stop at once; -1 while not open.
    int wake_fd() const { return wakeFd_; }
    /// Closes the sockets. Idempotent.
    void Close();

private:
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
};

/// Binds an IPv4 socket of `type` (SOCK_STREAM or SOCK_DGRAM) to address:port (0: an
/// ephemeral port) and listens for streams. Returns the close-on-exec descriptor and sets
/// `boundPort`. Throws std::system_error when the address cannot be bound,
/// std::invalid_argument for a malformed address.
int BindIpv4(int type, const std::string& address, std::uint16_t port, std::uint16_t& boundPort);

}  // namespace norvanesa::sim
