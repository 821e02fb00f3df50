// The I/O library against a raw-socket client, both talking to the same small SCPI server
// on loopback in this process: a "*IDN?"-sized query round trip and a 1 MiB binary block.
// The Paired benchmarks time both clients alternately in one loop and report the ratio
// (library_over_raw; for blocks also throughput_library_over_raw): the round trip should
// stay within 1.15x and block throughput at or above 0.9x. On a small machine shared with
// other work, where thread placement swings single runs both ways, run it pinned to one
// CPU: taskset -c 0 visa_bench --benchmark_filter=Paired --benchmark_repetitions=3
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/visa/message_session.h"
#include "platform/visa/session_opener.h"

#ifdef NV_VISA_MODULE_PATH
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>

#include "idl/VisaComLib.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/com/variant.h"
#endif

namespace {

using norvanesa::visa::BlockInfo;
using norvanesa::visa::BlockSink;
using norvanesa::visa::MessageSession;

// 1048576 has seven decimal digits, which is why the block header is "#7" followed by the length,
// nine bytes in all.
constexpr std::size_t kBlockSize = 1 << 20;
// Sent in reply to every line other than "BLK?", including empty lines.
const std::string kIdn = "Norvane Technologies,MQ610A,SN000123,A.01.02\n";

// Serves "*IDN?" and "BLK?" to one connection at a time, with buffered reads.
class BenchServer {
public:
    // The whole reply is built once: "#7" + "1048576" + 1048576 'x' bytes + "\n" = 1048586 bytes.
    // Each BLK? request then only resends this stored string.
    BenchServer()
        : block_("#7" + std::to_string(kBlockSize) + std::string(kBlockSize, 'x') + "\n") {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding to port 0 lets the kernel choose the port, which getsockname reads back into
        // port_.
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 4) != 0) {
            throw std::runtime_error("cannot listen");
        }
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // Shutting down the listening socket makes the blocked accept fail, so Serve returns and
    // thread_ can be joined. Each connection thread ends only when its client closes. Because
    // Server() holds a function static, this runs at process exit.
    ~BenchServer() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        thread_.join();
        for (auto& connection : connections_) {
            connection.join();
        }
    }
    std::uint16_t Port() const { return port_; }

private:
    // Only this thread appends to connections_. The destructor reads the vector after
    // thread_.join, so the two never touch it at the same time.
    void Serve() {
        for (;;) {
            int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            // The descriptor is captured by value, so each connection thread owns its own fd and
            // closes it when its client disconnects.
            connections_.emplace_back([this, fd] { ServeConnection(fd); });
        }
    }

    // One thread per connection, so the raw and the library client are served alike.
    void ServeConnection(int fd) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // `pending` carries bytes across recv calls. A command split over two reads is still
        // answered once, and several commands in one read are answered in order.
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t eol;
            while ((eol = pending.find('\n')) != std::string::npos) {
                // Only a line that is exactly "BLK?" before the line feed gets the block; "BLK?\r"
                // or any other text gets kIdn.
                const std::string& reply = pending.compare(0, eol, "BLK?") == 0 ? block_ : kIdn;
                pending.erase(0, eol + 1);
                SendAll(fd, reply);
            }
        }
        ::close(fd);
    }
    // Loops because one send may accept only part of the 1 MiB reply. MSG_NOSIGNAL turns a write
    // to a closed peer into an error return instead of SIGPIPE, and on any error the rest of the
    // reply is dropped.
    static void SendAll(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    std::string block_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<std::thread> connections_;
};

// Started on first use by whichever benchmark runs first, then shared by every client in the
// process.
BenchServer& Server() {
    static BenchServer server;
    return server;
}

// ---- raw socket client: the baseline ---------------------------------------------------

class RawClient {
public:
    // Connects to the shared server; TCP_NODELAY is set before connecting so that small commands
    // go out unbatched.
    RawClient() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(Server().Port());
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("cannot connect");
        }
    }
    ~RawClient() { ::close(fd_); }

    void Send(const char* text) { (void)!::send(fd_, text, std::strlen(text), 0); }

    // Reads one line into `line` (buffered).
    void ReadLine(std::string& line) {
        // Consumes buf_[begin_, end_) up to and including the line feed, so `line` ends with "\n".
        // Leftover bytes stay in buf_ for the next call. Without a line feed, the chunk is
        // appended and the buffer is refilled.
        line.clear();
        for (;;) {
            if (begin_ < end_) {
                char* lf = static_cast<char*>(std::memchr(buf_ + begin_, '\n', end_ - begin_));
                std::size_t n =
                    lf ? static_cast<std::size_t>(lf - (buf_ + begin_)) + 1 : end_ - begin_;
                line.append(buf_ + begin_, n);
                begin_ += n;
                if (lf) {
                    return;
                }
            }
            ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
            if (n <= 0) {
                throw std::runtime_error("raw recv failed");
            }
            // The buffer is refilled only when begin_ has reached end_, so resetting the indices
            // discards no unread byte.
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
    }

    // Reads exactly out.size() bytes (buffered bytes first, then straight into `out`).
    void ReadExact(char* out, std::size_t size) {
        // Buffered leftovers are used first; the remainder is received straight into `out`, which
        // avoids staging the 1 MiB payload through buf_. Bytes beyond `size` are never pulled into
        // buf_ here.
        std::size_t got = std::min(size, end_ - begin_);
        std::memcpy(out, buf_ + begin_, got);
        begin_ += got;
        while (got < size) {
            ssize_t n = ::recv(fd_, out + got, size - got, 0);
            if (n <= 0) {
                throw std::runtime_error("raw recv failed");
            }
            got += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    char buf_[4096];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

void BM_RawQuery(benchmark::State& state) {
    RawClient client;
    std::string line;
    for (auto _ : state) {
        client.Send("*IDN?\n");
        client.ReadLine(line);
        benchmark::DoNotOptimize(line.data());
    }
}

// Reads 9 + 1048576 + 1 bytes, which matches block_ exactly. The header is read by its fixed size
// and is not parsed.
void BM_RawBlock(benchmark::State& state) {
    RawClient client;
    std::vector<char> data(kBlockSize);
    char header[9];
    char lf;
    for (auto _ : state) {
        client.Send("BLK?\n");
        client.ReadExact(header, 9);  // "#71048576"
        client.ReadExact(data.data(), data.size());
        client.ReadExact(&lf, 1);
        benchmark::DoNotOptimize(data.data());
    }
    // Counts kBlockSize per iteration, the payload only.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockSize));
}

// ---- the I/O library ---------------------------------------------------------------------

std::unique_ptr<MessageSession> OpenLibrarySession() {
    // Opens through the global transport registry with 2000 as the timeout argument; a failed
    // status is rethrown with its description.
    std::unique_ptr<MessageSession> session;
    std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(Server().Port()) + "::SOCKET";
    auto status = norvanesa::visa::OpenMessageSession(norvanesa::visa::TransportRegistry::Global(),
                                                      resource, 2000, "", session);
    if (!status.ok()) {
        throw std::runtime_error(status.description());
    }
    return session;
}

// Views the C string without its terminating NUL, since the length comes from strlen.
std::span<const std::byte> Bytes(const char* text) {
    return std::as_bytes(std::span(text, std::strlen(text)));
}

// The first failed query marks the run as errored and stops the loop.
void BM_LibraryQuery(benchmark::State& state) {
    auto session = OpenLibrarySession();
    std::string reply;
    for (auto _ : state) {
        if (!session->Query(Bytes("*IDN?\n"), 256, reply).ok()) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
}

// Allocate resizes the same vector each time, so after the first block of a given size no
// reallocation occurs. The returned span views that storage and stays valid until the next resize.
class ReusedSink final : public BlockSink {
public:
    std::span<std::byte> Allocate(std::size_t bytes) override {
        data.resize(bytes);
        return data;
    }
    std::vector<std::byte> data;
};

// Writes "BLK?\n" and reads the block into the reused sink each iteration. The first failure of
// either call marks the run as errored and stops it.
void BM_LibraryBlock(benchmark::State& state) {
    auto session = OpenLibrarySession();
    ReusedSink sink;
    BlockInfo info;
    for (auto _ : state) {
        std::size_t written;
        if (!session->Write(Bytes("BLK?\n"), written).ok() ||
            !session->ReadBlock({1, false, true, false}, sink, info).ok()) {
            state.SkipWithError("block read failed");
            break;
        }
        benchmark::DoNotOptimize(sink.data.data());
    }
    // Counts kBlockSize per iteration; the size actually read is not checked.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockSize));
}

// Paired runs: each iteration times one raw and one library operation back to back (in
// alternating order), so that load from other processes hits both alike; the counters
// give the mean times and their ratio.
template <class Raw, class Library>
void Paired(benchmark::State& state, Raw raw, Library library) {
    using Clock = std::chrono::steady_clock;
    // Each iteration times one call of each client separately with steady_clock, so loop overhead
    // is left out. The order alternates: raw then library, next iteration library then raw.
    // Results of the callables are not checked, but an exception thrown by one leaves this
    // function.
    Clock::duration rawTime{}, libraryTime{};
    bool rawFirst = true;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            // With rawFirst true, i = 0 picks raw and i = 1 picks library; with rawFirst false,
            // the order is reversed.
            bool doRaw = (i == 0) == rawFirst;
            auto start = Clock::now();
            if (doRaw) {
                raw();
            } else {
                library();
            }
            (doRaw ? rawTime : libraryTime) += Clock::now() - start;
        }
        rawFirst = !rawFirst;
    }
    // Each iteration ran one operation of each client, so both totals are divided by the iteration
    // count. For example, 55 µs library against 50 µs raw gives library_over_raw = 1.1.
    double n = static_cast<double>(state.iterations());
    double rawUs = std::chrono::duration<double, std::micro>(rawTime).count() / n;
    double libraryUs = std::chrono::duration<double, std::micro>(libraryTime).count() / n;
    state.counters["raw_us"] = rawUs;
    state.counters["library_us"] = libraryUs;
    state.counters["library_over_raw"] = libraryUs / rawUs;
}

void BM_PairedQuery(benchmark::State& state) {
    RawClient client;
    auto session = OpenLibrarySession();
    std::string line, reply;
    Paired(
        state,
        [&] {
            client.Send("*IDN?\n");
            client.ReadLine(line);
        },
        [&] { (void)session->Query(Bytes("*IDN?\n"), 256, reply); });
}

// Both clients share the one server and send the same request. The throughput ratio is the inverse
// of the time ratio: a time ratio of 1.25 gives 0.8.
void BM_PairedBlock(benchmark::State& state) {
    RawClient client;
    auto session = OpenLibrarySession();
    std::vector<char> data(kBlockSize);
    char header[9];
    char lf;
    ReusedSink sink;
    BlockInfo info;
    Paired(
        state,
        [&] {
            client.Send("BLK?\n");
            client.ReadExact(header, 9);
            client.ReadExact(data.data(), data.size());
            client.ReadExact(&lf, 1);
        },
        [&] {
            std::size_t written;
            (void)session->Write(Bytes("BLK?\n"), written);
            (void)session->ReadBlock({1, false, true, false}, sink, info);
        });
    // Throughput ratio = inverse of the time ratio.
    state.counters["throughput_library_over_raw"] = 1.0 / state.counters["library_over_raw"].value;
}

#ifdef NV_VISA_MODULE_PATH
// ---- through COM, as a driver uses the library ------------------------------------------

using norvanesa::com::Bstr;
using norvanesa::com::ComPtr;

// A registry of the benchmark's own (a temporary file) with the module registered, and a
// session opened through the resource manager.
class ComLibrary {
public:
    // NORVANESA_REGISTRY is set before the module is loaded and registered, so DllRegisterServer
    // writes into this temporary registry and CoCreateInstance reads from it. Anything other than
    // exactly S_OK counts as failure.
    ComLibrary() {
        char pattern[] = "/tmp/nv_visa_bench_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        folder_ = pattern;
        ::setenv("NORVANESA_REGISTRY", (folder_ + "/registry.reg").c_str(), 1);
        void* module = ::dlopen(NV_VISA_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        auto reg = module
                       ? reinterpret_cast<LPFNREGISTERSERVER>(::dlsym(module, "DllRegisterServer"))
                       : nullptr;
        if (reg == nullptr || reg() != S_OK) {
            throw std::runtime_error("cannot register the I/O library module");
        }
        if (CoCreateInstance(CLSID_ResourceManager, nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&manager_)) != S_OK) {
            throw std::runtime_error("cannot create the resource manager");
        }
    }
    // The resource manager is released before the folder holding its registry file is removed.
    ~ComLibrary() {
        manager_ = nullptr;
        std::filesystem::remove_all(folder_);
    }

    // The resource string is ASCII, so widening it character by character gives the same text. The
    // opened session is queried for IMessage, and either failure throws.
    ComPtr<IMessage> Open() {
        std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(Server().Port()) + "::SOCKET";
        Bstr name(std::wstring(resource.begin(), resource.end()));
        ComPtr<IVisaSession> session;
        ComPtr<IMessage> message;
        if (manager_->Open(name.Get(), NO_LOCK, 2000, nullptr, session.GetAddressOf()) != S_OK ||
            session.As(&message) != S_OK) {
            throw std::runtime_error("cannot open a session");
        }
        return message;
    }

private:
    std::string folder_;
    ComPtr<IResourceManager> manager_;
};

// Function static, so the module is registered and the resource manager created once per process,
// on the first COM benchmark.
ComLibrary& Com() {
    static ComLibrary library;
    return library;
}

// In the library callable, a failed WriteString or ReadString throws out of Paired.
void BM_PairedQueryCom(benchmark::State& state) {
    RawClient client;
    ComPtr<IMessage> message = Com().Open();
    Bstr command(L"*IDN?\n");
    std::string line;
    Paired(
        state,
        [&] {
            client.Send("*IDN?\n");
            client.ReadLine(line);
        },
        [&] {
            LONG written = 0;
            Bstr reply;
            if (message->WriteString(command.Get(), &written) != S_OK ||
                message->ReadString(256, reply.Out()) != S_OK) {
                throw std::runtime_error("COM query failed");
            }
        });
}

// A formatted-I/O object is bound to the message session through putref_IO. If either step fails,
// the run is marked as errored before any timing starts.
void BM_PairedBlockCom(benchmark::State& state) {
    RawClient client;
    ComPtr<IMessage> message = Com().Open();
    ComPtr<IFormattedIO488> io;
    if (CoCreateInstance(CLSID_FormattedIO488, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&io)) !=
            S_OK ||
        io->putref_IO(message.Get()) != S_OK) {
        state.SkipWithError("no formatted I/O");
        return;
    }
    Bstr command(L"BLK?\n");
    std::vector<char> data(kBlockSize);
    char header[9];
    char lf;
    Paired(
        state,
        [&] {
            client.Send("BLK?\n");
            client.ReadExact(header, 9);
            client.ReadExact(data.data(), data.size());
            client.ReadExact(&lf, 1);
        },
        [&] {
            // A fresh Variant each call holds the returned block, and it is released when the
            // callable returns.
            norvanesa::com::Variant block;
            if (io->WriteString(command.Get(), VARIANT_TRUE) != S_OK ||
                io->ReadIEEEBlock(BinaryType_UI1, VARIANT_FALSE, VARIANT_TRUE, &block) != S_OK) {
                throw std::runtime_error("COM block read failed");
            }
        });
    state.counters["throughput_library_over_raw"] = 1.0 / state.counters["library_over_raw"].value;
}

// These two are registered only when NV_VISA_MODULE_PATH is defined. Like the other paired runs,
// they take at least 2 seconds each.
BENCHMARK(BM_PairedQueryCom)->MinTime(2.0);
BENCHMARK(BM_PairedBlockCom)->MinTime(2.0);
#endif

BENCHMARK(BM_PairedQuery)->MinTime(2.0);
BENCHMARK(BM_PairedBlock)->MinTime(2.0);
// The single-client runs use real time, because the work is spread across the client and server
// threads and much of it is spent waiting in recv.
BENCHMARK(BM_RawQuery)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_LibraryQuery)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_RawBlock)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_LibraryBlock)->MinTime(1.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
