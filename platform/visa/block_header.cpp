/*
 * Parses an IEEE 488.2 block header one byte at a time as a small state machine. The first stage
 * waits for '#', skipping or refusing earlier bytes by seek mode. The second reads the digit
 * count, where '0' means an indefinite block. The third accumulates that many length digits. Feed
 * stops at the byte that completes or invalidates the header. Wanted tells callers how many bytes
 * they can hand over without passing it.
 */
#include "platform/visa/block_header.h"

#include <cstdio>

namespace norvanesa::visa {

namespace {

// Printable ASCII is quoted as the character and anything else is shown in hex, so error text
// stays readable for binary bytes.
std::string Describe(unsigned char c) {
    char text[16];
    if (c >= 0x20 && c < 0x7F) {
        std::snprintf(text, sizeof text, "'%c'", c);
    } else {
        std::snprintf(text, sizeof text, "0x%02X", c);
    }
    return text;
}

}  // namespace

std::size_t BlockHeaderReader::Feed(std::span<const std::byte> data) {
    std::size_t used = 0;
    // The loop ends as soon as the state leaves NeedMore. For "#3120xyz", Feed returns 5, with
    // Length 120, and leaves "xyz" to the caller.
    while (used < data.size() && state_ == State::NeedMore) {
        auto c = static_cast<unsigned char>(data[used]);
        ++used;
        if (!sawHash_) {
            if (c == '#') {
                sawHash_ = true;
            } else if (seek_) {
                ++skipped_;
            } else {
                state_ = State::Invalid;
                error_ = "expected an IEEE 488.2 block starting with '#', received " + Describe(c);
            }
        } else if (digits_ == 0) {
            if (c == '0') {
                state_ = State::Indefinite;
            } else if (c >= '1' && c <= '9') {
                digits_ = c - '0';
            } else {
                state_ = State::Invalid;
                error_ = "the block header's digit count is " + Describe(c) + ", not a digit";
            }
        } else {
            if (c < '0' || c > '9') {
                state_ = State::Invalid;
                error_ = "the block header's length holds " + Describe(c) + ", not a digit";
            } else {
                length_ = length_ * 10 + (c - '0');
                if (++digitsRead_ == digits_) {
                    state_ = State::Definite;
                }
            }
        }
    }
    return used;
}

std::size_t BlockHeaderReader::Wanted() const {
    if (state_ != State::NeedMore) {
        return 0;
    }
    if (!sawHash_) {
        return 1;
    }
    // Before the digit count is known only one byte is safe, since "#0" ends the header right
    // after it.
    if (digits_ == 0) {
        return 1;
    }
    return digits_ - digitsRead_;
}

}  // namespace norvanesa::visa
