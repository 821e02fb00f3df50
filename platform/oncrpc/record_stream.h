// RecordStream: ONC RPC records over a connected TCP socket, with deadlines. The socket
// stays in blocking mode: a receive is one blocking recv() bounded by SO_RCVTIMEO (set only
// when the remaining time changes), so a reply costs one system call; a Wait with a cancel
// descriptor polls both first instead. Sends never block beyond the Wait (MSG_DONTWAIT,
// then poll for room). A thread blocked in a receive without a cancel descriptor is woken
// by shutdown() of the socket, which is how the simulator's servers stop.
//
// Receiving reads in large pieces (never a byte per system call) and receives the body of a
// large fragment straight into the record buffer, so a block of data is copied once on its
// way from the kernel to the record. A receive cut short by the deadline keeps what it has:
// the next call continues the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/oncrpc/record_marking.h"
#include "platform/oncrpc/rpc_status.h"

namespace norvanesa::oncrpc {

/// Connects to `host` (name or address, IPv4 or IPv6) and `port` by TCP before the deadline;
/// on success `fd` is a connected (blocking) socket with TCP_NODELAY set.
RpcStatus ConnectTcp(const std::string& host, std::uint16_t port, const Wait& wait, int& fd);

/// Waits until `fd` has the poll `events` or the wait ends.
RpcStatus WaitForSocket(int fd, short events, const Wait& wait);

class RecordStream {
public:
    /// Takes ownership of the connected socket `fd` (-1: none yet).
    explicit RecordStream(int fd = -1, std::size_t maxRecordSize = 1 << 20);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    /// Replaces the socket (closing the old one) and forgets any buffered input.
    void Attach(int fd);
    void Close();
    /// Gives up the socket without closing it (its owner closes it) and forgets any input.
    int Release();
    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    /// Receives until a whole record is available in record(). Fails with Closed when the
    /// peer closed the connection (mid-record or between records), Protocol when a record
    /// breaks the size limit (the stream is then unusable), Timeout or Cancelled when the
    /// wait ends first.
    RpcStatus Receive(const Wait& wait);
    /// The record Receive completed (without its marks). Valid until the next Receive.
    Bytes& record() { return assembler_.record(); }
    /// True when received bytes beyond the last complete record are waiting in the buffer.
    bool HasBufferedInput() const { return inBegin_ < inEnd_; }

    /// Sends a record made with BeginRecord/EndRecord (or several, back to back). A send cut
    /// short by the wait leaves part of a record on the wire: the stream must be closed.
    RpcStatus Send(std::span<const std::uint8_t> bytes, const Wait& wait);

    void set_max_record_size(std::size_t size);

private:
    RpcStatus Fill(const Wait& wait);
    // Receives into `target` (all `room` bytes with `waitAll`, unless the wait ends or the
    // peer closes first); `received` > 0 on success.
    RpcStatus ReceiveInto(std::uint8_t* target, std::size_t room, bool waitAll, const Wait& wait,
                          std::size_t& received);
    bool ArmReceiveTimeout(int ms);

    int fd_ = -1;
    int receiveTimeoutMs_ = 0;  // SO_RCVTIMEO as last set; 0: none (blocks)
    RecordAssembler assembler_;
    Bytes in_;
    std::size_t inBegin_ = 0;
    std::size_t inEnd_ = 0;
    bool recordTaken_ = false;  // record() was handed out; start a new one on next Receive
};

}  // namespace norvanesa::oncrpc
