// The HiSLIP codec shared by client and server: the bytes of each kind of message, the
// header checks, and the stream decoder over pieces of any size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/visa/transports/hislip_decoder.h"
#include "platform/visa/transports/hislip_message.h"

namespace norvanesa::hislip {
namespace {

using namespace std::string_literals;

// The span borrows the string's storage and copies nothing, so it is valid only as long as that
// string is.
std::span<const std::byte> Bytes(const std::string& s) {
    return std::as_bytes(std::span(s.data(), s.size()));
}

// Each case pairs what EncodeMessage produced with the exact bytes expected on the wire. A change
// to the order, width or byte order of any header field, or to how the payload is appended, fails
// here.
TEST(HislipMessage, EncodesTheWireBytes) {
    struct Case {
        std::string encoded;
        std::string expected;
    };
    const Case cases[] = {
        {EncodeMessage(MessageType::Initialize, 0,
                       InitializeParameter(kVersion1_1, VendorId('N', 'V')), "hislip0"),
         "HS\x00\x00\x01\x01NV\x00\x00\x00\x00\x00\x00\x00\x07hislip0"s},
        {EncodeMessage(MessageType::InitializeResponse, 0,
                       InitializeResponseParameter(0x0100, 0x1234)),
         "HS\x01\x00\x01\x00\x12\x34\x00\x00\x00\x00\x00\x00\x00\x00"s},
        {EncodeMessage(MessageType::DataEnd, kRmtDelivered, kFirstMessageId, "*IDN?\n"),
         "HS\x07\x01\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x06*IDN?\n"s},
        {EncodeMessage(MessageType::AsyncMaximumMessageSize, 0, 0, EncodeSize(0x0102030405060708)),
         "HS\x0f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x08\x01\x02\x03\x04\x05\x06\x07\x08"s},
        {EncodeMessage(MessageType::AsyncStatusQuery, kRmtDelivered, kNoMessageId),
         "HS\x15\x01\xff\xff\xfe\xfe\x00\x00\x00\x00\x00\x00\x00\x00"s},
        {EncodeMessage(MessageType::AsyncLock, kLockRequest, 3000, "shared"),
         "HS\x04\x01\x00\x00\x0b\xb8\x00\x00\x00\x00\x00\x00\x00\x06shared"s},
    };
    // Whole strings are compared, so a wrong length field or payload shows up as well as a wrong
    // type or parameter.
    for (const auto& c : cases)
        EXPECT_EQ(c.encoded, c.expected);
}

TEST(HislipMessage, HeaderChecksRefuseBadInput) {
    struct Case {
        std::string bytes;
        std::uint64_t limit;
        HeaderCheck expected;
    };
    // A Data header with no payload, used as the template whose length field each case overwrites.
    const std::string base = EncodeMessage(MessageType::Data, 0, 7);
    // Writes the 64-bit length big-endian into the last eight header bytes. Step i=0 puts the
    // lowest byte at index 15 and i=7 puts the highest at index 8, so 101 leaves 0x65 at index 15
    // and zeros elsewhere.
    auto withLength = [&](std::uint64_t length) {
        std::string s = base;
        for (int i = 0; i < 8; ++i)
            s[15 - i] = static_cast<char>((length >> (8 * i)) & 0xFF);
        return s;
    };
    // The limit is inclusive: a payload equal to it passes, and one byte more is TooLarge.
    // kAbsurdPayload and above are Absurd even under the largest limit. The prologue check is
    // case-sensitive and refuses zero bytes.
    const Case cases[] = {
        {withLength(100), 100, HeaderCheck::Ok},
        {withLength(101), 100, HeaderCheck::TooLarge},
        {withLength(kAbsurdPayload - 1), kAbsurdPayload, HeaderCheck::Ok},
        {withLength(kAbsurdPayload), ~std::uint64_t{0}, HeaderCheck::Absurd},
        {withLength(~std::uint64_t{0}), ~std::uint64_t{0}, HeaderCheck::Absurd},
        {"hS" + base.substr(2), 100, HeaderCheck::BadPrologue},
        {"\0\0"s + base.substr(2), 100, HeaderCheck::BadPrologue},
    };
    for (const auto& c : cases) {
        Header header;
        // first<kHeaderSize>() hands DecodeHeader exactly one header's worth of bytes as a
        // fixed-size span.
        const auto check = DecodeHeader(Bytes(c.bytes).first<kHeaderSize>(), c.limit, header);
        EXPECT_EQ(check, c.expected) << c.limit;
        // Every outcome, Ok included, must yield some text, so an error report never prints an
        // empty reason.
        EXPECT_FALSE(HeaderCheckText(check, header, c.limit).empty());
    }
    // Seven bytes are not accepted as a size payload. The round trip of the largest value shows
    // that all 64 bits survive encoding.
    EXPECT_EQ(DecodeSize("1234567"), std::nullopt);
    EXPECT_EQ(DecodeSize(EncodeSize(~std::uint64_t{0})), ~std::uint64_t{0});
}

// Unknown types get generated names that tell reserved types from vendor-specific ones.
// DescribeType gives nothing for type 39.
TEST(HislipMessage, TypesCodesAndIdentifiers) {
    EXPECT_EQ(TypeName(7), "DataEnd");
    EXPECT_EQ(TypeName(50), "reserved type 50");
    EXPECT_EQ(TypeName(200), "vendor-specific type 200");
    EXPECT_EQ(DescribeType(9)->channel, Channel::Synchronous);  // DeviceClearAcknowledge
    EXPECT_EQ(DescribeType(28)->sinceVersion, kVersion2_0);
    EXPECT_FALSE(DescribeType(39).has_value());
    EXPECT_EQ(FatalCodeText(4), "server refused connection: maximum number of clients exceeded");
    EXPECT_EQ(ErrorCodeText(200), "device-defined error 200");
    // Message ids wrap from 0xFFFFFFFE round to 0, and the id that follows kNoMessageId is
    // kFirstMessageId.
    EXPECT_EQ(NextMessageId(0xFFFFFFFEu), 0u);
    EXPECT_EQ(NextMessageId(kNoMessageId), kFirstMessageId);
    // Negotiation settles on the lower of the two versions, here 1.1.
    EXPECT_EQ(NegotiateVersion(kVersion2_0, kVersion1_1), kVersion1_1);
    EXPECT_EQ(VersionText(kVersion1_1), "1.1");
    // The payload limit is the message size minus the header. A size of 3, smaller than a header,
    // still gives 1 rather than wrapping round.
    EXPECT_EQ(PayloadLimitFor(1 << 20), (1u << 20) - kHeaderSize);
    EXPECT_EQ(PayloadLimitFor(3), 1u);
}

TEST(HislipDecoder, SplitsAStreamWhateverPiecesItComesIn) {
    const std::string stream = EncodeMessage(MessageType::DataEnd, 0, 1, "*IDN?\n") +
                               EncodeMessage(MessageType::Data, 0, 3, std::string(300, 'x')) +
                               EncodeMessage(MessageType::AsyncStatusQuery, 1, 3) +
                               EncodeMessage(MessageType::DataEnd, 0, 5, std::string(301, 'y')) +
                               EncodeMessage(MessageType::Trigger, 0, 7);
    // A piece of 1 splits everything, 5 splits inside a header, 16 is exactly one header and 17
    // one byte past it. A piece of 1000 holds the whole stream, so every split point between
    // header and payload is exercised.
    for (std::size_t piece : {1u, 5u, 16u, 17u, 1000u}) {
        // A limit of 300 admits the 300-byte Data exactly. It makes the 301-byte DataEnd
        // Oversized, which is reported with its parameter, 5.
        MessageDecoder decoder(300);
        std::vector<std::string> seen;
        Message message;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            auto input = Bytes(stream).subspan(at, std::min(piece, stream.size() - at));
            // Drains the current piece. Next consumes from input and returns one result per
            // message, and any other result means this piece has nothing more to give.
            for (;;) {
                const auto result = decoder.Next(input, message);
                if (result == MessageDecoder::Result::Message)
                    seen.push_back(TypeName(message.header.type) + ":" +
                                   std::to_string(message.payload.size()));
                else if (result == MessageDecoder::Result::Oversized)
                    seen.push_back("oversized:" + std::to_string(message.header.parameter));
                else
                    break;
            }
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"DataEnd:6", "Data:300", "AsyncStatusQuery:0",
                                                  "oversized:5", "Trigger:0"}))
            << piece;
        // After the last message, no partial header or payload is left inside the decoder.
        EXPECT_FALSE(decoder.mid_message());
    }
}

TEST(HislipDecoder, StaysBrokenAfterABadHeader) {
    MessageDecoder decoder(100);
    const std::string stream =
        "HS\x07\x00\x00\x00\x00\x01\x7f\x00\x00\x00\x00\x00\x00\x00"s +  // absurd length
        EncodeMessage(MessageType::Trigger, 0, 1);
    auto input = Bytes(stream);
    Message message;
    // An absurd length fails the decoder at once. The whole input is consumed, including the good
    // Trigger behind it, and every later call stays Malformed.
    EXPECT_EQ(decoder.Next(input, message), MessageDecoder::Result::Malformed);
    EXPECT_EQ(decoder.failure(), HeaderCheck::Absurd);
    EXPECT_TRUE(input.empty());
    auto more = Bytes(EncodeMessage(MessageType::Trigger, 0, 3));
    EXPECT_EQ(decoder.Next(more, message), MessageDecoder::Result::Malformed);
}

}  // namespace
}  // namespace norvanesa::hislip
