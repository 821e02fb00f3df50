// Record marking: how ONC RPC messages travel over a TCP stream. Each message is one record
// made of fragments; a fragment is a 32-bit header (bit 31: last fragment of the record,
// bits 0-30: fragment length) followed by that many bytes.
//
// Records we send are one fragment: BeginRecord reserves the header, the message is encoded
// after it, EndRecord fills the header in, and the whole buffer goes out in one send.
// Records we receive are put together by RecordAssembler, which works on bytes handed to it
// and does no I/O itself, so it is fuzzed directly and used by every reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/oncrpc/xdr.h"

namespace norvanesa::oncrpc {

inline constexpr std::uint32_t kLastFragment = 0x80000000u;
inline constexpr std::size_t kRecordMarkSize = 4;

/// Empties `out` and reserves room for the record mark; encode the message after it.
void BeginRecord(Bytes& out);
/// Writes the record mark for everything after it, as the record's only fragment.
/// `out` must have been started with BeginRecord and hold less than 2 GiB.
void EndRecord(Bytes& out);

/// Puts records together from the bytes of a stream, bounded by a largest record size.
///
///   RecordAssembler assembler(limit);
///   for each piece of input:
///       while (!piece.empty()) {
///           piece = piece.subspan(assembler.Feed(piece));
///           if (assembler.state() == RecordAssembler::State::Complete) {
///               use(assembler.record());
///               assembler.NextRecord();
///           } else if (assembler.state() == RecordAssembler::State::Failed) { ... }
///       }
///
/// The record buffer grows to the announced fragment length only once the header has been
/// checked against the limit, so a peer cannot make it allocate more than the limit.
class RecordAssembler {
public:
    enum class State { NeedMore, Complete, Failed };

    explicit RecordAssembler(std::size_t maxRecordSize);

    /// Takes bytes from `input` up to the end of the current record; returns how many it
    /// used. Does nothing (returns 0) unless the state is NeedMore.
    std::size_t Feed(std::span<const std::uint8_t> input);

    /// While a fragment body is being filled: the part of the record buffer its next bytes
    /// go to, so a reader can receive straight into it; empty when a fragment header is due.
    std::span<std::uint8_t> BodySpace();
    /// Counts `n` bytes written into BodySpace().
    void CommitBody(std::size_t n);

    State state() const { return state_; }
    /// The record without its marks (valid while Complete); may be moved from.
    Bytes& record() { return record_; }
    /// Why the stream is unusable (valid while Failed).
    const std::string& error() const { return error_; }
    /// Starts the next record; keeps the buffer's capacity.
    void NextRecord();
    /// Forgets any partial record and a failure, as for a new connection.
    void Reset();
    /// True between records (no header byte or body byte of a new record taken yet).
    bool AtRecordBoundary() const;

    std::size_t max_record_size() const { return maxRecordSize_; }
    /// Changes the limit for records not yet started.
    void set_max_record_size(std::size_t size) { maxRecordSize_ = size; }

private:
    void BodyDone();

    std::size_t maxRecordSize_;
    State state_ = State::NeedMore;
    Bytes record_;
    std::uint8_t header_[4] = {};
    std::size_t headerFill_ = 0;
    std::size_t bodyLeft_ = 0;  // bytes still due in the current fragment body
    bool inBody_ = false;
    bool lastFragment_ = false;
    bool started_ = false;  // a byte of the current record has been taken
    std::string error_;
};

}  // namespace norvanesa::oncrpc
