// Simulator throughput on one loopback connection, next to a baseline: a minimal echo
// server that answers each line at once with the same bytes, which is what the raw socket
// path costs with no SCPI engine behind it.
//
//   BM_EchoBaseline            round trip of "*IDN?\n" to the echo server
//   BM_SimulatorQuery          round trip of "*IDN?" to the simulator (queries per second)
//   BM_SimulatorStatusQuery    "*STB?" (a query that reads the status system)
//   BM_SimulatorBlock/<bytes>  a DIAG:BLOC? definite block read whole (bytes per second)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "simulator/instrument.h"
#include "simulator/socket_server.h"

namespace {

using norvanesa::sim::Instrument;
using norvanesa::sim::InstrumentConfig;
using norvanesa::sim::SocketServer;
using norvanesa::sim::SocketServerOptions;

// Opens a blocking TCP connection to the loopback address on `port` and throws if the connect
// fails. TCP_NODELAY is set so that a short request such as "*IDN?\n" leaves at once instead of
// waiting to be merged with later data, which would add latency to every measured round trip.
int Connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads until a line feed is the last byte received; returns the byte count.
std::size_t ReadReply(int fd, std::vector<char>& buffer) {
    // Each recv overwrites the buffer from its start, so only the running count is kept. The loop
    // ends when the last byte of the latest chunk is a line feed; a line feed followed by more
    // bytes in the same chunk does not end it. A closed connection or an error throws.
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            throw std::runtime_error("recv");
        total += static_cast<std::size_t>(n);
        if (buffer[static_cast<std::size_t>(n) - 1] == '\n')
            return total;
    }
}

// Reads one definite-length block and its terminator; returns the data length.
std::size_t ReadBlock(int fd, std::vector<char>& buffer) {
    // `need` stays zero until the header "#<d><digits>" has arrived; buffer[1] holds the count of
    // length digits. For a 1 MiB block the header is "#71048576": digits = 7, length = 1048576,
    // need = 2 + 7 + 1048576 + 1 = 1048586, where the final 1 is the terminating line feed.
    std::size_t have = 0;
    std::size_t need = 0;
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
        if (n <= 0)
            throw std::runtime_error("recv");
        have += static_cast<std::size_t>(n);
        if (need == 0 && have >= 2) {
            const std::size_t digits = static_cast<std::size_t>(buffer[1] - '0');
            if (have >= 2 + digits) {
                length = std::stoul(std::string(buffer.data() + 2, digits));
                need = 2 + digits + length + 1;
                // The resize can move the storage, which is harmless because each recv addresses
                // buffer.data() + have afresh; BM_SimulatorBlock sizes the buffer at payload + 64
                // bytes, so this normally does not happen.
                if (buffer.size() < need)
                    buffer.resize(need);
            }
        }
        // Returns the payload length, not the byte count; any bytes received beyond `need` are
        // dropped.
        if (need != 0 && have >= need)
            return length;
    }
}

// Listens on loopback with port 0, so the kernel picks a free port, which getsockname then reads
// back. The thread accepts a single connection (backlog 1) and sends each received chunk straight
// back until the peer closes or a send comes up short.
class EchoServer {
public:
    EchoServer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int fd = ::accept(listen_, nullptr, nullptr);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<char> buffer(64 * 1024);
            for (;;) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    break;
                // A partial send is treated like a closed peer and ends the echo loop.
                if (::send(fd, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                    break;
            }
            ::close(fd);
        });
    }
    // The join returns only once the client has closed its socket; RoundTrips closes its
    // descriptor before BM_EchoBaseline destroys the server, so the join does not block forever.
    ~EchoServer() {
        thread_.join();
        ::close(listen_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listen_;
    std::uint16_t port_;
    std::thread thread_;
};

// Port 0 lets the socket server choose a free port, read back through server.port(). `instrument`
// is declared before `server`, so it is constructed first and is already valid when its reference
// reaches the server.
struct Simulator {
    Simulator() : instrument(InstrumentConfig{}), server(instrument, Options()) { server.Start(); }
    static SocketServerOptions Options() {
        SocketServerOptions options;
        options.port = 0;
        return options;
    }
    Instrument instrument;
    SocketServer server;
};

// Uses one connection for the whole run. Each iteration sends the message and waits for a
// line-ended reply. The kIsRate counter divides the iteration count by the elapsed time, giving
// queries per second.
void RoundTrips(benchmark::State& state, std::uint16_t port, const std::string& message) {
    const int fd = Connect(port);
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        benchmark::DoNotOptimize(ReadReply(fd, buffer));
    }
    state.counters["queries/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    ::close(fd);
}

void BM_EchoBaseline(benchmark::State& state) {
    EchoServer echo;
    RoundTrips(state, echo.port(), "*IDN?\n");
}
BENCHMARK(BM_EchoBaseline)->UseRealTime();

void BM_SimulatorQuery(benchmark::State& state) {
    Simulator sim;
    RoundTrips(state, sim.server.port(), "*IDN?\n");
}
BENCHMARK(BM_SimulatorQuery)->UseRealTime();

void BM_SimulatorStatusQuery(benchmark::State& state) {
    Simulator sim;
    RoundTrips(state, sim.server.port(), "*STB?\n");
}
BENCHMARK(BM_SimulatorStatusQuery)->UseRealTime();

// The buffer has 64 bytes of room beyond the payload for the header and terminator. For 8 MiB that
// is "#7" + "8388608" + line feed = 10 bytes.
void BM_SimulatorBlock(benchmark::State& state) {
    Simulator sim;
    const int fd = Connect(sim.server.port());
    const std::string message = "DIAG:BLOC? " + std::to_string(state.range(0)) + "\n";
    std::vector<char> buffer(static_cast<std::size_t>(state.range(0)) + 64);
    for (auto _ : state) {
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        benchmark::DoNotOptimize(ReadBlock(fd, buffer));
    }
    // Only payload bytes are counted; the header and line feed are left out.
    state.SetBytesProcessed(state.iterations() * state.range(0));
    ::close(fd);
}
// Real time is used because most of each iteration is spent blocked in recv while the server
// thread works, so CPU time alone would understate the cost.
BENCHMARK(BM_SimulatorBlock)->Arg(1 << 20)->Arg(8 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
