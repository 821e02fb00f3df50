// XDR items, record marking and RPC headers against bytes written out by hand from the
// protocol's wire formats, and the decoders against short, oversized and garbled input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/oncrpc/portmap_messages.h"
#include "platform/oncrpc/record_marking.h"
#include "platform/oncrpc/rpc_message.h"
#include "platform/oncrpc/vxi11_messages.h"
#include "platform/oncrpc/xdr.h"

namespace norvanesa::oncrpc {
namespace {

Bytes Hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::span<const std::uint8_t> View(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class T>
Bytes EncodeOnly(const T& value) {
    Bytes out;
    EXPECT_TRUE(Encode(out, value));
    return out;
}

// One row per structure: the value, the bytes it must become, and a check that decoding
// those bytes gives the value back.
TEST(Vxi11Messages, EncodeToTheDocumentedWireOrder) {
    using namespace vxi11;
    EXPECT_EQ(EncodeOnly(CreateLinkParms{0x1234, true, 2000, {"inst0"}}),
              Hex("00001234 00000001 000007d0 00000005 696e737430 000000"));
    EXPECT_EQ(EncodeOnly(CreateLinkResp{0, 7, 0x1234, 1048576}),
              Hex("00000000 00000007 00001234 00100000"));
    const std::string payload = "*IDN?\n";
    EXPECT_EQ(EncodeOnly(DeviceWriteParms{7, 2000, 1000, kFlagEnd, {View(payload)}}),
              Hex("00000007 000007d0 000003e8 00000008 00000006 2a49444e3f0a 0000"));
    EXPECT_EQ(EncodeOnly(DeviceReadParms{7, 512, 2000, 1000, kFlagTermCharSet, '\n'}),
              Hex("00000007 00000200 000007d0 000003e8 00000080 0000000a"));
    // Generic parms carry the lock timeout before the I/O timeout.
    EXPECT_EQ(EncodeOnly(DeviceGenericParms{7, kFlagWaitLock, 1000, 2000}),
              Hex("00000007 00000001 000003e8 000007d0"));
    EXPECT_EQ(EncodeOnly(DeviceRemoteFunc{0x7F000001, 40000, kInterruptProgram, 1, kFamilyTcp}),
              Hex("7f000001 00009c40 000607b1 00000001 00000000"));
    const std::string handle = "abcd";
    EXPECT_EQ(EncodeOnly(DeviceEnableSrqParms{3, true, {View(handle)}}),
              Hex("00000003 00000001 00000004 61626364"));
    EXPECT_EQ(EncodeOnly(portmap::Mapping{kCoreProgram, 1, portmap::kProtocolTcp, 0}),
              Hex("000607af 00000001 00000006 00000000"));
}

TEST(Vxi11Messages, DecodeGivesTheEncodedValuesBack) {
    using namespace vxi11;
    const std::string data(13, 'x');
    Bytes bytes = EncodeOnly(DeviceReadResp{0, kReasonEnd | kReasonTermChar, {View(data)}});
    EXPECT_EQ(bytes.size(), 4 + 4 + 4 + 16u);  // 13 bytes padded to 16
    XdrReader reader(bytes);
    DeviceReadResp resp;
    ASSERT_TRUE(Decode(reader, resp));
    EXPECT_EQ(resp.reason, kReasonEnd | kReasonTermChar);
    EXPECT_EQ(std::string(resp.data.bytes.begin(), resp.data.bytes.end()), data);
    EXPECT_EQ(reader.remaining(), 0u);

    // A char sent sign-extended (an XDR char is an int) still reads as its byte.
    Bytes readParms = Hex("00000001 00000010 00000000 00000000 00000080 ffffff8a");
    XdrReader r2(readParms);
    DeviceReadParms parms;
    ASSERT_TRUE(Decode(r2, parms));
    EXPECT_EQ(parms.termChar, 0x8A);
}

TEST(Xdr, DecoderRefusesShortOversizedAndWrappingLengths) {
    struct Case {
        const char* name;
        const char* hex;
    };
    // Every row must fail to decode as DeviceEnableSrqParms (handle bounded to 40 bytes).
    const Case cases[] = {
        {"empty", ""},
        {"cut inside an int", "000000"},
        {"handle length missing", "00000001 00000001"},
        {"handle longer than 40", "00000001 00000001 00000029"},
        {"handle length near 2^32", "00000001 00000001 ffffffff"},
        {"padding missing", "00000001 00000001 00000001 61"},
        {"bytes missing", "00000001 00000001 00000008 61626364"},
    };
    for (const auto& c : cases) {
        Bytes bytes = Hex(c.hex);
        XdrReader reader(bytes);
        vxi11::DeviceEnableSrqParms parms;
        EXPECT_FALSE(Decode(reader, parms)) << c.name;
        EXPECT_FALSE(reader.ok()) << c.name;
        std::uint32_t after = 0;
        EXPECT_FALSE(reader(after)) << c.name << ": a failed reader stays failed";
    }
    // The writer refuses data beyond the bound instead of producing an undecodable message.
    const std::string tooLong(41, 'h');
    Bytes out;
    EXPECT_FALSE(Encode(out, vxi11::DeviceSrqParms{{View(tooLong)}}));
}

TEST(RpcHeaders, CallAndReplyBytes) {
    Bytes call;
    XdrWriter writer(call);
    EncodeCall(writer, CallHeader{0x11223344, vxi11::kCoreProgram, 1, vxi11::kCreateLink});
    EXPECT_EQ(call, Hex("11223344 00000000 00000002 000607af 00000001 0000000a"
                        " 00000000 00000000 00000000 00000000"));

    // A call with an AUTH_SYS credential is accepted; its body is skipped.
    Bytes withAuth =
        Hex("00000005 00000000 00000002 000186a0 00000002 00000003"
            " 00000001 00000008 0102030405060708 00000000 00000000 cafe0001");
    XdrReader reader(withAuth);
    CallHeader header;
    ASSERT_EQ(DecodeCall(reader, header), CallCheck::Ok);
    EXPECT_EQ(header.program, portmap::kProgram);
    EXPECT_EQ(header.procedure, portmap::kGetPort);
    std::uint32_t argument = 0;
    ASSERT_TRUE(reader(argument));
    EXPECT_EQ(argument, 0xcafe0001u);

    Bytes v3 = Hex("00000009 00000000 00000003");
    XdrReader r3(v3);
    EXPECT_EQ(DecodeCall(r3, header), CallCheck::WrongRpcVersion);
    EXPECT_EQ(header.xid, 9u);
    Bytes reply = Hex("00000009 00000001 00000000");
    XdrReader r4(reply);
    EXPECT_EQ(DecodeCall(r4, header), CallCheck::Malformed);

    Bytes mismatch;
    XdrWriter w2(mismatch);
    EncodeAcceptedReply(w2, 9, AcceptStat::ProgMismatch, 2, 2);
    EXPECT_EQ(mismatch, Hex("00000009 00000001 00000000 00000000 00000000 00000002"
                            " 00000002 00000002"));
    XdrReader r5(mismatch);
    ReplyHeader replyHeader;
    ASSERT_TRUE(DecodeReply(r5, replyHeader));
    EXPECT_TRUE(replyHeader.accepted);
    EXPECT_EQ(replyHeader.acceptStat, AcceptStat::ProgMismatch);
    EXPECT_EQ(replyHeader.high, 2u);

    Bytes denied;
    XdrWriter w3(denied);
    EncodeRpcMismatch(w3, 4);
    XdrReader r6(denied);
    ASSERT_TRUE(DecodeReply(r6, replyHeader));
    EXPECT_FALSE(replyHeader.accepted);
    EXPECT_EQ(replyHeader.rejectStat, RejectStat::RpcMismatch);
}

TEST(RpcHeaders, OneProcedureServerAnswersEveryOtherCall) {
    const auto answer = [](CallHeader call, ReplyHeader* reply) {
        Bytes bytes;
        XdrWriter writer(bytes);
        const bool answered = AnswerAllButProcedure(writer, call, vxi11::kAbortProgram,
                                                    vxi11::kVersion, vxi11::kDeviceAbort);
        XdrReader reader(bytes);
        EXPECT_EQ(answered, DecodeReply(reader, *reply)) << "an answer is written exactly then";
        return answered;
    };
    ReplyHeader reply;
    EXPECT_TRUE(answer({1, vxi11::kCoreProgram, vxi11::kVersion, vxi11::kDeviceAbort}, &reply));
    EXPECT_EQ(reply.acceptStat, AcceptStat::ProgUnavail);
    EXPECT_TRUE(answer({2, vxi11::kAbortProgram, 3, vxi11::kDeviceAbort}, &reply));
    EXPECT_EQ(reply.acceptStat, AcceptStat::ProgMismatch);
    EXPECT_EQ(reply.low, vxi11::kVersion);
    EXPECT_EQ(reply.high, vxi11::kVersion);
    EXPECT_TRUE(answer({3, vxi11::kAbortProgram, vxi11::kVersion, vxi11::kNull}, &reply));
    EXPECT_EQ(reply.acceptStat, AcceptStat::Success);
    EXPECT_EQ(reply.xid, 3u);
    EXPECT_TRUE(answer({4, vxi11::kAbortProgram, vxi11::kVersion, vxi11::kDeviceRead}, &reply));
    EXPECT_EQ(reply.acceptStat, AcceptStat::ProcUnavail);
    EXPECT_FALSE(answer({5, vxi11::kAbortProgram, vxi11::kVersion, vxi11::kDeviceAbort}, &reply));
}

// Feeds `stream` to an assembler in pieces of `step` bytes; returns the records, or the
// error text as the last element prefixed with "!".
std::vector<std::string> Assemble(const Bytes& stream, std::size_t step, std::size_t limit) {
    RecordAssembler assembler(limit);
    std::vector<std::string> out;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min(step, stream.size() - at);
        std::span<const std::uint8_t> piece(stream.data() + at, n);
        at += n;
        while (!piece.empty()) {
            piece = piece.subspan(assembler.Feed(piece));
            if (assembler.state() == RecordAssembler::State::Complete) {
                out.emplace_back(assembler.record().begin(), assembler.record().end());
                assembler.NextRecord();
            } else if (assembler.state() == RecordAssembler::State::Failed) {
                out.push_back("!" + assembler.error());
                return out;
            }
        }
    }
    return out;
}

TEST(RecordMarking, FragmentsJoinWhateverTheReadBoundaries) {
    // Record 1 in two fragments ("abc" + "de"), an empty non-last fragment inside record 2,
    // then a record of zero bytes.
    const Bytes stream =
        Hex("00000003 616263 80000002 6465"
            " 00000000 80000001 7a"
            " 80000000");
    for (std::size_t step : {1u, 2u, 3u, 5u, 64u}) {
        const auto records = Assemble(stream, step, 100);
        ASSERT_EQ(records.size(), 3u) << "step " << step;
        EXPECT_EQ(records[0], "abcde");
        EXPECT_EQ(records[1], "z");
        EXPECT_EQ(records[2], "");
    }

    Bytes framed;
    BeginRecord(framed);
    framed.push_back('q');
    EndRecord(framed);
    EXPECT_EQ(framed, Hex("80000001 71"));
}

TEST(RecordMarking, OversizedRecordsFailBeforeAnyAllocation) {
    // A single fragment claiming 2 GiB - 1, and a record that passes the limit only in its
    // second fragment: both fail at the header, and the buffer never grows past the limit.
    for (const std::string& hex :
         {std::string("ffffffff"), "00000040 " + std::string(128, '0') + " 80000041"}) {
        const auto records = Assemble(Hex(hex), 7, 100);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().front(), '!') << hex;
        EXPECT_NE(records.back().find("longer than 100"), std::string::npos);
    }
    RecordAssembler assembler(100);
    const Bytes huge = Hex("ffffffff");
    assembler.Feed(huge);
    EXPECT_LE(assembler.record().capacity(), 100u);
}

}  // namespace
}  // namespace norvanesa::oncrpc
