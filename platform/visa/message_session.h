// MessageSession: one open instrument session of the I/O library, in plain C++: the VISA
// message-based operations (write with END, read to END / termination character / count,
// device clear, status byte, remote control, definite and indefinite block reads) over
// one transport, with the session's attributes. The COM session objects are thin faces
// over it.
//
// Thread safety: every operation takes the session's I/O lock for its whole duration, so
// operations from several threads never interleave on the wire. Attributes can be read
// and changed from any thread at any time; an operation uses the values it finds when it
// starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/visa/resource_name.h"
#include "platform/visa/transport.h"

namespace norvanesa::visa {

// The default I/O timeout of a new session, in milliseconds.
inline constexpr std::int32_t kDefaultTimeoutMs = 2000;

// Blocks up to this size are read straight into the caller's array; bigger ones are
// collected as they arrive, so that a header that lies about its length cannot make the
// session allocate memory it never fills.
inline constexpr std::size_t kDirectBlockLimit = 16u * 1024 * 1024;

// Receives the data of a block read. Allocate is called once, with the final byte count,
// and returns where to put the bytes (an empty span for a failed allocation).
class BlockSink {
public:
    virtual std::span<std::byte> Allocate(std::size_t bytes) = 0;

protected:
    ~BlockSink() = default;
};

struct BlockRequest {
    std::size_t elementSize = 1;  // 1, 2, 4 or 8; the byte count must be a multiple
    bool seekToBlock = false;     // skip bytes before the '#'
    bool flushToEnd = false;      // after the block, read and drop the rest of the message
    bool swapBytes = false;       // reverse the bytes of each element (byte order)
};

struct BlockInfo {
    std::size_t bytes = 0;
    bool indefinite = false;
};

class MessageSession {
public:
    MessageSession(ResourceName name, std::unique_ptr<Transport> transport);
    ~MessageSession();
    MessageSession(const MessageSession&) = delete;
    MessageSession& operator=(const MessageSession&) = delete;

    const ResourceName& Name() const { return name_; }
    TransportCapabilities Capabilities() const { return capabilities_; }

    // ---- attributes -------------------------------------------------------------------
    std::int32_t Timeout() const { return timeoutMs_.load(); }
    // Milliseconds; kInfiniteTimeout (-1) waits for ever. Other negative values:
    // kErrorUnsupportedAttributeState.
    Status SetTimeout(std::int32_t milliseconds);
    bool SendEndEnabled() const { return sendEnd_.load(); }
    void SetSendEndEnabled(bool enabled) { sendEnd_.store(enabled); }
    std::uint8_t TermChar() const { return termChar_.load(); }
    void SetTermChar(std::uint8_t c) { termChar_.store(c); }
    bool TermCharEnabled() const { return termCharEnabled_.load(); }
    void SetTermCharEnabled(bool enabled) { termCharEnabled_.store(enabled); }
    IoProtocol Protocol() const { return protocol_.load(); }
    Status SetProtocol(IoProtocol protocol);
    // The code of the last operation (success codes included).
    HRESULT LastStatus() const { return lastStatus_.load(); }

    // ---- operations -------------------------------------------------------------------
    // Writes `data`; its last byte carries END when SendEndEnabled. `written` receives
    // the count sent (all of it on success).
    Status Write(std::span<const std::byte> data, std::size_t& written);
    // As Write, with END as given (formatted I/O decides per call).
    Status WriteWithEnd(std::span<const std::byte> data, bool end);

    // Reads at most `maxCount` bytes, stopping at END or at the termination character
    // when enabled. Memory grows with the data received, not with maxCount.
    Status Read(std::size_t maxCount, std::string& out, ReadEnd& reason);

    // Reads to the end of the message (END, or the termination character on transports
    // without END), however long it is.
    Status ReadToEnd(std::string& out);

    // Writes `command` (END as for Write) and reads the reply (as Read) under one lock, so
    // no other thread's I/O can come between them.
    Status Query(std::span<const std::byte> command, std::size_t maxCount, std::string& reply);

    // Reads an IEEE 488.2 block: "#<n><length>" and length bytes, or "#0" and bytes up to
    // END (the final line feed is the terminator, not data).
    Status ReadBlock(const BlockRequest& request, BlockSink& sink, BlockInfo& info);

    Status Clear();
    Status ReadStatusByte(std::uint8_t& statusByte);
    Status AssertTrigger();
    Status ControlRemote(RemoteMode mode);
    Status EnableServiceRequests(ServiceRequestSink* sink);

    // Ends the session: later operations fail with kErrorInvalidObject.
    void Close();
    bool IsOpen() const;

private:
    Status CheckOpen() const;
    Status Record(Status status);
    Status ReadLocked(std::size_t maxCount, std::string& out, ReadEnd& reason,
                      const Deadline& deadline, bool termChar);
    Status ReadExactLocked(std::span<std::byte> buffer, const Deadline& deadline, std::size_t& got);
    Status ReadIndefiniteLocked(BlockSink& sink, const Deadline& deadline, BlockInfo& info,
                                std::span<std::byte>& filled);
    Status FlushLocked(const Deadline& deadline);

    const ResourceName name_;
    const TransportCapabilities capabilities_;
    mutable std::mutex io_;
    std::unique_ptr<Transport> transport_;

    std::atomic<std::int32_t> timeoutMs_{kDefaultTimeoutMs};
    std::atomic<bool> sendEnd_{true};
    std::atomic<std::uint8_t> termChar_{'\n'};
    std::atomic<bool> termCharEnabled_{false};
    std::atomic<IoProtocol> protocol_{IoProtocol::Normal};
    std::atomic<HRESULT> lastStatus_{S_OK};
};

// Swaps the bytes of each `elementSize`-byte element of `data` in place.
void SwapElementBytes(std::span<std::byte> data, std::size_t elementSize);

}  // namespace norvanesa::visa
