// PlaybackTransport: a simulated instrument that answers from a playback file
// ("PBKSIM::<file>::<recorded resource>"). Each complete command written is looked up by
// its text; a recorded reply becomes the input for the following reads. A command that is
// not in the file is taken silently, and a read with no reply waiting times out, as with
// an instrument that does not answer. When a command is recorded several times its
// replies are given in file order, and the last one is repeated after that.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/visa/playback/playback_file.h"
#include "platform/visa/resource_name.h"
#include "platform/visa/transport_registry.h"

namespace norvanesa::visa {

class PlaybackTransport final : public Transport {
public:
    // Loads the file named by the resource (backslashes taken as path separators).
    static Status Open(const ResourceName& name, const OpenParameters& parameters,
                       std::unique_ptr<Transport>& out);

    PlaybackTransport(const PlaybackScript& script, const ResourceName& recorded);

    TransportCapabilities Capabilities() const override { return capabilities_; }
    Status Write(std::span<const std::byte> data, bool end, const Deadline& deadline) override;
    Status Read(std::span<std::byte> buffer, const ReadOptions& options,
                ReadResult& result) override;
    Status Clear(const Deadline& deadline) override;
    Status ReadStatusByte(std::uint8_t& statusByte, const Deadline& deadline) override;
    Status AssertTrigger(const Deadline& deadline) override;
    Status ControlRemote(RemoteMode mode, const Deadline& deadline) override;
    Status EnableServiceRequests(ServiceRequestSink* sink) override;

private:
    struct Sequence {
        std::vector<std::optional<std::string>> replies;
        std::size_t next = 0;
    };
    // The reply recorded for `command` (advancing its sequence), or nullopt.
    std::optional<std::string> Answer(const std::string& command, bool& known);

    TransportCapabilities capabilities_;
    std::unordered_map<std::string, Sequence> sequences_;
    std::string command_;  // bytes of a command not yet complete
    std::string reply_;    // the reply being read
    std::size_t replyPos_ = 0;
};

}  // namespace norvanesa::visa
