// RecordingTransport: passes every call to the transport it wraps and writes the session's
// exchanges to a playback file as they happen: each complete command, then the bytes read
// in reply to it, and serial polls as "@STB" records. Replaying the file with
// "PBKSIM::<file>::<resource>" answers the same commands with the same replies.
#pragma once

#include <memory>
#include <string>

#include "platform/visa/playback/playback_file.h"
#include "platform/visa/transport.h"

namespace norvanesa::visa {

class RecordingTransport final : public Transport {
public:
    // Creates the recording file at `path` (truncating it) and wraps `inner`.
    static Status Create(std::unique_ptr<Transport> inner, const std::string& path,
                         const std::string& resource, std::unique_ptr<Transport>& out);

    RecordingTransport(std::unique_ptr<Transport> inner, std::unique_ptr<PlaybackWriter> writer);
    ~RecordingTransport() override;

    TransportCapabilities Capabilities() const override { return inner_->Capabilities(); }
    Status Write(std::span<const std::byte> data, bool end, const Deadline& deadline) override;
    Status Read(std::span<std::byte> buffer, const ReadOptions& options,
                ReadResult& result) override;
    Status Clear(const Deadline& deadline) override;
    Status ReadStatusByte(std::uint8_t& statusByte, const Deadline& deadline) override;
    Status AssertTrigger(const Deadline& deadline) override;
    Status ControlRemote(RemoteMode mode, const Deadline& deadline) override;
    Status EnableServiceRequests(ServiceRequestSink* sink) override;
    Status SetIoProtocol(IoProtocol protocol) override;

private:
    // Writes the reply collected so far (if any) and forgets it.
    void FlushReply();

    std::unique_ptr<Transport> inner_;
    std::unique_ptr<PlaybackWriter> writer_;
    std::string command_;  // a command being written, not yet complete
    std::string reply_;    // bytes read since the last command
    bool haveReply_ = false;
};

}  // namespace norvanesa::visa
