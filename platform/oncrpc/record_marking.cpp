/*
 * Writes the single-fragment record mark for outgoing messages and rebuilds incoming records from
 * any split of the stream. Feed alternates between collecting a 4-byte header, possibly across
 * calls, and copying that fragment's body into record_. Bodies of successive fragments are
 * appended, and the record completes after the body of the fragment marked last. Readers may skip
 * Feed for bodies through BodySpace and CommitBody; both paths end in BodyDone.
 */
#include "platform/oncrpc/record_marking.h"

#include <algorithm>
#include <cstring>

namespace norvanesa::oncrpc {

void BeginRecord(Bytes& out) {
    out.clear();
    out.resize(kRecordMarkSize);
}

void EndRecord(Bytes& out) {
    // The length excludes the mark itself: a 20-byte message in a 24-byte buffer gets the mark
    // 0x80000014.
    const auto length = static_cast<std::uint32_t>(out.size() - kRecordMarkSize);
    XdrWriter::Store(out.data(), kLastFragment | length);
}

RecordAssembler::RecordAssembler(std::size_t maxRecordSize) : maxRecordSize_(maxRecordSize) {}

void RecordAssembler::NextRecord() {
    record_.clear();
    headerFill_ = 0;
    bodyLeft_ = 0;
    inBody_ = false;
    lastFragment_ = false;
    started_ = false;
    // A Failed state survives NextRecord; only Reset clears it.
    if (state_ == State::Complete)
        state_ = State::NeedMore;
}

void RecordAssembler::Reset() {
    NextRecord();
    state_ = State::NeedMore;
    error_.clear();
}

bool RecordAssembler::AtRecordBoundary() const {
    return state_ != State::Failed && !started_;
}

std::span<std::uint8_t> RecordAssembler::BodySpace() {
    if (state_ != State::NeedMore || !inBody_)
        return {};
    // record_ has already grown by the whole fragment length, so the part still to fill starts
    // bodyLeft_ bytes before its end.
    return std::span<std::uint8_t>(record_.data() + record_.size() - bodyLeft_, bodyLeft_);
}

void RecordAssembler::CommitBody(std::size_t n) {
    // Clamped, so a caller cannot count past the fragment.
    n = std::min(n, bodyLeft_);
    bodyLeft_ -= n;
    if (bodyLeft_ == 0)
        BodyDone();
}

void RecordAssembler::BodyDone() {
    inBody_ = false;
    headerFill_ = 0;
    if (lastFragment_)
        state_ = State::Complete;
}

std::size_t RecordAssembler::Feed(std::span<const std::uint8_t> input) {
    std::size_t used = 0;
    while (state_ == State::NeedMore && used < input.size()) {
        if (!inBody_) {
            // A header may arrive a byte at a time; partial bytes wait in header_ across calls.
            const std::size_t take = std::min(input.size() - used, 4 - headerFill_);
            std::memcpy(header_ + headerFill_, input.data() + used, take);
            started_ = true;
            headerFill_ += take;
            used += take;
            if (headerFill_ < 4)
                break;
            // The header is big-endian: bytes 80 00 00 0C mean the last fragment, with 12 bytes.
            const std::uint32_t mark = (static_cast<std::uint32_t>(header_[0]) << 24) |
                                       (static_cast<std::uint32_t>(header_[1]) << 16) |
                                       (static_cast<std::uint32_t>(header_[2]) << 8) |
                                       static_cast<std::uint32_t>(header_[3]);
            lastFragment_ = (mark & kLastFragment) != 0;
            const std::size_t length = mark & ~kLastFragment;
            // Compared against the room left, so the total of all fragments is bounded, not each
            // fragment alone. record_ is not grown until this passes.
            if (length > maxRecordSize_ - record_.size()) {
                state_ = State::Failed;
                error_ = "a record longer than " + std::to_string(maxRecordSize_) +
                         " bytes was announced (fragment of " + std::to_string(length) +
                         " bytes after " + std::to_string(record_.size()) + ")";
                break;
            }
            inBody_ = true;
            bodyLeft_ = length;
            record_.resize(record_.size() + length);
            // An empty fragment has no body, so it ends here; if it is marked last, the record is
            // complete.
            if (length == 0)
                BodyDone();
            continue;
        }
        const std::size_t take = std::min(input.size() - used, bodyLeft_);
        std::memcpy(record_.data() + record_.size() - bodyLeft_, input.data() + used, take);
        used += take;
        CommitBody(take);
    }
    return used;
}

}  // namespace norvanesa::oncrpc
