// The instrument's end of a VXI-11 interrupt channel: an RPC client connection to the
// controller's interrupt server (program 0x0607B1), over which device_intr_srq reports
// service requests. One per core connection, opened by create_intr_chan.
//
// device_intr_srq is sent as a one-way call: the instrument never waits for a reply (a
// controller that does reply has its replies read and dropped), and a send never blocks,
// because it runs on whatever thread raised the request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace norvanesa::sim {

class Vxi11InterruptChannel {
public:
    ~Vxi11InterruptChannel();

    /// Connects to the controller at IPv4 `hostAddr` (as a number, 127.0.0.1 = 0x7F000001)
    /// and `hostPort` within `timeoutMs`. Returns nullptr and sets `error` when it cannot.
    static std::unique_ptr<Vxi11InterruptChannel> Connect(std::uint32_t hostAddr,
                                                          std::uint32_t hostPort,
                                                          std::uint32_t program,
                                                          std::uint32_t version, int timeoutMs,
                                                          std::string& error);

    /// Sends device_intr_srq(handle). False when the channel is gone or full; a channel
    /// that failed stays closed.
    bool SendServiceRequest(std::span<const std::uint8_t> handle);

    std::string peer() const { return peer_; }

private:
    Vxi11InterruptChannel(int fd, std::uint32_t program, std::uint32_t version, std::string peer);

    std::mutex mutex_;
    int fd_;
    std::uint32_t program_;
    std::uint32_t version_;
    std::uint32_t xid_ = 0x5A000000;
    std::string peer_;
};

/// The interrupt channel of one core connection, shared with the service-request handlers
/// of its links, which may run on any thread.
class Vxi11InterruptSlot {
public:
    bool established() const;
    void Set(std::unique_ptr<Vxi11InterruptChannel> channel);
    /// Closes the channel; false when there was none.
    bool Reset();
    /// Sends on the channel if there is one; false otherwise.
    bool SendServiceRequest(std::span<const std::uint8_t> handle);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Vxi11InterruptChannel> channel_;
};

}  // namespace norvanesa::sim
