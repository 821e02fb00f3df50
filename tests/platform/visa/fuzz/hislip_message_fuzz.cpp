// libFuzzer target for the HiSLIP message decoder: arbitrary bytes, cut into pieces of
// arbitrary sizes, must give messages within the limit that encode back to the bytes they
// came from, and nothing else (no crash, no allocation beyond the limit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "platform/visa/transports/hislip_decoder.h"
#include "platform/visa/transports/hislip_message.h"

using namespace norvanesa::hislip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // The first byte picks the piece size, the second the payload limit.
    const std::size_t piece = 1 + data[0] % 37;
    const std::uint64_t limit = std::uint64_t{data[1]} * 16;
    std::span<const std::byte> stream(reinterpret_cast<const std::byte*>(data + 2), size - 2);

    MessageDecoder decoder(limit);
    Message message;
    std::size_t consumed = 0;      // bytes of `stream` handed to the decoder
    std::size_t messageStart = 0;  // where the message being decoded began
    bool broken = false;
    while (consumed < stream.size() && !broken) {
        const std::size_t n = std::min(piece, stream.size() - consumed);
        std::span<const std::byte> input = stream.subspan(consumed, n);
        for (;;) {
            const std::size_t before = input.size();
            const auto result = decoder.Next(input, message);
            consumed += before - input.size();
            if (result == MessageDecoder::Result::NeedMore)
                break;
            if (result == MessageDecoder::Result::Malformed) {
                broken = true;
                break;
            }
            if (message.header.payloadLength > limit && result == MessageDecoder::Result::Message)
                std::abort();
            if (result == MessageDecoder::Result::Message) {
                const std::size_t length = kHeaderSize + message.payload.size();
                const std::string again =
                    EncodeMessage(message.header.Type(), message.header.control,
                                  message.header.parameter, message.payload);
                if (consumed - messageStart != length ||
                    std::memcmp(again.data(), stream.data() + messageStart, length) != 0)
                    std::abort();
                messageStart = consumed;
            } else {
                // Oversized: its payload is skipped; the next message starts after it.
                messageStart = consumed + static_cast<std::size_t>(message.header.payloadLength);
            }
            if (input.empty())
                break;
        }
    }
    return 0;
}
