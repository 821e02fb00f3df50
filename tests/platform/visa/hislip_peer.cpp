/*
 * A scripted HiSLIP server runs on two threads. The constructor opens a loopback listener on an
 * ephemeral port and starts Serve, which accepts the synchronous channel, answers the first
 * message with an InitializeResponse, accepts the asynchronous channel and starts ServeAsync. From
 * then on Serve records each synchronous message under the mutex and passes it to the script
 * together with the Link. Link keeps both channels' descriptors as atomics, so a script or the
 * destructor can send or cut from any thread. The destructor wakes the listener and cuts both
 * channels so that neither thread stays blocked before the joins.
 */
#include "tests/platform/visa/hislip_peer.h"

#include <sys/socket.h>

namespace norvanesa::visa::testing {

using hislip::MessageType;

namespace {

// Loops because send may write only part of the buffer. It gives up silently on an error or a
// closed socket, so a send before the channel is accepted (descriptor -1) does nothing.
// MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE.
void SendBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void HislipPeer::Link::SendSync(std::string_view bytes) {
    SendBytes(syncFd_.load(), bytes);
}

void HislipPeer::Link::SendAsync(std::string_view bytes) {
    SendBytes(asyncFd_.load(), bytes);
}

void HislipPeer::Link::Send(MessageType type, std::uint8_t control, std::uint32_t parameter,
                            std::string_view payload) {
    SendSync(hislip::EncodeMessage(type, control, parameter, payload));
}

// Uses shutdown rather than close, so the channel objects keep their descriptors while any read
// blocked on them returns and the serving loops end.
void HislipPeer::Link::Cut() {
    for (const int fd : {syncFd_.load(), asyncFd_.load()}) {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

void EchoScript(const hislip::Message& message, HislipPeer::Link& link) {
    if (message.header.Is(MessageType::DataEnd)) {
        link.Send(MessageType::DataEnd, 0, message.header.parameter, message.payload + "\n");
    } else if (message.header.Is(MessageType::DeviceClearComplete)) {
        link.Send(MessageType::DeviceClearAcknowledge, 0, 0);
    }
}

// The listener is opened before the thread starts, so Resource() can report the port as soon as
// construction returns.
HislipPeer::HislipPeer(Script script, std::uint64_t maximumMessage)
    : script_(std::move(script)), maximumMessage_(maximumMessage) {
    listener_.Open("127.0.0.1", 0);
    thread_ = std::thread([this] { Serve(); });
}

// Order matters. Wake ends an Accept still waiting for a client, and Cut ends reads blocked on
// either channel. Without both, the joins could wait forever on a client that never connects or
// never closes.
HislipPeer::~HislipPeer() {
    listener_.Wake();
    link_.Cut();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (asyncThread_.joinable()) {
        asyncThread_.join();
    }
}

std::string HislipPeer::Resource() const {
    return "TCPIP0::127.0.0.1::hislip0," + std::to_string(listener_.port()) + "::INSTR";
}

std::vector<hislip::Message> HislipPeer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::uint64_t HislipPeer::ClientMaximum() const {
    std::lock_guard lock(mutex_);
    return clientMaximum_;
}

void HislipPeer::Serve() {
    // The first connection becomes the synchronous channel. A failed accept, as after Wake, ends
    // serving.
    const int syncFd = listener_.Accept();
    if (syncFd < 0) {
        return;
    }
    sync_ = std::make_unique<sim::HislipChannel>(syncFd, maximumMessage_);
    link_.syncFd_ = syncFd;
    hislip::Message message;
    // The first message is answered without checking its type, and the response announces version
    // 1.1.
    if (sync_->Read(message) != sim::HislipChannel::Receive::Message) {
        return;
    }
    sync_->Send(MessageType::InitializeResponse, 0,
                hislip::InitializeResponseParameter(hislip::kVersion1_1, 7));
    const int asyncFd = listener_.Accept();
    if (asyncFd < 0) {
        return;
    }
    // The asynchronous channel gets a fixed 64 KiB limit rather than maximumMessage_.
    async_ = std::make_unique<sim::HislipChannel>(asyncFd, 1 << 16);
    link_.asyncFd_ = asyncFd;
    asyncThread_ = std::thread([this] { ServeAsync(); });
    // Each message is stored before the script runs, so Received() already holds any message the
    // script has answered. Any read result other than a full message ends the loop, and Cut then
    // closes the asynchronous side too, which ends ServeAsync.
    while (sync_->Read(message) == sim::HislipChannel::Receive::Message) {
        {
            std::lock_guard lock(mutex_);
            received_.push_back(message);
        }
        script_(message, link_);
    }
    link_.Cut();
}

void HislipPeer::ServeAsync() {
    hislip::Message message;
    sim::HislipChannel& async = *async_;
    // Each asynchronous request gets one fixed reply on the same channel, and types not listed are
    // ignored.
    while (async.Read(message) == sim::HislipChannel::Receive::Message) {
        switch (message.header.Type()) {
            case MessageType::AsyncInitialize:
                async.Send(MessageType::AsyncInitializeResponse, 0, 0x5445);
                break;
            case MessageType::AsyncMaximumMessageSize: {
                {
                    std::lock_guard lock(mutex_);
                    // A size payload that fails to decode records 0, the same value ClientMaximum
                    // gives before any announcement.
                    clientMaximum_ = hislip::DecodeSize(message.payload).value_or(0);
                }
                async.Send(MessageType::AsyncMaximumMessageSizeResponse, 0, 0,
                           hislip::EncodeSize(maximumMessage_));
                break;
            }
            case MessageType::AsyncDeviceClear:
                async.Send(MessageType::AsyncDeviceClearAcknowledge, 0, 0);
                break;
            case MessageType::AsyncStatusQuery:
                async.Send(MessageType::AsyncStatusResponse, 0, 0);
                break;
            case MessageType::AsyncLock:
                async.Send(MessageType::AsyncLockResponse, 1, 0);
                break;
            case MessageType::AsyncRemoteLocalControl:
                async.Send(MessageType::AsyncRemoteLocalResponse, 0, 0);
                break;
            default:
                break;
        }
    }
}

}  // namespace norvanesa::visa::testing
