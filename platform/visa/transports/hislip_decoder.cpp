/*
 * Turns arbitrary chunks of a HiSLIP stream into whole messages with a resumable state machine.
 * Header gathers kHeaderSize bytes across calls and checks them with DecodeHeader; Payload appends
 * bytes up to the announced length; Skip discards an oversized payload; Broken refuses everything.
 * The partial header, the payload so far and the bytes left to skip live in the decoder between
 * calls, so a caller feeds each receive into Next until it returns NeedMore.
 */
#include "platform/visa/transports/hislip_decoder.h"

#include <algorithm>
#include <cstring>

namespace norvanesa::hislip {

namespace {

// Payload storage grows with the bytes that actually arrive, never ahead of them by more
// than this, whatever length the header claims.
constexpr std::size_t kInitialReserve = 64 * 1024;

}  // namespace

MessageDecoder::Result MessageDecoder::Next(std::span<const std::byte>& input, Message& out) {
    for (;;) {
        switch (state_) {
            case State::Broken:
                // Broken swallows all input, so a caller looping on Next until the input is used
                // up stops instead of spinning.
                input = input.subspan(input.size());
                return Result::Malformed;

            case State::Skip: {
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(skipLeft_, input.size()));
                input = input.subspan(n);
                skipLeft_ -= n;
                if (skipLeft_ != 0) {
                    return Result::NeedMore;
                }
                state_ = State::Header;
                // Leaves the switch, and the loop reads the next header from the same input.
                break;
            }

            case State::Header: {
                const std::size_t n = std::min(kHeaderSize - headerHave_, input.size());
                std::memcpy(headerBytes_.data() + headerHave_, input.data(), n);
                headerHave_ += n;
                input = input.subspan(n);
                if (headerHave_ < kHeaderSize) {
                    return Result::NeedMore;
                }
                // Reset before the check, so the next header starts at its first byte whatever
                // DecodeHeader decides.
                headerHave_ = 0;
                const HeaderCheck check = DecodeHeader(headerBytes_, maxPayload_, header_);
                if (check == HeaderCheck::BadPrologue || check == HeaderCheck::Absurd) {
                    failure_ = check;
                    state_ = State::Broken;
                    input = input.subspan(input.size());
                    return Result::Malformed;
                }
                // The header is reported but its payload is never stored; Skip later discards
                // exactly payloadLength bytes, possibly over many calls.
                if (check == HeaderCheck::TooLarge) {
                    out.header = header_;
                    out.payload.clear();
                    skipLeft_ = header_.payloadLength;
                    state_ = State::Skip;
                    return Result::Oversized;
                }
                payload_.clear();
                // A header may claim a large but allowed length; storage then grows only as bytes
                // actually arrive.
                payload_.reserve(static_cast<std::size_t>(
                    std::min<std::uint64_t>(header_.payloadLength, kInitialReserve)));
                state_ = State::Payload;
                break;
            }

            case State::Payload: {
                // left cannot wrap, because n is capped by it. A zero-length payload completes
                // here at once, even with empty input.
                const std::uint64_t left = header_.payloadLength - payload_.size();
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size()));
                payload_.append(reinterpret_cast<const char*>(input.data()), n);
                input = input.subspan(n);
                if (payload_.size() < header_.payloadLength) {
                    return Result::NeedMore;
                }
                out.header = header_;
                // swap hands the payload over and leaves out's old buffer in payload_, which is
                // cleared before the next payload is taken.
                out.payload.swap(payload_);
                state_ = State::Header;
                return Result::Message;
            }
        }
    }
}

}  // namespace norvanesa::hislip
