// Fuzz target: the block header reader, fed whole and in the pieces it asks for, must agree
// and never consume more than it is given.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/visa/block_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using norvanesa::visa::BlockHeaderReader;
    if (size == 0) {
        return 0;
    }
    bool seek = (data[0] & 1) != 0;
    auto bytes = std::as_bytes(std::span(data + 1, size - 1));

    BlockHeaderReader whole(seek);
    std::size_t usedWhole = whole.Feed(bytes);

    BlockHeaderReader pieces(seek);
    std::size_t at = 0;
    while (pieces.state() == BlockHeaderReader::State::NeedMore && at < bytes.size()) {
        std::size_t n = pieces.Wanted();
        if (n == 0 || n > 10) {
            std::abort();
        }
        n = n < bytes.size() - at ? n : bytes.size() - at;
        at += pieces.Feed(bytes.subspan(at, n));
    }
    if (usedWhole > bytes.size() || at != usedWhole || whole.state() != pieces.state() ||
        whole.Length() != pieces.Length() || whole.Length() > 999999999u) {
        std::abort();
    }
    return 0;
}
