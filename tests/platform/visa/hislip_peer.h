// HislipPeer: a scripted HiSLIP server for the client transport's tests, for what the
// simulator never does (garbage, wrong ids, errors, cut connections). It serves one client
// on an ephemeral loopback port: it answers the set-up itself, then hands every message on
// the synchronous channel to the test's script, and answers the asynchronous requests with
// fixed, valid answers (status byte 0, device clear acknowledged, locks granted).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/visa/transports/hislip_message.h"
#include "simulator/hislip_channel.h"
#include "simulator/tcp_listener.h"

namespace norvanesa::visa::testing {

class HislipPeer {
public:
    class Link {
    public:
        // Sends raw bytes on the synchronous or asynchronous channel.
        void SendSync(std::string_view bytes);
        void SendAsync(std::string_view bytes);
        // Sends a message on the synchronous channel.
        void Send(hislip::MessageType type, std::uint8_t control, std::uint32_t parameter,
                  std::string_view payload = {});
        // Closes both channels.
        void Cut();

    private:
        friend class HislipPeer;
        std::atomic<int> syncFd_{-1};
        std::atomic<int> asyncFd_{-1};
    };

    using Script = std::function<void(const hislip::Message& message, Link& link)>;

    // `maximumMessage`: the size announced in AsyncMaximumMessageSizeResponse.
    explicit HislipPeer(Script script, std::uint64_t maximumMessage = std::uint64_t{1} << 20);
    ~HislipPeer();
    HislipPeer(const HislipPeer&) = delete;
    HislipPeer& operator=(const HislipPeer&) = delete;

    // "TCPIP0::127.0.0.1::hislip0,<port>::INSTR"
    std::string Resource() const;
    // The synchronous messages received so far (set-up excluded).
    std::vector<hislip::Message> Received() const;
    // The client's maximum message size, once announced.
    std::uint64_t ClientMaximum() const;

private:
    void Serve();
    void ServeAsync();

    Script script_;
    const std::uint64_t maximumMessage_;
    sim::TcpListener listener_;
    // The channels live as long as the peer, so the link's descriptors stay valid.
    std::unique_ptr<sim::HislipChannel> sync_;
    std::unique_ptr<sim::HislipChannel> async_;
    std::thread thread_;
    std::thread asyncThread_;
    Link link_;
    mutable std::mutex mutex_;
    std::vector<hislip::Message> received_;
    std::uint64_t clientMaximum_ = 0;
};

// Answers each DataEnd with "<payload>\n" (an echo) and each DeviceClearComplete with
// DeviceClearAcknowledge: the base most scripts start from.
void EchoScript(const hislip::Message& message, HislipPeer::Link& link);

}  // namespace norvanesa::visa::testing
