// HiSLIP against the raw socket transport, both through the I/O library's sessions and both
// talking to the same simulator in this process: a "*IDN?" round trip and a 1 MiB block
// ("DIAG:BLOC? 1048576", read with ReadBlock). Each iteration times one operation of each
// transport back to back, in alternating order, so that load from other processes hits
// both alike; the counters give the mean times and the ratios:
//
//   hislip_over_socket              round trip time ratio (target: at most 1.15)
//   throughput_hislip_over_socket   block throughput ratio (target: at least 0.80)
//
// On a small machine shared with other work, thread placement swings single runs both
// ways; run it pinned to one CPU with repetitions:
//   taskset -c 0 hislip_bench --benchmark_filter=Paired --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/visa/message_session.h"
#include "platform/visa/session_opener.h"
#include "simulator/hislip_server.h"
#include "simulator/instrument.h"
#include "simulator/socket_server.h"

namespace {

using norvanesa::visa::BlockInfo;
using norvanesa::visa::BlockRequest;
using norvanesa::visa::BlockSink;
using norvanesa::visa::MessageSession;

constexpr std::size_t kBlockSize = 1 << 20;

struct Simulator {
    Simulator()
        : instrument(norvanesa::sim::InstrumentConfig{}),
          socket(instrument, SocketOptions()),
          hislip(instrument, HislipOptions()) {
        socket.Start();
        hislip.Start();
    }
    static norvanesa::sim::SocketServerOptions SocketOptions() {
        norvanesa::sim::SocketServerOptions options;
        options.port = 0;
        return options;
    }
    static norvanesa::sim::HislipServerOptions HislipOptions() {
        norvanesa::sim::HislipServerOptions options;
        options.port = 0;
        return options;
    }
    norvanesa::sim::Instrument instrument;
    norvanesa::sim::SocketServer socket;
    norvanesa::sim::HislipServer hislip;
};

Simulator& Sim() {
    static Simulator simulator;
    return simulator;
}

std::unique_ptr<MessageSession> Open(const std::string& resource) {
    std::unique_ptr<MessageSession> session;
    auto status = norvanesa::visa::OpenMessageSession(norvanesa::visa::TransportRegistry::Global(),
                                                      resource, 2000, "", session);
    if (!status.ok()) {
        throw std::runtime_error(status.description());
    }
    return session;
}

std::unique_ptr<MessageSession> OpenSocket() {
    return Open("TCPIP0::127.0.0.1::" + std::to_string(Sim().socket.port()) + "::SOCKET");
}

std::unique_ptr<MessageSession> OpenHislip() {
    return Open("TCPIP0::127.0.0.1::hislip0," + std::to_string(Sim().hislip.port()) + "::INSTR");
}

std::span<const std::byte> Bytes(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

class ReusedSink final : public BlockSink {
public:
    std::span<std::byte> Allocate(std::size_t bytes) override {
        data.resize(bytes);
        return data;
    }
    std::vector<std::byte> data;
};

// Times `socket` and `hislip` alternately; returns the mean microseconds of each.
template <class Socket, class Hislip>
void Paired(benchmark::State& state, Socket socket, Hislip hislip) {
    using Clock = std::chrono::steady_clock;
    Clock::duration socketTime{}, hislipTime{};
    bool socketFirst = true;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            const bool doSocket = (i == 0) == socketFirst;
            const auto start = Clock::now();
            const bool ok = doSocket ? socket() : hislip();
            (doSocket ? socketTime : hislipTime) += Clock::now() - start;
            if (!ok) {
                state.SkipWithError(doSocket ? "socket operation failed"
                                             : "HiSLIP operation failed");
                return;
            }
        }
        socketFirst = !socketFirst;
    }
    const double n = static_cast<double>(state.iterations());
    const double socketUs = std::chrono::duration<double, std::micro>(socketTime).count() / n;
    const double hislipUs = std::chrono::duration<double, std::micro>(hislipTime).count() / n;
    state.counters["socket_us"] = socketUs;
    state.counters["hislip_us"] = hislipUs;
    state.counters["hislip_over_socket"] = hislipUs / socketUs;
}

// Each transport alone, for absolute figures.
void Queries(benchmark::State& state, MessageSession& session) {
    const std::string command = "*IDN?\n";
    std::string reply;
    for (auto _ : state) {
        if (!session.Query(Bytes(command), 256, reply).ok()) {
            state.SkipWithError("query failed");
            return;
        }
    }
}
void BM_SocketQuery(benchmark::State& state) {
    Queries(state, *OpenSocket());
}
BENCHMARK(BM_SocketQuery)->UseRealTime();
void BM_HislipQuery(benchmark::State& state) {
    Queries(state, *OpenHislip());
}
BENCHMARK(BM_HislipQuery)->UseRealTime();

void BM_PairedQuery(benchmark::State& state) {
    auto socket = OpenSocket();
    auto hislip = OpenHislip();
    const std::string command = "*IDN?\n";
    std::string reply;
    Paired(
        state, [&] { return socket->Query(Bytes(command), 256, reply).ok(); },
        [&] { return hislip->Query(Bytes(command), 256, reply).ok(); });
}
BENCHMARK(BM_PairedQuery)->UseRealTime();

void BM_PairedBlock(benchmark::State& state) {
    auto socket = OpenSocket();
    auto hislip = OpenHislip();
    const std::string command = "DIAG:BLOC? " + std::to_string(kBlockSize) + "\n";
    ReusedSink sink;
    BlockInfo info;
    BlockRequest request;
    request.flushToEnd = true;
    auto read = [&](MessageSession& session) {
        std::size_t written = 0;
        return session.Write(Bytes(command), written).ok() &&
               session.ReadBlock(request, sink, info).ok() && sink.data.size() == kBlockSize;
    };
    Paired(
        state, [&] { return read(*socket); }, [&] { return read(*hislip); });
    if (state.counters.count("hislip_over_socket") != 0) {
        state.counters["throughput_hislip_over_socket"] =
            1.0 / state.counters["hislip_over_socket"].value;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kBlockSize));
}
BENCHMARK(BM_PairedBlock)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
