// HislipChannel: one TCP connection of a HiSLIP session as the server sees it. Receives are
// buffered (large reads through a MessageDecoder, so a message never costs a system call of
// its own and a bad header is caught before its payload); sends put a whole message on the
// wire with one call under a lock, so messages from several threads never interleave.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/visa/transports/hislip_decoder.h"
#include "platform/visa/transports/hislip_message.h"

namespace norvanesa::sim {

class HislipChannel {
public:
    enum class Receive {
        Message,    // the next message
        Oversized,  // a header announced a payload beyond the limit; it is being skipped
        Malformed,  // the stream is broken (failure() tells how)
        Closed,     // the peer closed the connection or it failed
    };

    /// Takes ownership of the connected socket `fd`; receives accept payloads up to
    /// `maxPayload` bytes.
    HislipChannel(int fd, std::uint64_t maxPayload);
    ~HislipChannel();
    HislipChannel(const HislipChannel&) = delete;
    HislipChannel& operator=(const HislipChannel&) = delete;

    /// Blocks until the next message (or a refusal, or the end of the stream). Only one
    /// thread receives on a channel.
    Receive Read(hislip::Message& out);
    hislip::HeaderCheck failure() const { return decoder_.failure(); }
    std::uint64_t max_payload() const { return decoder_.max_payload(); }
    /// Payloads accepted from the next header on.
    void set_max_payload(std::uint64_t maxPayload) { decoder_.set_max_payload(maxPayload); }

    /// The header of the next message when it is already received in full, else nullopt.
    /// Called on the receiving thread.
    std::optional<hislip::Header> BufferedHeader() const;

    /// Sends one message; false when the peer is gone.
    bool Send(hislip::MessageType type, std::uint8_t control, std::uint32_t parameter,
              std::string_view payload = {});
    /// As Send, but gives up (false) rather than wait for the lock or for room in the
    /// system's send buffer: for notices that may be dropped, sent from threads that must
    /// not block on a peer that does not read.
    bool SendIfReady(hislip::MessageType type, std::uint8_t control, std::uint32_t parameter);

    /// Ends both directions: a thread blocked in Read or Send returns. Idempotent.
    void Shutdown();

private:
    bool SendLocked(const hislip::HeaderBytes& header, std::string_view payload, int flags);

    int fd_;
    hislip::MessageDecoder decoder_;
    std::vector<std::byte> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::mutex sendMutex_;
};

}  // namespace norvanesa::sim
