// HislipTransport: HiSLIP (IVI-6.1) client for "TCPIP[board]::host::hislipN[,port]::INSTR",
// port 4880 unless given, in Synchronized mode.
//
// - Open: Initialize/InitializeResponse on the synchronous channel (version 1.1 offered),
//   AsyncInitialize on the asynchronous channel, then the maximum message size exchange.
// - Write sends Data messages and a final DataEnd (with END), none longer than the server
//   accepts, each with the next MessageID; the first message after a response was read
//   carries the RMT-delivered flag.
// - Read collects the payloads of Data/DataEnd tagged with the MessageID of the last
//   message sent (or the "unbound" id) and drops any other, so a late reply to an earlier,
//   abandoned query can never answer the current one; DataEnd is END. Large payloads are
//   received straight into the caller's buffer. Interrupted for the current message fails
//   the read with kErrorAbort.
// - Device clear, status byte (AsyncStatusQuery, MAV as the server reports it for the last
//   message), remote/local control and locks go over the asynchronous channel;
//   AsyncServiceRequest reaches the service-request sink.
// - A malformed header from the server ends the session (FatalError to the server); its
//   Error and FatalError messages become failures whose description quotes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/visa/resource_name.h"
#include "platform/visa/transport.h"
#include "platform/visa/transport_registry.h"
#include "platform/visa/transports/hislip_async_channel.h"
#include "platform/visa/transports/hislip_message.h"
#include "platform/visa/transports/tcp_connection.h"

namespace norvanesa::visa {

class HislipTransport final : public Transport {
public:
    // The largest message this client accepts, announced to the server.
    static constexpr std::uint64_t kMaximumMessageSize = std::uint64_t{16} << 20;

    // Connects and initializes both channels before the deadline.
    static Status Open(const ResourceName& name, const OpenParameters& parameters,
                       std::unique_ptr<Transport>& out);

    ~HislipTransport() override;

    TransportCapabilities Capabilities() const override { return {true, true, true}; }
    Status Write(std::span<const std::byte> data, bool end, const Deadline& deadline) override;
    Status Read(std::span<std::byte> buffer, const ReadOptions& options,
                ReadResult& result) override;
    Status Clear(const Deadline& deadline) override;
    Status ReadStatusByte(std::uint8_t& statusByte, const Deadline& deadline) override;
    Status AssertTrigger(const Deadline& deadline) override;
    Status ControlRemote(RemoteMode mode, const Deadline& deadline) override;
    Status EnableServiceRequests(ServiceRequestSink* sink) override;

    // Asks the server for the exclusive lock (empty key) or the shared lock with `key`,
    // letting it wait up to `lockTimeoutMs`. kErrorResourceLocked when another client
    // keeps it.
    Status Lock(const std::string& key, std::uint32_t lockTimeoutMs, const Deadline& deadline);
    // Releases the exclusive lock if held, else the shared one. kErrorSessionNotLocked
    // when none is held.
    Status Unlock(const Deadline& deadline);

    // What was negotiated at open.
    std::uint16_t version() const { return version_; }
    std::uint64_t server_maximum_message_size() const { return serverMaximum_; }

private:
    HislipTransport(TcpConnection sync, std::string resource);

    Status Initialize(const ResourceName& name, const Deadline& deadline);
    Status Usable();
    Status Broken(Status status, bool tellServer);
    Status SendMessage(hislip::MessageType type, std::uint8_t control, std::uint32_t parameter,
                       std::span<const std::byte> payload, const Deadline& deadline);
    Status Fill(const Deadline& deadline);
    // Reads the next header into current_ and starts its payload (kept or skipped).
    Status NextHeader(const Deadline& deadline);
    Status SkipPayload(const Deadline& deadline);
    // Takes the current message's payload whole (small control messages).
    Status TakePayload(const Deadline& deadline, std::string& out);
    // Handles a message that is not Data/DataEnd; sets `abort` when it ends the read.
    Status HandleControlMessage(const Deadline& deadline, bool& abort);
    std::uint8_t TakeRmt();
    std::uint32_t TakeMessageId();
    Status AwaitAsyncInterrupted(const Deadline& deadline);

    TcpConnection sync_;
    std::unique_ptr<HislipAsyncChannel> async_;
    const std::string resource_;
    Status broken_;

    std::uint16_t version_ = 0;
    std::uint64_t serverMaximum_ = std::uint64_t{1} << 20;
    std::uint64_t sendLimit_ = hislip::PayloadLimitFor(std::uint64_t{1} << 20);

    std::uint32_t nextId_ = hislip::kFirstMessageId;
    std::uint32_t lastId_ = hislip::kNoMessageId;
    bool rmtDelivered_ = false;      // a DataEnd was read and not yet reported to the server
    bool midMessage_ = false;        // a program message was begun without END
    std::uint64_t interrupted_ = 0;  // Interrupted messages seen on this channel

    // Received bytes not yet used: buffer_[begin_, end_).
    std::vector<std::byte> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::vector<std::byte> sendBuffer_;

    // The message whose payload is being read.
    bool inMessage_ = false;
    hislip::Header current_;
    std::uint64_t payloadLeft_ = 0;
    bool keep_ = false;       // its payload goes to the reader (else it is skipped)
    bool oversized_ = false;  // its payload is beyond our limit: skipped, reported
    bool dropping_ = false;   // the response with droppedId_ lost a piece: skip the rest
    std::uint32_t droppedId_ = 0;
};

}  // namespace norvanesa::visa
