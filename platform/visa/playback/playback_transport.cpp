/*
 * Simulates an instrument by replaying a playback script. Open loads the file and builds the
 * transport, and the constructor groups the recorded replies by command key into per-command
 * sequences. Write gathers bytes until a command is complete, which is on the end flag or a
 * trailing newline. Answer then takes the next reply from that command's sequence and makes it the
 * pending reply, which Read hands out in chunks. ReadStatusByte replays the recorded status-byte
 * command. The control methods succeed silently for GPIB, TCPIP and USB instrument kinds and fall
 * back to the base Transport otherwise. command_, reply_ and replyPos_ persist between calls, so a
 * Write must come before the Reads that it answers.
 */
#include "platform/visa/playback/playback_transport.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <thread>

namespace norvanesa::visa {

namespace {

// Only the GPIB, TCPIP and USB INSTR kinds report remote control and service requests; sockets,
// raw USB, serial, interface and private kinds do not.
bool HasInstrumentControl(const ResourceName& name) {
    switch (name.kind) {
        case ResourceKind::GpibInstr:
        case ResourceKind::TcpipInstr:
        case ResourceKind::UsbInstr:
            return true;
        default:
            return false;
    }
}

}  // namespace

Status PlaybackTransport::Open(const ResourceName& name, const OpenParameters&,
                               std::unique_ptr<Transport>& out) {
    PlaybackScript script;
    Status status = PlaybackScript::Load(LocalPlaybackPath(name.playbackFile), script);
    // A load failure is returned unchanged and leaves out untouched.
    if (!status.ok()) {
        return status;
    }
    out = std::make_unique<PlaybackTransport>(script, name);
    return {};
}

PlaybackTransport::PlaybackTransport(const PlaybackScript& script, const ResourceName& recorded) {
    capabilities_.end = true;
    // Both flags follow the kind of the recorded resource, so a replay offers the capabilities of
    // that resource type.
    capabilities_.remoteControl = HasInstrumentControl(recorded);
    capabilities_.serviceRequests = HasInstrumentControl(recorded);
    // Records are appended in file order: two records "MEAS?" to "1" and "MEAS?" to "2" give the
    // replies ["1","2"]. Any two command texts that PlaybackKey maps to the same key share one
    // sequence.
    for (const PlaybackRecord& record : script.Records()) {
        sequences_[PlaybackKey(record.command)].replies.push_back(record.reply);
    }
}

std::optional<std::string> PlaybackTransport::Answer(const std::string& command, bool& known) {
    auto it = sequences_.find(PlaybackKey(command));
    known = it != sequences_.end();
    if (!known) {
        return std::nullopt;
    }
    Sequence& sequence = it->second;
    // A sequence exists only after the constructor has pushed a reply, so size()-1 is valid.
    // Because next stops at size(), the last reply repeats: with two replies, successive calls use
    // index 0, 1, 1, 1 and so on.
    std::size_t index = std::min(sequence.next, sequence.replies.size() - 1);
    if (sequence.next < sequence.replies.size()) {
        ++sequence.next;
    }
    // A recorded reply may itself be nullopt; the caller then gets known set to true but no reply,
    // and the command is taken silently.
    return sequence.replies[index];
}

Status PlaybackTransport::Write(std::span<const std::byte> data, bool end, const Deadline&) {
    if (command_.empty()) {
        // A new message: a reply not read to its end is dropped, as an instrument does.
        reply_.clear();
        replyPos_ = 0;
    }
    command_.append(reinterpret_cast<const char*>(data.data()), data.size());
    // Completion is on the end flag or a final '\n': a write of "MEAS" without end, followed by
    // "?\n", completes "MEAS?\n" on the second call.
    if (end || (!command_.empty() && command_.back() == '\n')) {
        bool known = false;
        std::optional<std::string> reply = Answer(command_, known);
        command_.clear();
        // An unknown command or a nullopt reply leaves reply_ empty, because it was cleared when
        // the command began, so the next Read times out.
        if (reply) {
            reply_ = std::move(*reply);
            replyPos_ = 0;
        }
    }
    return {};
}

Status PlaybackTransport::Read(std::span<std::byte> buffer, const ReadOptions& options,
                               ReadResult& result) {
    result = {};
    if (replyPos_ >= reply_.size()) {
        // Sleeping on an infinite deadline would block the caller for ever, so the read fails at
        // once.
        if (options.deadline.IsInfinite()) {
            return Status(kErrorTimeout,
                          "The playback file has no reply for the last command; with an "
                          "infinite timeout the read fails at once instead of waiting for ever.");
        }
        std::this_thread::sleep_until(options.deadline.At());
        return Status(kErrorTimeout,
                      "The playback file has no reply for the last command, so the simulated "
                      "instrument stayed silent until the timeout expired.");
    }
    std::size_t available = reply_.size() - replyPos_;
    // The count is capped by the caller's buffer, and Count is the reason when the buffer fills
    // first.
    std::size_t n = std::min(available, buffer.size());
    result.reason = ReadEnd::Count;
    if (options.termCharEnabled) {
        // The search covers only the n bytes that fit. For reply "1.5\nX", a 10-byte buffer and
        // termChar '\n', n becomes 4, the reason is TermChar and "X" stays for the next read.
        const void* hit = std::memchr(reply_.data() + replyPos_, options.termChar, n);
        if (hit != nullptr) {
            n = static_cast<std::size_t>(static_cast<const char*>(hit) -
                                         (reply_.data() + replyPos_)) +
                1;
            result.reason = ReadEnd::TermChar;
        }
    }
    std::memcpy(buffer.data(), reply_.data() + replyPos_, n);
    replyPos_ += n;
    result.count = n;
    // Reaching the end of the reply overrides Count or TermChar with End and empties the buffer,
    // so another Read without a new Write times out.
    if (replyPos_ == reply_.size()) {
        result.reason = ReadEnd::End;
        reply_.clear();
        replyPos_ = 0;
    }
    return {};
}

Status PlaybackTransport::Clear(const Deadline&) {
    // The partial command and the pending reply are dropped, but sequence positions are kept, so
    // replies resume where they were.
    command_.clear();
    reply_.clear();
    replyPos_ = 0;
    return {};
}

Status PlaybackTransport::ReadStatusByte(std::uint8_t& statusByte, const Deadline&) {
    bool known = false;
    // Status polls go through the same sequences as ordinary commands, so successive polls walk
    // through the recorded values.
    std::optional<std::string> reply = Answer(std::string(kPlaybackStatusByteCommand), known);
    statusByte = 0;
    if (!reply) {
        return {};  // nothing recorded: an instrument with nothing to report
    }
    std::string_view text = *reply;
    // Only trailing newline, carriage return and space are stripped, so "64\r\n" gives 64.
    // from_chars rejects a leading blank or '+'.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only a whole unsigned decimal from 0 to 255 is accepted: "256", "12a" or an all-blank reply
    // give an I/O error, and statusByte stays 0.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 255) {
        return Status(kErrorIo, "The playback file records the status byte as \"" +
                                    std::string(text) + "\", which is not a number from 0 to 255.");
    }
    statusByte = static_cast<std::uint8_t>(value);
    return {};
}

Status PlaybackTransport::AssertTrigger(const Deadline& deadline) {
    // Instrument kinds treat the call as a successful no-op; the other kinds get the base
    // Transport behaviour.
    if (!capabilities_.remoteControl) {
        return Transport::AssertTrigger(deadline);
    }
    return {};
}

Status PlaybackTransport::ControlRemote(RemoteMode mode, const Deadline& deadline) {
    if (!capabilities_.remoteControl) {
        return Transport::ControlRemote(mode, deadline);
    }
    return {};
}

Status PlaybackTransport::EnableServiceRequests(ServiceRequestSink* sink) {
    if (!capabilities_.serviceRequests) {
        return Transport::EnableServiceRequests(sink);
    }
    return {};  // a recording raises no service requests
}

}  // namespace norvanesa::visa
