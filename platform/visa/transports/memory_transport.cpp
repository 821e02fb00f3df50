/*
 * Serves reads from one held string by moving a single position through it. Writes are dropped,
 * device clear moves the position to the end so the next read fails, and the status byte always
 * reads as 0.
 */
#include "platform/visa/transports/memory_transport.h"

#include <algorithm>
#include <cstring>

namespace norvanesa::visa {

Status MemoryTransport::Write(std::span<const std::byte>, bool, const Deadline&) {
    return {};
}

Status MemoryTransport::Read(std::span<std::byte> buffer, const ReadOptions& options,
                             ReadResult& result) {
    result = {};
    if (pos_ >= bytes_.size()) {
        return Status(kErrorIo, "The reply ended before the data did.");
    }
    // For example, bytes "ab\ncd" with a 10-byte buffer and termChar '\n' give n = 5, cut to 3 at
    // the terminator with reason TermChar; the next read takes "cd", reaches the end and reports
    // End, which replaces TermChar if both apply.
    std::size_t n = std::min(buffer.size(), bytes_.size() - pos_);
    if (options.termCharEnabled) {
        const void* hit = std::memchr(bytes_.data() + pos_, options.termChar, n);
        if (hit != nullptr) {
            n = static_cast<std::size_t>(static_cast<const char*>(hit) - (bytes_.data() + pos_)) +
                1;
            result.reason = ReadEnd::TermChar;
        }
    }
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    result.count = n;
    if (pos_ == bytes_.size()) {
        result.reason = ReadEnd::End;
    }
    return {};
}

Status MemoryTransport::Clear(const Deadline&) {
    pos_ = bytes_.size();
    return {};
}

Status MemoryTransport::ReadStatusByte(std::uint8_t& statusByte, const Deadline&) {
    statusByte = 0;
    return {};
}

}  // namespace norvanesa::visa
