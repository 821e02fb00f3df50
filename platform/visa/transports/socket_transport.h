// SocketTransport: raw SCPI over TCP ("TCPIP::host::port::SOCKET"). The wire has no END:
// writes go out as given, and a read stops at the termination character (line feed by
// default), at the caller's count, or at the deadline. Device clear discards the input
// held here and in the system; the status byte and trigger use "*STB?" and "*TRG" when
// the 488.2-strings I/O protocol is selected, as VISA does for sockets.
#pragma once

#include <memory>
#include <vector>

#include "platform/visa/resource_name.h"
#include "platform/visa/transport.h"
#include "platform/visa/transports/tcp_connection.h"

namespace norvanesa::visa {

class SocketTransport final : public Transport {
public:
    // Connects to the resource's host and port before `deadline`.
    static Status Open(const ResourceName& name, const Deadline& deadline,
                       std::unique_ptr<Transport>& out);

    explicit SocketTransport(TcpConnection connection);

    TransportCapabilities Capabilities() const override { return {}; }
    Status Write(std::span<const std::byte> data, bool end, const Deadline& deadline) override;
    Status Read(std::span<std::byte> buffer, const ReadOptions& options,
                ReadResult& result) override;
    Status Clear(const Deadline& deadline) override;
    Status ReadStatusByte(std::uint8_t& statusByte, const Deadline& deadline) override;
    Status AssertTrigger(const Deadline& deadline) override;
    Status SetIoProtocol(IoProtocol protocol) override;

private:
    void DiscardInput();

    TcpConnection connection_;
    // Received bytes not yet read: buffer_[begin_, end_).
    std::vector<std::byte> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool atMessageStart_ = true;    // the next Write begins a new message
    bool replyUnfinished_ = false;  // a read stopped before the reply's terminator
    bool strings4882_ = false;
};

}  // namespace norvanesa::visa
