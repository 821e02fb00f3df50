// A small VXI-11 client for the simulator tests, one call per method, built on the ONC RPC
// library: it puts exactly the given arguments on the wire and hands back the decoded
// results, so tests can check the server's answers code by code. RPC-level failures throw
// std::runtime_error. Plus a minimal interrupt-channel server that records the handles of
// the device_intr_srq calls it receives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/oncrpc/rpc_client.h"
#include "platform/oncrpc/vxi11_messages.h"

namespace norvanesa::sim::testing {

namespace vxi11 = oncrpc::vxi11;

class Vxi11TestClient {
public:
    struct ReadResult {
        std::int32_t error = 0;
        std::int32_t reason = 0;
        std::string data;
    };

    explicit Vxi11TestClient(std::uint16_t corePort);

    vxi11::CreateLinkResp CreateLink(std::string_view device, bool lock = false,
                                     std::uint32_t lockTimeout = 0);
    /// The lid of a new link to `device`; throws when create_link fails.
    std::int32_t Link(std::string_view device = "inst0");
    vxi11::DeviceWriteResp Write(std::int32_t lid, std::string_view data,
                                 std::int32_t flags = vxi11::kFlagEnd,
                                 std::uint32_t ioTimeout = 5000, std::uint32_t lockTimeout = 0);
    ReadResult Read(std::int32_t lid, std::uint32_t requestSize = 1 << 20, std::int32_t flags = 0,
                    std::uint8_t termChar = 0, std::uint32_t ioTimeout = 5000,
                    std::uint32_t lockTimeout = 0);
    /// Writes `command` with END and reads until END; throws on any error.
    std::string Query(std::int32_t lid, std::string_view command);
    vxi11::DeviceReadStbResp ReadStb(std::int32_t lid, std::int32_t flags = 0);
    /// device_trigger, device_clear, device_remote or device_local.
    std::int32_t Generic(std::uint32_t procedure, std::int32_t lid, std::int32_t flags = 0,
                         std::uint32_t lockTimeout = 0, std::uint32_t ioTimeout = 5000);
    std::int32_t Lock(std::int32_t lid, std::int32_t flags = 0, std::uint32_t lockTimeout = 0);
    std::int32_t Unlock(std::int32_t lid);
    std::int32_t Destroy(std::int32_t lid);
    std::int32_t CreateInterruptChannel(std::uint16_t port, std::int32_t family = 0);
    std::int32_t DestroyInterruptChannel();
    std::int32_t EnableSrq(std::int32_t lid, bool enable, std::string_view handle);

    /// device_abort over a connection of its own to `abortPort`.
    static std::int32_t Abort(std::uint16_t abortPort, std::int32_t lid);

    oncrpc::RpcClient& rpc() { return rpc_; }

private:
    oncrpc::XdrReader Call(std::uint32_t procedure, const oncrpc::Bytes& args,
                           std::uint32_t timeoutMs = 15000);

    oncrpc::RpcClient rpc_{64u << 20};
};

/// Accepts interrupt-channel connections on an ephemeral port and records the handle of
/// every device_intr_srq call (it does not reply: the call is one-way).
class InterruptListener {
public:
    InterruptListener();
    ~InterruptListener();
    std::uint16_t port() const { return port_; }
    /// Waits (up to a generous bound) until `count` requests have come; returns all handles.
    std::vector<std::string> WaitFor(std::size_t count);
    std::vector<std::string> handles();

private:
    void Run();

    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> handles_;
};

}  // namespace norvanesa::sim::testing
