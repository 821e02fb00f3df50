/*
 * Drives a VXI-11 server over ONC RPC for tests and collects its interrupt calls. Client methods
 * encode one parameter struct with Args, send it through Call on the shared connection rpc_, and
 * decode the reply with Results. Transport and XDR failures throw, while server error codes are
 * returned, except by Link and Query, which throw on them. InterruptListener polls on its own
 * thread, stores device_intr_srq handles under mutex_ and wakes WaitFor through arrived_.
 */
#include "tests/simulator/vxi11_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "platform/oncrpc/record_marking.h"
#include "platform/oncrpc/rpc_message.h"

namespace norvanesa::sim::testing {

namespace {

using oncrpc::Bytes;

// The deadline starts at the moment of the call.
oncrpc::Wait Within(std::uint32_t ms) {
    return oncrpc::Wait{oncrpc::Clock::now() + std::chrono::milliseconds(ms), -1};
}

// Reinterprets the characters without copying, so the span lives only as long as text; Args
// encodes it at once.
std::span<const std::uint8_t> View(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class T>
Bytes Args(const T& value) {
    Bytes out;
    if (!oncrpc::Encode(out, value))
        throw std::runtime_error("arguments beyond their bounds");
    return out;
}

// A reply that fails to decode throws instead of yielding a partly filled T.
template <class T>
T Results(oncrpc::XdrReader reader) {
    T value;
    if (!oncrpc::Decode(reader, value))
        throw std::runtime_error("results that do not decode");
    return value;
}

}  // namespace

// A failed connection throws, so a constructed client is connected to the loopback server.
Vxi11TestClient::Vxi11TestClient(std::uint16_t corePort) {
    if (auto s = rpc_.Connect("127.0.0.1", corePort, Within(5000)); !s.ok())
        throw std::runtime_error(s.message());
}

// The encoded args are appended raw after the header that BeginCall wrote, and the reply is
// awaited for up to timeoutMs.
oncrpc::XdrReader Vxi11TestClient::Call(std::uint32_t procedure, const Bytes& args,
                                        std::uint32_t timeoutMs) {
    oncrpc::XdrWriter writer = rpc_.BeginCall(vxi11::kCoreProgram, vxi11::kVersion, procedure);
    writer.buffer().insert(writer.buffer().end(), args.begin(), args.end());
    oncrpc::XdrReader results;
    if (auto s = rpc_.Call(Within(timeoutMs), results); !s.ok())
        throw std::runtime_error("procedure " + std::to_string(procedure) + ": " + s.message());
    return results;
}

vxi11::CreateLinkResp Vxi11TestClient::CreateLink(std::string_view device, bool lock,
                                                  std::uint32_t lockTimeout) {
    return Results<vxi11::CreateLinkResp>(
        Call(vxi11::kCreateLink, Args(vxi11::CreateLinkParms{4711, lock, lockTimeout, {device}})));
}

// Turns a nonzero create_link error into an exception.
std::int32_t Vxi11TestClient::Link(std::string_view device) {
    const auto resp = CreateLink(device);
    if (resp.error != 0)
        throw std::runtime_error("create_link " + std::string(device) + ": error " +
                                 std::to_string(resp.error));
    return resp.lid;
}

// The RPC wait is the device's io and lock timeouts plus 10000 ms of slack: with the defaults,
// 5000 + 0 + 10000 = 15000 ms.
vxi11::DeviceWriteResp Vxi11TestClient::Write(std::int32_t lid, std::string_view data,
                                              std::int32_t flags, std::uint32_t ioTimeout,
                                              std::uint32_t lockTimeout) {
    return Results<vxi11::DeviceWriteResp>(
        Call(vxi11::kDeviceWrite,
             Args(vxi11::DeviceWriteParms{lid, ioTimeout, lockTimeout, flags, {View(data)}}),
             ioTimeout + lockTimeout + 10000));
}

Vxi11TestClient::ReadResult Vxi11TestClient::Read(std::int32_t lid, std::uint32_t requestSize,
                                                  std::int32_t flags, std::uint8_t termChar,
                                                  std::uint32_t ioTimeout,
                                                  std::uint32_t lockTimeout) {
    const auto resp = Results<vxi11::DeviceReadResp>(Call(
        vxi11::kDeviceRead,
        Args(vxi11::DeviceReadParms{lid, requestSize, ioTimeout, lockTimeout, flags, termChar}),
        ioTimeout + lockTimeout + 10000));
    return ReadResult{resp.error, resp.reason,
                      std::string(resp.data.bytes.begin(), resp.data.bytes.end())};
}

std::string Vxi11TestClient::Query(std::int32_t lid, std::string_view command) {
    if (const auto w = Write(lid, command); w.error != 0)
        throw std::runtime_error("device_write: error " + std::to_string(w.error));
    std::string reply;
    // Appends chunks until a read's reason has the END bit; each read asks for up to 1 << 20
    // bytes, so longer replies take several passes.
    for (;;) {
        const auto r = Read(lid);
        if (r.error != 0)
            throw std::runtime_error("device_read: error " + std::to_string(r.error));
        reply += r.data;
        if (r.reason & vxi11::kReasonEnd)
            return reply;
    }
}

// Sends a lock timeout of 0 and an io timeout of 5000 ms, with the default 15000 ms RPC wait.
vxi11::DeviceReadStbResp Vxi11TestClient::ReadStb(std::int32_t lid, std::int32_t flags) {
    return Results<vxi11::DeviceReadStbResp>(
        Call(vxi11::kDeviceReadStb, Args(vxi11::DeviceGenericParms{lid, flags, 0, 5000})));
}

// For procedures that take DeviceGenericParms and return a bare DeviceError; only the error code
// comes back.
std::int32_t Vxi11TestClient::Generic(std::uint32_t procedure, std::int32_t lid, std::int32_t flags,
                                      std::uint32_t lockTimeout, std::uint32_t ioTimeout) {
    return Results<vxi11::DeviceError>(
               Call(procedure, Args(vxi11::DeviceGenericParms{lid, flags, lockTimeout, ioTimeout}),
                    ioTimeout + lockTimeout + 10000))
        .error;
}

// Waits lockTimeout + 10000 ms, leaving slack beyond the server's own lock wait.
std::int32_t Vxi11TestClient::Lock(std::int32_t lid, std::int32_t flags,
                                   std::uint32_t lockTimeout) {
    return Results<vxi11::DeviceError>(Call(vxi11::kDeviceLock,
                                            Args(vxi11::DeviceLockParms{lid, flags, lockTimeout}),
                                            lockTimeout + 10000))
        .error;
}

std::int32_t Vxi11TestClient::Unlock(std::int32_t lid) {
    return Results<vxi11::DeviceError>(Call(vxi11::kDeviceUnlock, Args(vxi11::DeviceLink{lid})))
        .error;
}

std::int32_t Vxi11TestClient::Destroy(std::int32_t lid) {
    return Results<vxi11::DeviceError>(Call(vxi11::kDestroyLink, Args(vxi11::DeviceLink{lid})))
        .error;
}

// Packs the callback address, port, interrupt program and version that the server uses for its
// device_intr_srq calls.
std::int32_t Vxi11TestClient::CreateInterruptChannel(std::uint16_t port, std::int32_t family) {
    return Results<vxi11::DeviceError>(
               Call(vxi11::kCreateIntrChan,
                    Args(vxi11::DeviceRemoteFunc{0x7F000001, port, vxi11::kInterruptProgram,
                                                 vxi11::kVersion, family})))
        .error;
}

std::int32_t Vxi11TestClient::DestroyInterruptChannel() {
    // No argument bytes follow the call header.
    return Results<vxi11::DeviceError>(Call(vxi11::kDestroyIntrChan, {})).error;
}

std::int32_t Vxi11TestClient::EnableSrq(std::int32_t lid, bool enable, std::string_view handle) {
    return Results<vxi11::DeviceError>(
               Call(vxi11::kDeviceEnableSrq,
                    Args(vxi11::DeviceEnableSrqParms{lid, enable, {View(handle)}})))
        .error;
}

// Uses a one-off RpcClient on abortPort, independent of rpc_, with 5000 ms allowed for connecting
// and for the call.
std::int32_t Vxi11TestClient::Abort(std::uint16_t abortPort, std::int32_t lid) {
    oncrpc::RpcClient client;
    if (auto s = client.Connect("127.0.0.1", abortPort, Within(5000)); !s.ok())
        throw std::runtime_error(s.message());
    oncrpc::XdrWriter writer =
        client.BeginCall(vxi11::kAbortProgram, vxi11::kVersion, vxi11::kDeviceAbort);
    oncrpc::Encode(writer.buffer(), vxi11::DeviceLink{lid});
    oncrpc::XdrReader results;
    if (auto s = client.Call(Within(5000), results); !s.ok())
        throw std::runtime_error("device_abort: " + s.message());
    return Results<vxi11::DeviceError>(results).error;
}

// Port zero lets the kernel pick a free port, which getsockname reads back; the thread starts only
// after every descriptor it polls exists.
InterruptListener::InterruptListener() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listenFd_, 4) != 0 || ::pipe(stopPipe_) != 0)
        throw std::runtime_error("interrupt listener: cannot listen");
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

// The byte wakes Run's poll so that it returns; joining before closing keeps the thread off closed
// descriptors.
InterruptListener::~InterruptListener() {
    [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], "x", 1);
    thread_.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void InterruptListener::Run() {
    std::vector<std::unique_ptr<oncrpc::RecordStream>> streams;
    for (;;) {
        // Rebuilt on each pass: slot 0 is the stop pipe, slot 1 the listener, and slot i + 2 the
        // stream at index i.
        std::vector<pollfd> fds{{stopPipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const auto& s : streams)
            fds.push_back({s->fd(), POLLIN, 0});
        // A failed poll, such as one interrupted by a signal, simply retries.
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents != 0)
            return;
        // Counted before accepting, so a stream accepted in this pass, which has no slot in fds,
        // is first read on the next pass.
        const std::size_t polled = streams.size();
        if (fds[1].revents != 0) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                streams.push_back(std::make_unique<oncrpc::RecordStream>(fd, 4096));
        }
        for (std::size_t i = 0; i < polled; ++i) {
            if (fds[i + 2].revents == 0)
                continue;
            // The server sends whole small records: a short wait reads one.
            auto& stream = *streams[i];
            // Failed streams are closed here but erased only after the loop, keeping indices
            // aligned with fds.
            if (!stream.Receive(Within(1000)).ok()) {
                stream.Close();
                continue;
            }
            oncrpc::XdrReader reader(stream.record());
            oncrpc::CallHeader call;
            vxi11::DeviceSrqParms parms;
            // Other procedures and calls that do not decode are dropped, and no call ever gets a
            // reply.
            if (oncrpc::DecodeCall(reader, call) != oncrpc::CallCheck::Ok ||
                call.procedure != vxi11::kDeviceIntrSrq || !oncrpc::Decode(reader, parms))
                continue;
            {
                std::lock_guard lock(mutex_);
                // Kept in arrival order, duplicates included.
                handles_.emplace_back(parms.handle.bytes.begin(), parms.handle.bytes.end());
            }
            arrived_.notify_all();
        }
        std::erase_if(streams, [](const auto& s) { return !s->is_open(); });
    }
}

std::vector<std::string> InterruptListener::WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Returns after 10 s even with fewer than count handles, so callers should check the size.
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return handles_.size() >= count; });
    return handles_;
}

std::vector<std::string> InterruptListener::handles() {
    std::lock_guard lock(mutex_);
    return handles_;
}

}  // namespace norvanesa::sim::testing
