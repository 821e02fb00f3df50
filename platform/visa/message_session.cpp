/*
 * Implements a message-based session over a Transport. It writes with or without END, reads up to
 * a count, to END or to a termination character, and parses IEEE 488.2 definite and indefinite
 * blocks into a caller's BlockSink. The io_ mutex guards transport_ and serialises the transport
 * calls. Close moves the transport out, after which calls fail with kErrorInvalidObject. Settings
 * such as the timeout and the END and term-char flags are atomics read without the lock. Record
 * stores the last status code and adds the timeout to timeout errors.
 */
#include "platform/visa/message_session.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/visa/block_header.h"

namespace norvanesa::visa {

namespace {

// First allocation of a read whose maximum count is large; it doubles as data arrives.
constexpr std::size_t kInitialReadSize = 4096;
// Chunks in which an indefinite or over-long block is collected.
constexpr std::size_t kBlockChunkSize = 1024 * 1024;

// A negative value such as -1 is shown as infinite.
std::string TimeoutText(std::int32_t ms) {
    return ms < 0 ? std::string("infinite") : std::to_string(ms) + " ms";
}

}  // namespace

// Reverses each whole element in place, so bytes 01 02 03 04 with size 4 become 04 03 02 01.
// Trailing bytes that do not fill an element are left as they are, and sizes 0 and 1 do nothing.
void SwapElementBytes(std::span<std::byte> data, std::size_t elementSize) {
    if (elementSize < 2) {
        return;
    }
    for (std::size_t i = 0; i + elementSize <= data.size(); i += elementSize) {
        std::reverse(data.begin() + i, data.begin() + i + elementSize);
    }
}

// Takes ownership of the transport and keeps its capabilities. ReadToEnd, FlushLocked and
// ReadIndefiniteLocked consult those capabilities for END support.
MessageSession::MessageSession(ResourceName name, std::unique_ptr<Transport> transport)
    : name_(std::move(name)),
      capabilities_(transport->Capabilities()),
      transport_(std::move(transport)) {
    // A raw socket has no END: replies end with their line feed.
    termCharEnabled_.store(name_.kind == ResourceKind::TcpipSocket);
}

MessageSession::~MessageSession() {
    Close();
}

// Moves the transport out under the lock, so calls waiting on io_ then find the session closed.
// Service requests are detached and the transport is destroyed outside the lock. A second Close
// finds nothing to do.
void MessageSession::Close() {
    std::unique_ptr<Transport> transport;
    {
        std::lock_guard lock(io_);
        transport = std::move(transport_);
    }
    if (transport) {
        (void)transport->EnableServiceRequests(nullptr);
    }
}

bool MessageSession::IsOpen() const {
    std::lock_guard lock(io_);
    return transport_ != nullptr;
}

// Callers hold io_.
Status MessageSession::CheckOpen() const {
    if (!transport_) {
        return Status(kErrorInvalidObject,
                      "The session to " + name_.Canonical() + " has been closed.");
    }
    return {};
}

// Every recorded status overwrites lastStatus_, success included. A timeout error gets the timeout
// added to its text, for example " Timeout: 2000 ms.".
Status MessageSession::Record(Status status) {
    lastStatus_.store(status.code());
    if (status.code() == kErrorTimeout) {
        return Status(status.code(),
                      status.description() + " Timeout: " + TimeoutText(timeoutMs_.load()) + ".");
    }
    return status;
}

Status MessageSession::SetTimeout(std::int32_t milliseconds) {
    // Accepts -1 and above. Anything lower is refused, and the old timeout stays.
    if (milliseconds < kInfiniteTimeout) {
        return Status(kErrorUnsupportedAttributeState,
                      "The timeout " + std::to_string(milliseconds) +
                          " is not valid: use milliseconds from 0, or -1 for infinite.");
    }
    timeoutMs_.store(milliseconds);
    return {};
}

Status MessageSession::SetProtocol(IoProtocol protocol) {
    std::lock_guard lock(io_);
    if (Status status = CheckOpen(); !status.ok()) {
        return status;
    }
    // protocol_ changes only when the transport has accepted the protocol.
    Status status = transport_->SetIoProtocol(protocol);
    if (status.ok()) {
        protocol_.store(protocol);
    }
    return status;
}

// written stays 0 unless the whole write succeeded; no partial count is reported.
Status MessageSession::Write(std::span<const std::byte> data, std::size_t& written) {
    written = 0;
    Status status = WriteWithEnd(data, sendEnd_.load());
    if (status.ok()) {
        written = data.size();
    }
    return status;
}

Status MessageSession::WriteWithEnd(std::span<const std::byte> data, bool end) {
    std::lock_guard lock(io_);
    if (Status status = CheckOpen(); !status.ok()) {
        return status;
    }
    return Record(transport_->Write(data, end, Deadline::After(timeoutMs_.load())));
}

// Callers hold io_. A transport error discards any partial data. reason is Count when maxCount is
// 0 or when exactly maxCount bytes arrived.
Status MessageSession::ReadLocked(std::size_t maxCount, std::string& out, ReadEnd& reason,
                                  const Deadline& deadline, bool termChar) {
    out.clear();
    reason = ReadEnd::Count;
    if (maxCount == 0) {
        return {};
    }
    ReadOptions options{deadline, termChar, termChar_.load()};
    std::size_t size = 0;
    for (;;) {
        // Capacity is twice what has arrived, at least 4096 and at most maxCount. With SIZE_MAX it
        // grows 4096, 8192, 16384 and so on, and each round reads only into the new free tail.
        std::size_t capacity = std::min(maxCount, std::max(kInitialReadSize, out.size() * 2));
        out.resize(capacity);
        std::span<std::byte> free = std::as_writable_bytes(std::span(out)).subspan(size);
        ReadResult result;
        Status status = transport_->Read(free, options, result);
        size += result.count;
        if (!status.ok()) {
            out.clear();
            return status;
        }
        // The read stops on END or the term char, or when exactly maxCount bytes are in.
        if (result.reason != ReadEnd::Count || size == maxCount) {
            out.resize(size);
            reason = result.reason;
            return {};
        }
        out.resize(size);  // the buffer was full: grow and go on
        if (size < capacity) {
            // A transport may stop short only for END/term char; treat it as done.
            reason = result.reason;
            return {};
        }
    }
}

Status MessageSession::Read(std::size_t maxCount, std::string& out, ReadEnd& reason) {
    std::lock_guard lock(io_);
    if (Status status = CheckOpen(); !status.ok()) {
        out.clear();
        return status;
    }
    Status status = ReadLocked(maxCount, out, reason, Deadline::After(timeoutMs_.load()),
                               termCharEnabled_.load());
    if (status.ok()) {
        // A successful read stores why it stopped (count or term char) directly instead of going
        // through Record.
        lastStatus_.store(reason == ReadEnd::Count      ? kSuccessMaxCount
                          : reason == ReadEnd::TermChar ? kSuccessTermChar
                                                        : S_OK);
        return status;
    }
    return Record(status);
}

Status MessageSession::ReadToEnd(std::string& out) {
    std::lock_guard lock(io_);
    if (Status status = CheckOpen(); !status.ok()) {
        out.clear();
        return status;
    }
    // Without END on the wire the message ends with the termination character.
    bool termChar = termCharEnabled_.load() || !capabilities_.end;
    ReadEnd reason;
    // With SIZE_MAX as the count, only END, the term char or an error ends the read.
    return Record(ReadLocked(SIZE_MAX, out, reason, Deadline::After(timeoutMs_.load()), termChar));
}

Status MessageSession::Query(std::span<const std::byte> command, std::size_t maxCount,
                             std::string& reply) {
    std::lock_guard lock(io_);
    reply.clear();
    if (Status status = CheckOpen(); !status.ok()) {
        return status;
    }
    // The read below gets a fresh deadline of its own, so the timeout applies separately to the
    // write and to the read.
    Deadline deadline = Deadline::After(timeoutMs_.load());
    Status status = transport_->Write(command, sendEnd_.load(), deadline);
    if (!status.ok()) {
        return Record(status);
    }
    ReadEnd reason;
    return Record(ReadLocked(maxCount, reply, reason, Deadline::After(timeoutMs_.load()),
                             termCharEnabled_.load()));
}

// Fills buffer completely, reading without term-char detection because block data may hold any
// byte. got reports what arrived even on failure, for the caller's error text. END before the
// buffer is full is an I/O error; END exactly at the end is not.
Status MessageSession::ReadExactLocked(std::span<std::byte> buffer, const Deadline& deadline,
                                       std::size_t& got) {
    got = 0;
    ReadOptions options{deadline, false, 0};
    while (got < buffer.size()) {
        ReadResult result;
        Status status = transport_->Read(buffer.subspan(got), options, result);
        got += result.count;
        if (!status.ok()) {
            return status;
        }
        if (result.reason == ReadEnd::End && got < buffer.size()) {
            return Status(kErrorIo, "The message ended after " + std::to_string(got) + " of " +
                                        std::to_string(buffer.size()) + " expected bytes.");
        }
    }
    return {};
}

Status MessageSession::FlushLocked(const Deadline& deadline) {
    // Drops the rest of the message: up to END, or up to the termination character where
    // the transport has no END.
    ReadOptions options{deadline, !capabilities_.end || termCharEnabled_.load(), termChar_.load()};
    // Reads into a 512-byte scratch buffer and discards it until a read stops for a reason other
    // than count.
    std::byte scratch[512];
    for (;;) {
        ReadResult result;
        Status status = transport_->Read(scratch, options, result);
        if (!status.ok()) {
            return status;
        }
        if (result.reason != ReadEnd::Count) {
            return {};
        }
    }
}

Status MessageSession::ReadIndefiniteLocked(BlockSink& sink, const Deadline& deadline,
                                            BlockInfo& info, std::span<std::byte>& filled) {
    // Data up to END (or, without END on the wire, up to the line feed that ends it).
    ReadOptions options{deadline, !capabilities_.end, '\n'};
    // The total size is unknown, so data is collected in 1 MiB chunks and copied once into the
    // sink after the end is seen.
    std::vector<std::vector<std::byte>> chunks;
    std::size_t total = 0;
    for (;;) {
        chunks.emplace_back(kBlockChunkSize);
        ReadResult result;
        Status status = transport_->Read(chunks.back(), options, result);
        chunks.back().resize(result.count);
        total += result.count;
        if (!status.ok()) {
            return status;
        }
        if (result.reason != ReadEnd::Count) {
            break;
        }
    }
    // The line feed sent with END terminates the response; it is not block data.
    if (total > 0) {
        // Walks back past empty chunks, since the final read may return 0 bytes, to reach the last
        // byte actually received.
        for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
            if (!it->empty()) {
                if (it->back() == std::byte{'\n'}) {
                    it->pop_back();
                    --total;
                }
                break;
            }
        }
    }
    std::span<std::byte> target = sink.Allocate(total);
    if (target.size() < total) {
        return Status(kErrorAllocation,
                      "Cannot allocate " + std::to_string(total) + " bytes for the block.");
    }
    std::size_t at = 0;
    for (const auto& chunk : chunks) {
        std::memcpy(target.data() + at, chunk.data(), chunk.size());
        at += chunk.size();
    }
    info.bytes = total;
    info.indefinite = true;
    // filled covers only the block bytes; ReadBlock swaps within it.
    filled = target.first(total);
    return {};
}

// Feeds the header reader no more than header.Wanted() bytes per step, within a 16-byte buffer,
// then reads the body under the same deadline. The element size checks that the length is a whole
// number of elements, and an element size of 0 counts as 1.
Status MessageSession::ReadBlock(const BlockRequest& request, BlockSink& sink, BlockInfo& info) {
    std::lock_guard lock(io_);
    info = {};
    if (Status status = CheckOpen(); !status.ok()) {
        return status;
    }
    const std::size_t element = std::max<std::size_t>(1, request.elementSize);
    Deadline deadline = Deadline::After(timeoutMs_.load());
    BlockHeaderReader header(request.seekToBlock);
    ReadOptions options{deadline, false, 0};
    while (header.state() == BlockHeaderReader::State::NeedMore) {
        std::byte piece[16];
        ReadResult result;
        Status status = transport_->Read(std::span(piece, header.Wanted()), options, result);
        if (!status.ok()) {
            return Record(status);
        }
        header.Feed(std::span(piece, result.count));
        // END with the header still incomplete is an error; the message says whether any byte had
        // arrived.
        if (result.reason == ReadEnd::End && header.state() == BlockHeaderReader::State::NeedMore) {
            return Record(Status(kErrorIo, header.Skipped() > 0 || result.count > 0
                                               ? "The message ended inside the block header."
                                               : "The message ended before a block began."));
        }
    }
    if (header.state() == BlockHeaderReader::State::Invalid) {
        return Record(
            Status(kErrorIo, "The reply is not an IEEE 488.2 block: " + header.Error() + "."));
    }

    Status status;
    std::span<std::byte> filled;
    if (header.state() == BlockHeaderReader::State::Indefinite) {
        status = ReadIndefiniteLocked(sink, deadline, info, filled);
    } else {
        const std::uint64_t length = header.Length();
        // Example: 1002 bytes with 4-byte elements are refused before any data is read.
        if (length % element != 0) {
            return Record(Status(kErrorIo, "The block holds " + std::to_string(length) +
                                               " bytes, not a whole number of " +
                                               std::to_string(element) + "-byte elements."));
        }
        const auto bytes = static_cast<std::size_t>(length);
        std::size_t got = 0;
        // Blocks up to kDirectBlockLimit are read straight into the sink's storage. Larger ones
        // are first read in 16 MiB chunks, so the sink is asked for memory only after all the data
        // has arrived.
        if (bytes <= kDirectBlockLimit) {
            std::span<std::byte> target = sink.Allocate(bytes);
            if (target.size() < bytes) {
                return Record(Status(kErrorAllocation, "Cannot allocate " + std::to_string(bytes) +
                                                           " bytes for the block."));
            }
            filled = target.first(bytes);
            status = ReadExactLocked(filled, deadline, got);
        } else {
            // Collect in chunks as the data arrives, then copy once into the array.
            std::vector<std::vector<std::byte>> chunks;
            while (status.ok() && got < bytes) {
                chunks.emplace_back(std::min(kBlockChunkSize * 16, bytes - got));
                std::size_t n = 0;
                status = ReadExactLocked(chunks.back(), deadline, n);
                got += n;
            }
            if (status.ok()) {
                std::span<std::byte> target = sink.Allocate(bytes);
                if (target.size() < bytes) {
                    return Record(Status(
                        kErrorAllocation,
                        "Cannot allocate " + std::to_string(bytes) + " bytes for the block."));
                }
                filled = target.first(bytes);
                std::size_t at = 0;
                for (const auto& chunk : chunks) {
                    std::memcpy(filled.data() + at, chunk.data(), chunk.size());
                    at += chunk.size();
                }
            }
        }
        if (!status.ok()) {
            return Record(status.WithContext("Reading a block of " + std::to_string(bytes) +
                                             " bytes (" + std::to_string(got) + " received)"));
        }
        info.bytes = bytes;
        // An indefinite block has already been read to its end, so only definite blocks are
        // flushed.
        if (request.flushToEnd) {
            status = FlushLocked(deadline);
        }
    }
    if (!status.ok()) {
        return Record(status);
    }
    // An indefinite block's size is known only after reading, so its element check happens here.
    if (info.indefinite && info.bytes % element != 0) {
        return Record(Status(kErrorIo, "The block holds " + std::to_string(info.bytes) +
                                           " bytes, not a whole number of " +
                                           std::to_string(element) + "-byte elements."));
    }
    if (request.swapBytes) {
        SwapElementBytes(filled, element);
    }
    // Recording the success also updates lastStatus_.
    return Record(status);
}

Status MessageSession::Clear() {
    std::lock_guard lock(io_);
    if (Status status = CheckOpen(); !status.ok()) {
        return status;
    }
    return Record(transport_->Clear(Deadline::After(timeoutMs_.load())));
}

Status MessageSession::ReadStatusByte(std::uint8_t& statusByte) {
    std::lock_guard lock(io_);
    statusByte = 0;
    if (Status status = CheckOpen(); !status.ok()) {
        return status;
    }
    return Record(transport_->ReadStatusByte(statusByte, Deadline::After(timeoutMs_.load())));
}

Status MessageSession::AssertTrigger() {
    std::lock_guard lock(io_);
    if (Status status = CheckOpen(); !status.ok()) {
        return status;
    }
    return Record(transport_->AssertTrigger(Deadline::After(timeoutMs_.load())));
}

Status MessageSession::ControlRemote(RemoteMode mode) {
    std::lock_guard lock(io_);
    if (Status status = CheckOpen(); !status.ok()) {
        return status;
    }
    return Record(transport_->ControlRemote(mode, Deadline::After(timeoutMs_.load())));
}

// Disabling service requests (null sink) on a closed session succeeds; enabling them reports the
// session as closed.
Status MessageSession::EnableServiceRequests(ServiceRequestSink* sink) {
    std::lock_guard lock(io_);
    if (!transport_) {
        return sink == nullptr ? Status() : CheckOpen();
    }
    return transport_->EnableServiceRequests(sink);
}

}  // namespace norvanesa::visa
