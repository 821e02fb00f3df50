// Vxi11Transport: VXI-11 ("TCPIP[board]::host[::instN]::INSTR", the LAN device name not
// starting with "hislip"). The core channel's port comes from the portmapper on the host,
// then create_link opens a link to the device (inst0 by default) and every operation is one
// or more core calls on it:
//
//   Write              device_write, in pieces of at most the link's maxRecvSize, END on
//                      the last piece when asked
//   Read               device_read until END, the termination character (when enabled)
//                      or a full buffer; each call asks for up to 64 KiB more than wanted,
//                      and what comes beyond the buffer waits here for the next read of the
//                      reply (a new message or device clear drops it)
//   Clear, ReadStatusByte, AssertTrigger
//                      device_clear, device_readstb, device_trigger
//   ControlRemote      device_remote (modes 3 and 5), device_local (modes 2 and 6)
//   EnableServiceRequests
//                      an interrupt-channel server of our own, create_intr_chan and
//                      device_enable_srq; each device_intr_srq reaches the sink
//
// I/O and lock timeouts of each call are the time left until the operation's deadline. An
// instrument that has not answered a call by then (plus as long again, for a lock wait, and
// a second) gets device_abort on the abort channel; if the call still does not end, the
// connection is closed and later operations fail with kErrorConnectionLost. VXI-11 error
// codes become VISA-COM codes with a description (I/O timeout: kErrorTimeout).
//
// Portmapper port: "PortmapperPort=<n>" in the option text of Open, else the environment
// variable NORVANESA_VISA_PORTMAPPER_PORT, else 111.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/oncrpc/rpc_client.h"
#include "platform/visa/resource_name.h"
#include "platform/visa/transport.h"
#include "platform/visa/transport_registry.h"
#include "platform/visa/transports/vxi11_interrupt_server.h"

namespace norvanesa::visa {

inline constexpr const char* kPortmapperPortEnvironmentVariable = "NORVANESA_VISA_PORTMAPPER_PORT";

class Vxi11Transport final : public Transport {
public:
    static Status Open(const ResourceName& name, const OpenParameters& parameters,
                       std::unique_ptr<Transport>& out);
    ~Vxi11Transport() override;

    TransportCapabilities Capabilities() const override { return {true, true, true}; }
    Status Write(std::span<const std::byte> data, bool end, const Deadline& deadline) override;
    Status Read(std::span<std::byte> buffer, const ReadOptions& options,
                ReadResult& result) override;
    Status Clear(const Deadline& deadline) override;
    Status ReadStatusByte(std::uint8_t& statusByte, const Deadline& deadline) override;
    Status AssertTrigger(const Deadline& deadline) override;
    Status ControlRemote(RemoteMode mode, const Deadline& deadline) override;
    Status EnableServiceRequests(ServiceRequestSink* sink) override;

private:
    explicit Vxi11Transport(std::string where);

    // One core call: `parms` out, `resp` back. RPC failures become VISA codes; the
    // procedure's own error code is left in `resp` for the caller.
    template <class Parms, class Resp>
    Status Call(std::uint32_t procedure, const char* name, const Parms& parms,
                const Deadline& deadline, Resp& resp);
    Status Generic(std::uint32_t procedure, const char* name, const Deadline& deadline);
    // After a call's reply did not come in time: device_abort, then a last wait for it.
    Status Abandon(const char* name);
    Status DeviceError(std::int32_t error, const char* name) const;
    Status StartInterruptChannel();
    // Moves read-ahead bytes into `buffer`; true when the read ends there (END, term char).
    bool TakeBuffered(std::span<std::byte> buffer, const ReadOptions& options, ReadResult& result);
    void DropUnread();

    const std::string where_;  // "inst0 at 127.0.0.1", for messages
    std::string host_;
    oncrpc::RpcClient core_;
    std::int32_t lid_ = 0;
    std::uint16_t abortPort_ = 0;
    std::uint32_t maxRecvSize_ = 0;
    // Bytes of the current reply read ahead, and whether the last of them ends the message.
    // They stay where the reply record holds them until another call would reuse that
    // buffer; only then are they copied into keptUnread_.
    std::span<const std::uint8_t> unread_;
    oncrpc::Bytes keptUnread_;
    bool unreadEnd_ = false;

    std::mutex sinkMutex_;  // held while the sink runs, so disabling waits for it
    ServiceRequestSink* sink_ = nullptr;
    std::unique_ptr<Vxi11InterruptServer> interrupt_;
};

}  // namespace norvanesa::visa
