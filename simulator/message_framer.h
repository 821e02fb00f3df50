// Splits the byte stream a client sends into IEEE 488.2 program messages.
//
// A message ends at a line feed or where the transport signals END. A line feed inside the
// data of a definite-length block (`#<n><len><data>`) does not end the message; inside quoted
// strings it does, so an unbalanced quote can never swallow the messages that follow.
// Messages longer than the limit are discarded up to their terminator and reported once as
// an overrun, so a peer cannot make the simulator buffer without bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norvanesa::sim {

struct FramedMessage {
    std::string text;      ///< the message without its terminator
    bool overrun = false;  ///< the message exceeded the limit and was discarded
};

class MessageFramer {
public:
    static constexpr std::size_t kDefaultLimit = 64u << 20;

    explicit MessageFramer(std::size_t limit = kDefaultLimit) : limit_(limit) {}

    /// Appends bytes; every message completed by them is appended to `out`. `end` marks the
    /// last byte as carrying END (it completes the message even inside block data).
    void Append(std::string_view bytes, bool end, std::vector<FramedMessage>& out);
    /// Drops a partly received message (device clear).
    void Reset();
    /// True while a message has started but is not complete.
    bool partial() const { return !buffer_.empty() || discarding_; }

private:
    enum class State { Text, Quoted, BlockLengthDigit, BlockLength, BlockData };

    void Complete(std::vector<FramedMessage>& out);

    std::size_t limit_;
    std::string buffer_;
    State state_ = State::Text;
    char quote_ = 0;
    int lengthDigits_ = 0;
    std::size_t blockLength_ = 0;
    std::size_t blockRemaining_ = 0;
    bool discarding_ = false;
};

}  // namespace norvanesa::sim
