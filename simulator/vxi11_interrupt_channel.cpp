/*
 * Opens a TCP connection to the controller and sends device_intr_srq calls on it as single RPC
 * records, never waiting for a reply. Each send first drains and discards whatever the controller
 * sent, then writes one whole record without blocking. Any failure closes the descriptor for good.
 * The slot holds the channel in a shared pointer under its own mutex. A sender copies that pointer
 * and sends outside the slot's lock, so Reset on another thread only drops the slot's reference.
 */
#include "simulator/vxi11_interrupt_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/oncrpc/record_marking.h"
#include "platform/oncrpc/record_stream.h"
#include "platform/oncrpc/rpc_message.h"
#include "platform/oncrpc/vxi11_messages.h"

namespace norvanesa::sim {

using oncrpc::Decode;
using oncrpc::Encode;

Vxi11InterruptChannel::Vxi11InterruptChannel(int fd, std::uint32_t program, std::uint32_t version,
                                             std::string peer)
    : fd_(fd), program_(program), version_(version), peer_(std::move(peer)) {}

Vxi11InterruptChannel::~Vxi11InterruptChannel() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<Vxi11InterruptChannel> Vxi11InterruptChannel::Connect(
    std::uint32_t hostAddr, std::uint32_t hostPort, std::uint32_t program, std::uint32_t version,
    int timeoutMs, std::string& error) {
    // The port arrives as a 32-bit RPC value, so anything outside 1..65535 is refused before the
    // narrowing cast below.
    if (hostPort == 0 || hostPort > 0xFFFF) {
        error = "no such port: " + std::to_string(hostPort);
        return nullptr;
    }
    in_addr address{};
    address.s_addr = htonl(hostAddr);
    // ConnectTcp takes a host string, so the address is rendered as dotted text, which also names
    // the peer.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    const oncrpc::Wait wait{oncrpc::Clock::now() + std::chrono::milliseconds(timeoutMs), -1};
    int fd = -1;
    const oncrpc::RpcStatus status =
        oncrpc::ConnectTcp(text, static_cast<std::uint16_t>(hostPort), wait, fd);
    if (!status.ok()) {
        error = status.message();
        return nullptr;
    }
    return std::unique_ptr<Vxi11InterruptChannel>(new Vxi11InterruptChannel(
        fd, program, version, std::string(text) + ":" + std::to_string(hostPort)));
}

bool Vxi11InterruptChannel::SendServiceRequest(std::span<const std::uint8_t> handle) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return false;
    // Replies the controller may send to earlier requests are read and dropped.
    std::uint8_t scratch[512];
    // The loop retries on EINTR and stops at EAGAIN or EWOULDBLOCK, meaning nothing is left to
    // read. End of stream or any other error counts as a dead channel.
    for (;;) {
        const ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        if (errno != EINTR)
            break;
    }
    oncrpc::Bytes record;
    oncrpc::BeginRecord(record);
    oncrpc::XdrWriter writer(record);
    // The xid is bumped on every send, so each call carries a fresh id counting up from the
    // starting value.
    oncrpc::EncodeCall(
        writer, oncrpc::CallHeader{++xid_, program_, version_, oncrpc::vxi11::kDeviceIntrSrq});
    if (!Encode(record, oncrpc::vxi11::DeviceSrqParms{{handle}}))
        return false;
    oncrpc::EndRecord(record);
    const ssize_t sent = ::send(fd_, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(record.size()))
        return true;
    // Only a full send succeeds. When the socket buffer is full and nothing was sent, the channel
    // stays open and just this request is lost.
    if (sent > 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        // Half a record on the wire, or the controller is gone: the channel is finished.
        ::close(fd_);
        fd_ = -1;
    }
    return false;
}

bool Vxi11InterruptSlot::established() const {
    std::lock_guard lock(mutex_);
    return channel_ != nullptr;
}

void Vxi11InterruptSlot::Set(std::unique_ptr<Vxi11InterruptChannel> channel) {
    std::lock_guard lock(mutex_);
    channel_ = std::move(channel);
}

bool Vxi11InterruptSlot::Reset() {
    std::shared_ptr<Vxi11InterruptChannel> old;
    {
        std::lock_guard lock(mutex_);
        // The channel is moved out under the lock and destroyed when `old` leaves scope, so
        // closing the socket never happens under the slot's mutex. A sender holding a copy keeps
        // the channel alive until its send ends.
        old = std::move(channel_);
        channel_.reset();
    }
    return old != nullptr;
}

bool Vxi11InterruptSlot::SendServiceRequest(std::span<const std::uint8_t> handle) {
    std::shared_ptr<Vxi11InterruptChannel> channel;
    {
        std::lock_guard lock(mutex_);
        // The pointer is copied under the lock, so the send below runs without blocking Set or
        // Reset.
        channel = channel_;
    }
    return channel && channel->SendServiceRequest(handle);
}

}  // namespace norvanesa::sim
