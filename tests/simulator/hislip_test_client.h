// A small HiSLIP client for the server tests: the two channels as plain sockets, messages
// sent and received one by one, with a bounded wait on every read so a test never hangs.
// It keeps the client-side bookkeeping a test needs (MessageIDs, the RMT-delivered flag)
// and nothing more, so tests can also send what a correct client never would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/visa/transports/hislip_decoder.h"
#include "platform/visa/transports/hislip_message.h"

namespace norvanesa::sim::testing {

class HislipTestClient {
public:
    /// One channel: a plain TCP connection to 127.0.0.1:port.
    class Channel {
    public:
        Channel(std::uint16_t port, int timeoutMs);
        ~Channel();
        Channel(const Channel&) = delete;
        Channel& operator=(const Channel&) = delete;

        void Send(hislip::MessageType type, std::uint8_t control = 0, std::uint32_t parameter = 0,
                  std::string_view payload = {});
        void SendBytes(std::string_view bytes);
        /// The next message; nullopt on time-out, end of stream or a broken stream.
        std::optional<hislip::Message> Read();
        /// The next message, which must be of `type` (else throws with what came instead).
        hislip::Message Expect(hislip::MessageType type);
        /// True when the peer closes the connection within the time-out (messages still
        /// arriving before that are skipped).
        bool PeerClosed();
        void Close();

    private:
        int fd_ = -1;
        int timeoutMs_;
        hislip::MessageDecoder decoder_{hislip::kAbsurdPayload - 1};
        std::string buffer_;
        std::size_t begin_ = 0;
    };

    /// Connects and initializes both channels (Initialize with `version`, AsyncInitialize).
    /// Throws std::runtime_error when the server refuses.
    explicit HislipTestClient(std::uint16_t port, std::uint16_t version = hislip::kVersion1_1,
                              int timeoutMs = 5000);

    Channel& sync() { return sync_; }
    Channel& async() { return async_; }
    std::uint16_t session_id() const { return sessionId_; }
    std::uint16_t version() const { return version_; }
    std::uint32_t last_id() const { return lastId_; }

    /// Sends `text` as one program message (DataEnd, RMT flag as due); returns its id.
    std::uint32_t Write(std::string_view text);
    /// Collects Data... DataEnd of the reply to the last message; throws on anything else.
    std::string ReadResponse();
    std::string Query(std::string_view text);
    /// AsyncStatusQuery with the last id and the RMT flag as due; the status byte.
    std::uint8_t StatusQuery();
    /// AsyncMaximumMessageSize; the server's size.
    std::uint64_t NegotiateMaximumMessageSize(std::uint64_t clientMaximum);
    /// The whole device clear transaction; the bytes of messages discarded on the way.
    std::size_t DeviceClear();

private:
    std::uint8_t TakeRmt();

    Channel sync_;
    Channel async_;
    std::uint16_t sessionId_ = 0;
    std::uint16_t version_ = 0;
    std::uint32_t nextId_ = hislip::kFirstMessageId;
    std::uint32_t lastId_ = hislip::kNoMessageId;
    bool rmtDelivered_ = false;
};

}  // namespace norvanesa::sim::testing
