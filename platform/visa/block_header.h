// BlockHeaderReader: reads the header of an IEEE 488.2 arbitrary block ("#<n><n digits>"
// for a definite-length block, "#0" for an indefinite one) from bytes fed to it in pieces
// as small as the caller likes, and never consumes a byte past the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace norvanesa::visa {

class BlockHeaderReader {
public:
    enum class State {
        NeedMore,    // feed at least Wanted() more bytes
        Definite,    // complete: Length() data bytes follow
        Indefinite,  // complete: data follows up to the message end
        Invalid,     // not a block header: Error() says why
    };

    // With `seekToBlock`, bytes before the first '#' are skipped (and counted in Skipped());
    // without it the first byte must be '#'.
    explicit BlockHeaderReader(bool seekToBlock) : seek_(seekToBlock) {}

    // Consumes bytes of `data` until the header is complete or invalid, and returns how
    // many it consumed; bytes after the header are left to the caller.
    std::size_t Feed(std::span<const std::byte> data);

    State state() const { return state_; }
    // How many bytes the header still needs at least; feeding exactly this many never
    // reads past the header. 0 once complete or invalid.
    std::size_t Wanted() const;
    // Data length of a definite block (at most 999 999 999).
    std::uint64_t Length() const { return length_; }
    // Bytes skipped before the '#' (seek mode).
    std::uint64_t Skipped() const { return skipped_; }
    // Bytes of the header itself, '#' included.
    std::size_t HeaderSize() const { return 2 + digits_; }
    const std::string& Error() const { return error_; }

private:
    bool seek_;
    State state_ = State::NeedMore;
    bool sawHash_ = false;
    std::size_t digits_ = 0;  // n of "#n", 0 until read
    std::size_t digitsRead_ = 0;
    std::uint64_t length_ = 0;
    std::uint64_t skipped_ = 0;
    std::string error_;
};

}  // namespace norvanesa::visa
