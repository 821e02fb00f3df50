// TcpConnection: one connected TCP socket with deadline-bound connect, send and receive,
// for the transports that run over TCP (raw socket, HiSLIP, VXI-11). The socket is
// non-blocking with TCP_NODELAY set; waits use poll() only when no data is at hand, so a
// busy stream costs one system call per chunk.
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

    // Receives at least one byte and at most buffer.size(), waiting until `deadline`.
    // kErrorTimeout when nothing came in time; kErrorIo when the peer closed the
    // connection or it failed. An empty buffer returns at once.
    Status ReceiveSome(std::span<std::byte> buffer, const Deadline& deadline,
                       std::size_t& received);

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

    int fd_ = -1;
    bool peerClosed_ = false;  // the peer ended the stream: every later call fails
    std::string peer_;
};

}  // namespace norvanesa::visa
