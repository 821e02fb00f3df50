// VXI-11 next to the raw socket, both through the I/O library's message session and both
// to the same simulated analyzer in this process (its socket server and its VXI-11 server
// share one instrument): a "*IDN?" query round trip and a 1 MiB definite block.
//
//   BM_SocketQuery / BM_Vxi11Query     one query and its reply
//   BM_SocketBlock / BM_Vxi11Block     "DIAG:BLOC? 1048576" read as a block
//   BM_PairedQuery / BM_PairedBlock    both transports alternately in one loop, reporting
//                                      vxi11_over_socket (time per round trip; target at most
//                                      1.5) and, for the block, throughput_vxi11_over_socket
//
// A VXI-11 query takes two RPCs (device_write, device_read) where the socket takes one
// exchange. On a small machine shared with other work, read the paired ratios, pinned to
// one CPU: taskset -c 0 vxi11_bench --benchmark_filter=Paired --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/visa/message_session.h"
#include "platform/visa/session_opener.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/vxi11_fixture.h"

namespace {

using norvanesa::visa::BlockInfo;
using norvanesa::visa::BlockSink;
using norvanesa::visa::MessageSession;

constexpr std::size_t kBlockSize = 1 << 20;

struct Analyzer {
    Analyzer() : vxi11(sim.instrument()) {}
    norvanesa::test::SimulatorFixture sim;
    norvanesa::test::Vxi11Fixture vxi11;
};

Analyzer& Shared() {
    static Analyzer analyzer;
    return analyzer;
}

std::unique_ptr<MessageSession> Open(bool vxi11) {
    Analyzer& a = Shared();
    std::unique_ptr<MessageSession> session;
    const auto status =
        vxi11 ? norvanesa::visa::OpenMessageSession(
                    norvanesa::visa::TransportRegistry::Global(), "TCPIP::127.0.0.1::INSTR", 2000,
                    "PortmapperPort=" + std::to_string(a.vxi11.portmapper_port()), session)
              : norvanesa::visa::OpenMessageSession(norvanesa::visa::TransportRegistry::Global(),
                                                    a.sim.resource(), 2000, "", session);
    if (!status.ok()) {
        std::fprintf(stderr, "open: %s\n", status.description().c_str());
        std::abort();
    }
    return session;
}

std::span<const std::byte> Bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

void Query(benchmark::State& state, bool vxi11) {
    auto session = Open(vxi11);
    std::string reply;
    for (auto _ : state) {
        if (!session->Query(Bytes("*IDN?\n"), 256, reply).ok() || reply.empty()) {
            state.SkipWithError("query failed");
            break;
        }
    }
}

// Keeps one buffer for every block read.
class ReusedSink final : public BlockSink {
public:
    std::span<std::byte> Allocate(std::size_t bytes) override {
        if (data_.size() < bytes)
            data_.resize(bytes);
        return std::span(data_).first(bytes);
    }

private:
    std::vector<std::byte> data_;
};

void Block(benchmark::State& state, bool vxi11) {
    auto session = Open(vxi11);
    const std::string command = "DIAG:BLOC? " + std::to_string(kBlockSize) + "\n";
    ReusedSink sink;
    for (auto _ : state) {
        BlockInfo info;
        if (!session->WriteWithEnd(Bytes(command), true).ok() ||
            !session->ReadBlock({.flushToEnd = true}, sink, info).ok() ||
            info.bytes != kBlockSize) {
            state.SkipWithError("block read failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockSize));
}

void BM_SocketQuery(benchmark::State& state) {
    Query(state, false);
}
void BM_Vxi11Query(benchmark::State& state) {
    Query(state, true);
}
void BM_SocketBlock(benchmark::State& state) {
    Block(state, false);
}
void BM_Vxi11Block(benchmark::State& state) {
    Block(state, true);
}

using Clock = std::chrono::steady_clock;

// Runs `step` on the socket session and on the VXI-11 session alternately, and reports how
// long the VXI-11 step took relative to the socket step.
template <class Step>
void Paired(benchmark::State& state, Step step, std::size_t bytes) {
    auto socket = Open(false);
    auto vxi11 = Open(true);
    Clock::duration socketTime{};
    Clock::duration vxi11Time{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool a = step(*socket);
        const auto t1 = Clock::now();
        const bool b = step(*vxi11);
        const auto t2 = Clock::now();
        if (!a || !b) {
            state.SkipWithError("an exchange failed");
            break;
        }
        socketTime += t1 - t0;
        vxi11Time += t2 - t1;
    }
    const double ratio = socketTime.count() > 0 ? static_cast<double>(vxi11Time.count()) /
                                                      static_cast<double>(socketTime.count())
                                                : 0.0;
    state.counters["vxi11_over_socket"] = ratio;
    if (bytes > 0 && ratio > 0)
        state.counters["throughput_vxi11_over_socket"] = 1.0 / ratio;
}

void BM_PairedQuery(benchmark::State& state) {
    std::string reply;
    Paired(
        state, [&](MessageSession& s) { return s.Query(Bytes("*IDN?\n"), 256, reply).ok(); }, 0);
}

void BM_PairedBlock(benchmark::State& state) {
    const std::string command = "DIAG:BLOC? " + std::to_string(kBlockSize) + "\n";
    ReusedSink sink;
    Paired(
        state,
        [&](MessageSession& s) {
            BlockInfo info;
            return s.WriteWithEnd(Bytes(command), true).ok() &&
                   s.ReadBlock({.flushToEnd = true}, sink, info).ok() && info.bytes == kBlockSize;
        },
        kBlockSize);
}

BENCHMARK(BM_SocketQuery)->UseRealTime();
BENCHMARK(BM_Vxi11Query)->UseRealTime();
BENCHMARK(BM_SocketBlock)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vxi11Block)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairedQuery)->UseRealTime();
BENCHMARK(BM_PairedBlock)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
