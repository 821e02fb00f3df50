/*
 * Implements the framer as a state machine that survives across Append calls, so a quote or block
 * split over several reads is still tracked. Append scans the new bytes, following quotes and
 * #<n><len> block headers so that block data is skipped unexamined. Text is copied into the buffer
 * in runs, not byte by byte. Each terminator hands the buffer to Complete, which emits it and
 * resets every field for the next message.
 */
#include "simulator/message_framer.h"

namespace norvanesa::sim {

// Clearing discarding_ too means the message after a device clear is not reported as an overrun.
void MessageFramer::Reset() {
    buffer_.clear();
    state_ = State::Text;
    quote_ = 0;
    lengthDigits_ = 0;
    blockLength_ = 0;
    blockRemaining_ = 0;
    discarding_ = false;
}

void MessageFramer::Complete(std::vector<FramedMessage>& out) {
    FramedMessage message;
    // An overrun message carries empty text; only the flag tells the caller what happened.
    message.overrun = discarding_;
    if (!discarding_)
        message.text = std::move(buffer_);
    out.push_back(std::move(message));
    Reset();
}

void MessageFramer::Append(std::string_view bytes, bool end, std::vector<FramedMessage>& out) {
    std::size_t start = 0;  // first byte of `bytes` not yet copied into the buffer
    // flush copies the pending run [start, upto) unless that would pass the limit. With limit 10,
    // 8 buffered bytes and a 3-byte run, it switches to discarding and frees the buffer. Later
    // runs only advance start until the terminator.
    auto flush = [&](std::size_t upto) {
        if (!discarding_) {
            if (buffer_.size() + (upto - start) > limit_) {
                discarding_ = true;
                buffer_.clear();
                buffer_.shrink_to_fit();
            } else {
                buffer_.append(bytes.data() + start, upto - start);
            }
        }
        start = upto;
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Block data is consumed in one step without moving `start`, so the next flush copies it
        // with the surrounding text, line feeds included.
        if (state_ == State::BlockData) {
            const std::size_t take = std::min(blockRemaining_, bytes.size() - i);
            i += take;
            blockRemaining_ -= take;
            if (blockRemaining_ == 0)
                state_ = State::Text;
            continue;
        }
        const char c = bytes[i];
        if (c == '\n') {
            flush(i);
            ++i;
            // Moving start past the line feed keeps the terminator out of the next message.
            start = i;
            Complete(out);
            continue;
        }
        switch (state_) {
            case State::Text:
                if (c == '"' || c == '\'') {
                    state_ = State::Quoted;
                    quote_ = c;
                } else if (c == '#') {
                    state_ = State::BlockLengthDigit;
                }
                break;
            case State::Quoted:
                if (c == quote_)
                    state_ = State::Text;
                break;
            case State::BlockLengthDigit:
                // For "#3123", '3' sets three length digits, and "123" then makes a block of 123
                // data bytes.
                if (c >= '1' && c <= '9') {
                    lengthDigits_ = c - '0';
                    blockLength_ = 0;
                    state_ = State::BlockLength;
                } else {
                    // "#0" (indefinite, ends at the terminator) or a non-decimal number.
                    state_ = State::Text;
                }
                break;
            case State::BlockLength:
                if (c >= '0' && c <= '9') {
                    blockLength_ = blockLength_ * 10 + static_cast<std::size_t>(c - '0');
                    if (--lengthDigits_ == 0) {
                        // A length beyond the limit is no block we will wait for: the parser
                        // reports it when the line feed ends the message.
                        if (blockLength_ > 0 && blockLength_ <= limit_) {
                            blockRemaining_ = blockLength_;
                            state_ = State::BlockData;
                        } else {
                            state_ = State::Text;
                        }
                    }
                } else {
                    state_ = State::Text;
                }
                break;
            case State::BlockData:
                break;
        }
        ++i;
    }
    flush(bytes.size());
    // END completes only a started message, so END on an empty buffer emits nothing. Inside block
    // data, Complete's reset returns the state to Text.
    if (end && partial())
        Complete(out);
}

}  // namespace norvanesa::sim
