// LoopbackServer: a small SCPI-over-TCP peer for the I/O library's tests. It listens on an
// ephemeral loopback port, records every byte it receives, splits the input into lines
// and passes each line (without its line feed) to the test's handler, which answers
// through the connection: send bytes, wait, or close.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace norvanesa::visa::testing {

class LoopbackConnection {
public:
    explicit LoopbackConnection(int fd) : fd_(fd) {}
    void Send(std::string_view bytes);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_;
};

class LoopbackServer {
public:
    using Handler = std::function<void(const std::string& line, LoopbackConnection& connection)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "TCPIP0::127.0.0.1::<port>::SOCKET"
    std::string SocketResource() const;
    // Every byte received so far, over all connections.
    std::string Received() const;
    // Every byte received once at least `count` have arrived (or after 10 s).
    std::string ReceivedAtLeast(std::size_t count) const;
    int Connections() const { return connections_.load(); }

    // A port on which nothing listens (bound, then closed).
    static std::uint16_t UnusedPort();

private:
    void Serve();
    void ServeConnection(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable receivedMore_;
    std::string received_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace norvanesa::visa::testing
