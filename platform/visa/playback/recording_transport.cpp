/*
 * Wraps another transport and records its traffic to a playback file. Each call first goes to the
 * inner transport. Bytes of successful writes are buffered until a command is complete and then
 * written as a command record. Bytes of successful reads gather in reply_ until the next command,
 * a clear, a status poll or destruction writes them out as one reply record. Writer errors are
 * discarded, so recording never changes the result of instrument I/O.
 */
#include "platform/visa/playback/recording_transport.h"

namespace norvanesa::visa {

Status RecordingTransport::Create(std::unique_ptr<Transport> inner, const std::string& path,
                                  const std::string& resource, std::unique_ptr<Transport>& out) {
    std::unique_ptr<PlaybackWriter> writer;
    Status status = PlaybackWriter::Create(path, writer);
    if (status.ok()) {
        // The header comment is written right after the file is created; if either step fails, no
        // transport is returned.
        status = writer->Comment("recorded from " + resource);
    }
    if (!status.ok()) {
        return status;
    }
    out = std::make_unique<RecordingTransport>(std::move(inner), std::move(writer));
    return {};
}

RecordingTransport::RecordingTransport(std::unique_ptr<Transport> inner,
                                       std::unique_ptr<PlaybackWriter> writer)
    : inner_(std::move(inner)), writer_(std::move(writer)) {}

RecordingTransport::~RecordingTransport() {
    // The last reply of a session has no later command to flush it, so the destructor writes it.
    FlushReply();
}

void RecordingTransport::FlushReply() {
    if (haveReply_) {
        // A failing disk must not fail the instrument I/O; the recording just ends short.
        (void)writer_->Reply(reply_);
    }
    reply_.clear();
    haveReply_ = false;
}

Status RecordingTransport::Write(std::span<const std::byte> data, bool end,
                                 const Deadline& deadline) {
    Status status = inner_->Write(data, end, deadline);
    // A write the inner transport rejects is not recorded at all.
    if (!status.ok()) {
        return status;
    }
    // The first bytes of a new command close off the previous reply, so all reads between two
    // commands form a single record.
    if (command_.empty()) {
        FlushReply();
    }
    command_.append(reinterpret_cast<const char*>(data.data()), data.size());
    if (end || (!command_.empty() && command_.back() == '\n')) {
        (void)writer_->Command(command_);
        command_.clear();
    }
    return status;
}

Status RecordingTransport::Read(std::span<std::byte> buffer, const ReadOptions& options,
                                ReadResult& result) {
    Status status = inner_->Read(buffer, options, result);
    // haveReply_ is set only here, so a command with no successful non-empty read gets no reply
    // record.
    if (status.ok() && result.count > 0) {
        reply_.append(reinterpret_cast<const char*>(buffer.data()), result.count);
        haveReply_ = true;
    }
    return status;
}

Status RecordingTransport::Clear(const Deadline& deadline) {
    // The pending reply is written, a partial command is dropped, and the clear is noted as a
    // comment before it is forwarded.
    FlushReply();
    command_.clear();
    (void)writer_->Comment("device clear");
    return inner_->Clear(deadline);
}

Status RecordingTransport::ReadStatusByte(std::uint8_t& statusByte, const Deadline& deadline) {
    Status status = inner_->ReadStatusByte(statusByte, deadline);
    if (status.ok()) {
        // A poll is recorded as the status-byte command followed by its value in decimal with a
        // newline, for example 64 as "64\n", which the playback side parses back.
        FlushReply();
        (void)writer_->Command(kPlaybackStatusByteCommand);
        (void)writer_->Reply(std::to_string(statusByte) + "\n");
    }
    return status;
}

Status RecordingTransport::AssertTrigger(const Deadline& deadline) {
    return inner_->AssertTrigger(deadline);
}

Status RecordingTransport::ControlRemote(RemoteMode mode, const Deadline& deadline) {
    return inner_->ControlRemote(mode, deadline);
}

Status RecordingTransport::EnableServiceRequests(ServiceRequestSink* sink) {
    return inner_->EnableServiceRequests(sink);
}

Status RecordingTransport::SetIoProtocol(IoProtocol protocol) {
    return inner_->SetIoProtocol(protocol);
}

}  // namespace norvanesa::visa
