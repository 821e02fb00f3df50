// Transport: the one small interface behind which every way of reaching an instrument
// sits (TCP socket, HiSLIP, VXI-11, USBTMC, serial, playback, the scripted test
// instrument). A session owns one transport and calls it from one thread at a time; only
// the service-request sink is called from the transport's own threads.
//
// What every transport guarantees:
// - Write sends one piece of a program message; `end` marks its last byte with END
//   (HiSLIP DataEnd, VXI-11 end flag, USBTMC EOM). Transports without END (raw socket)
//   send the bytes as they are. A Write that starts a new message discards whatever is
//   left unread of the previous reply, so a reply that was not read (a timed-out query)
//   never answers the next one.
// - Read fills the buffer until END, the termination character (when enabled; the
//   character is stored), or a full buffer, whichever comes first, or fails at the
//   deadline. On failure `result.count` still says how many bytes were stored.
// - Buffered: a transport reads from the system in large pieces and never one byte per
//   system call; Read may be called with a buffer of any size, even one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/visa/deadline.h"
#include "platform/visa/status.h"

namespace norvanesa::visa {

// Why a read stopped.
enum class ReadEnd {
    Count,     // the buffer is full; more of the message may follow
    TermChar,  // the termination character was stored last
    End,       // the transport signalled END after the last byte stored
};

struct ReadOptions {
    Deadline deadline = Deadline::Never();
    bool termCharEnabled = false;
    std::uint8_t termChar = '\n';
};

struct ReadResult {
    std::size_t count = 0;
    ReadEnd reason = ReadEnd::Count;
};

// VISA-COM RENControlConst values, passed to ControlRemote.
enum class RemoteMode : int {
    Deassert = 0,
    Assert = 1,
    DeassertGoToLocal = 2,
    AssertAddress = 3,
    AssertLocalLockout = 4,
    AssertAddressLocalLockout = 5,
    AddressGoToLocal = 6,
};

// VISA-COM IOProtocol values.
enum class IoProtocol : int {
    Normal = 1,
    FastDataChannel = 2,
    Hs488 = 3,
    Strings4882 = 4,  // status byte and trigger as "*STB?" / "*TRG" on the data path
    UsbtmcVendor = 5,
};

struct TransportCapabilities {
    bool end = false;              // reads can end with END (message boundaries on the wire)
    bool remoteControl = false;    // ControlRemote works: the session offers IGpib
    bool serviceRequests = false;  // EnableServiceRequests works
};

// Receives service requests. Called on a transport thread (or the thread that raised the
// request); it must return quickly and must not call back into the transport.
class ServiceRequestSink {
public:
    virtual void OnServiceRequest() = 0;

protected:
    ~ServiceRequestSink() = default;
};

class Transport {
public:
    virtual ~Transport() = default;

    virtual TransportCapabilities Capabilities() const = 0;

    // Sends `data`; with `end`, its last byte carries END. Returns kErrorTimeout when the
    // peer does not take the data before the deadline, kErrorIo when the connection fails.
    virtual Status Write(std::span<const std::byte> data, bool end, const Deadline& deadline) = 0;

    // Reads into `buffer` (see the file comment for when it stops).
    virtual Status Read(std::span<std::byte> buffer, const ReadOptions& options,
                        ReadResult& result) = 0;

    // Device clear: the instrument's input and output are cleared, and so is any input
    // the transport holds.
    virtual Status Clear(const Deadline& deadline) = 0;

    // Serial poll: the instrument's status byte (reading it clears a pending request).
    virtual Status ReadStatusByte(std::uint8_t& statusByte, const Deadline& deadline) = 0;

    // Group execute trigger. Default: kErrorUnsupportedOperation.
    virtual Status AssertTrigger(const Deadline& deadline);

    // Remote/local control (GPIB REN semantics). Default: kErrorUnsupportedOperation.
    virtual Status ControlRemote(RemoteMode mode, const Deadline& deadline);

    // Starts (sink not null) or stops (null) delivering service requests to `sink`.
    // After a call with null returns, the old sink is not called and not in use any more.
    // Default: kErrorUnsupportedOperation for a sink, success for null.
    virtual Status EnableServiceRequests(ServiceRequestSink* sink);

    // Selects the I/O protocol. Default: Normal accepted, others kErrorUnsupportedAttributeState.
    virtual Status SetIoProtocol(IoProtocol protocol);
};

}  // namespace norvanesa::visa
