// TcpConnection: one connected TCP socket with deadline-bound connect, send and receive,
// for the transports that run over TCP (raw socket, HiSLIP, VXI-11). TCP_NODELAY is set.
// A receive is one blocking recv() bounded by SO_RCVTIMEO (set only when the remaining time
// changes), so a reply costs one system call and an exact-size read of a block one call
// for the whole block; sends and checks for data at hand do not block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/visa/deadline.h"
#include "platform/visa/status.h"

namespace norvanesa::visa {

class TcpConnection {
public:
    TcpConnection() = default;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    ~TcpConnection();

    // Resolves `host` (name, IPv4, or IPv6 with or without brackets) and connects to
    // `port`, trying each address until one answers, all before `deadline`.
    // Returns kErrorResourceNotFound with the system's reason (unknown host, connection
    // refused, no route) or kErrorTimeout when the deadline passes.
    static Status Connect(const std::string& host, std::uint16_t port, const Deadline& deadline,
                          TcpConnection& out);

    // Sends all of `data` before `deadline`. kErrorTimeout when the peer does not take it
    // in time (part may have been sent), kErrorIo when the connection fails.
    Status SendAll(std::span<const std::byte> data, const Deadline& deadline);

    // Receives at least one byte and at most buffer.size(), waiting until `deadline`; with
    // `waitAll` it waits for the whole buffer (fewer bytes only when the deadline passes
    // or a signal comes). kErrorTimeout when nothing came in time; kErrorIo when the peer
    // closed the connection or it failed. An empty buffer returns at once.
    Status ReceiveSome(std::span<std::byte> buffer, const Deadline& deadline, std::size_t& received,
                       bool waitAll = false);

    // Receives what is already there without waiting; `received` is 0 when nothing is.
    Status ReceiveAvailable(std::span<std::byte> buffer, std::size_t& received);

    // Reads and drops everything already received by the system. Errors are ignored.
    void DiscardPending();

    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    int fd() const { return fd_; }
    // "host:port", for messages.
    const std::string& Peer() const { return peer_; }

private:
    Status Closed() const;
    Status PeerClosed() const;
    bool ArmReceiveTimeout(const Deadline& deadline);

    int fd_ = -1;
    bool peerClosed_ = false;   // the peer ended the stream: every later call fails
    int receiveTimeoutMs_ = 0;  // SO_RCVTIMEO as last set; 0 = none (blocks)
    std::string peer_;
};

}  // namespace norvanesa::visa
