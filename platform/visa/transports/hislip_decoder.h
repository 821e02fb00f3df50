// MessageDecoder: splits a HiSLIP byte stream into messages, whatever pieces it arrives in.
// Every header is checked before its payload is taken: a payload beyond the receiver's
// limit is reported once and then skipped without being stored, so a peer can never make
// the receiver allocate more than its limit; a broken prologue or an absurd length stops
// the decoder for good (the stream is out of step and must be closed).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/visa/transports/hislip_message.h"

namespace norvanesa::hislip {

struct Message {
    Header header;
    std::string payload;
};

class MessageDecoder {
public:
    enum class Result {
        NeedMore,   // every input byte was consumed and no message is complete yet
        Message,    // `out` holds the next complete message
        Oversized,  // `out.header` announces a payload beyond the limit (payload left empty);
                    // the decoder skips that payload by itself as it arrives
        Malformed,  // the stream is broken (see failure()); nothing more is decoded
    };

    explicit MessageDecoder(std::uint64_t maxPayload) : maxPayload_(maxPayload) {}

    // Payloads longer than this are reported as Oversized. Takes effect with the next header.
    void set_max_payload(std::uint64_t maxPayload) { maxPayload_ = maxPayload; }
    std::uint64_t max_payload() const { return maxPayload_; }

    // Consumes bytes from the front of `input` (advancing it) until a message is complete,
    // a header is refused, or the input is used up.
    Result Next(std::span<const std::byte>& input, Message& out);

    // Why the stream broke (BadPrologue or Absurd) once Next returned Malformed.
    HeaderCheck failure() const { return failure_; }
    // True while a message has begun but is not complete (header or payload pending).
    bool mid_message() const { return state_ != State::Header || headerHave_ != 0; }

private:
    enum class State { Header, Payload, Skip, Broken };

    std::uint64_t maxPayload_;
    State state_ = State::Header;
    HeaderBytes headerBytes_{};
    std::size_t headerHave_ = 0;
    Header header_;
    std::string payload_;
    std::uint64_t skipLeft_ = 0;
    HeaderCheck failure_ = HeaderCheck::Ok;
};

}  // namespace norvanesa::hislip
