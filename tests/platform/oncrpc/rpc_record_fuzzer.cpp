// Fuzz target: a byte stream from a peer, cut into pieces of a size the first byte chooses,
// through record marking, RPC call and reply headers and every VXI-11 and portmapper
// structure. Whatever decodes must encode again to bytes that decode to the same encoding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/oncrpc/portmap_messages.h"
#include "platform/oncrpc/record_marking.h"
#include "platform/oncrpc/rpc_message.h"
#include "platform/oncrpc/vxi11_messages.h"
#include "platform/oncrpc/xdr.h"

namespace {

using namespace norvanesa::oncrpc;

// A failed decode is simply ignored; a value that does decode must encode, and that encoding must
// decode with nothing left over and encode to exactly the same bytes again. The encodings are
// compared rather than against the input, because the input may differ, for example in a
// sign-extended char or in padding bytes.
template <class T>
void RoundTrip(std::span<const std::uint8_t> bytes) {
    XdrReader reader(bytes);
    T value;
    if (!Decode(reader, value))
        return;
    Bytes first;
    if (!Encode(first, value))
        __builtin_trap();  // a decoded value always fits its own bounds
    XdrReader again(first);
    T second;
    if (!Decode(again, second) || again.remaining() != 0)
        __builtin_trap();
    Bytes twice;
    Encode(twice, second);
    if (twice != first)
        __builtin_trap();
}

void AllStructures(std::span<const std::uint8_t> bytes) {
    using namespace vxi11;
    RoundTrip<CreateLinkParms>(bytes);
    RoundTrip<CreateLinkResp>(bytes);
    RoundTrip<DeviceWriteParms>(bytes);
    RoundTrip<DeviceWriteResp>(bytes);
    RoundTrip<DeviceReadParms>(bytes);
    RoundTrip<DeviceReadResp>(bytes);
    RoundTrip<DeviceReadStbResp>(bytes);
    RoundTrip<DeviceGenericParms>(bytes);
    RoundTrip<DeviceLockParms>(bytes);
    RoundTrip<DeviceEnableSrqParms>(bytes);
    RoundTrip<DeviceRemoteFunc>(bytes);
    RoundTrip<DeviceDocmdParms>(bytes);
    RoundTrip<DeviceDocmdResp>(bytes);
    RoundTrip<DeviceSrqParms>(bytes);
    RoundTrip<DeviceLink>(bytes);
    RoundTrip<DeviceError>(bytes);
    RoundTrip<portmap::Mapping>(bytes);
}

// Each record is tried three ways: as a call's arguments after a valid call header, as a reply's
// results after a valid reply header, and whole.
void OneRecord(const Bytes& record) {
    XdrReader call(record);
    CallHeader header;
    if (DecodeCall(call, header) == CallCheck::Ok)
        AllStructures(record.size() > call.offset()
                          ? std::span<const std::uint8_t>(record).subspan(call.offset())
                          : std::span<const std::uint8_t>());
    XdrReader reply(record);
    ReplyHeader replyHeader;
    if (DecodeReply(reply, replyHeader))
        AllStructures(std::span<const std::uint8_t>(record).subspan(reply.offset()));
    AllStructures(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks a piece size from 1 to 16: 0x25 (37) gives 37 % 16 + 1 = 6, so the rest
    // of the input is fed six bytes at a time.
    const std::size_t step = (data[0] % 16) + 1;
    std::span<const std::uint8_t> input(data + 1, size - 1);
    RecordAssembler assembler(8192);
    while (!input.empty()) {
        std::span<const std::uint8_t> piece = input.first(std::min(step, input.size()));
        input = input.subspan(piece.size());
        while (!piece.empty()) {
            piece = piece.subspan(assembler.Feed(piece));
            if (assembler.state() == RecordAssembler::State::Complete) {
                // The assembler was built with an 8192-byte limit, so a completed record longer
                // than that breaks the limit.
                if (assembler.record().size() > 8192)
                    __builtin_trap();
                OneRecord(assembler.record());
                assembler.NextRecord();
            } else if (assembler.state() == RecordAssembler::State::Failed) {
                // A framing error ends this input; the bytes after it are not examined.
                return 0;
            }
        }
    }
    return 0;
}
