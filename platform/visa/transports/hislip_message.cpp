/*
 * Encodes and decodes the fixed HiSLIP message header and gives readable text for message types,
 * error codes and fatal codes. A header is "HS", a type byte, a control byte, a 4-byte parameter
 * and an 8-byte payload length, both numbers big-endian. EncodeMessage appends the payload to the
 * header. DecodeHeader checks the prologue, then the length against kAbsurdPayload and the
 * caller's limit. kTypes, indexed by type number, is the single table behind type names, channels,
 * senders and versions.
 */
#include "platform/visa/transports/hislip_message.h"

#include <cstring>

namespace norvanesa::hislip {

namespace {

// The short aliases keep each kTypes row on one line.
constexpr Channel S = Channel::Synchronous;
constexpr Channel A = Channel::Asynchronous;
constexpr Channel E = Channel::Either;
constexpr Sender C = Sender::Client;
constexpr Sender V = Sender::Server;
constexpr Sender B = Sender::Both;

// Indexed by type number. DeviceClearAcknowledge travels on the synchronous channel, as
// the device clear procedure and every implementation have it.
constexpr MessageTypeInfo kTypes[] = {
    {"Initialize", S, C, kVersion1_0},
    {"InitializeResponse", S, V, kVersion1_0},
    {"FatalError", E, B, kVersion1_0},
    {"Error", E, B, kVersion1_0},
    {"AsyncLock", A, C, kVersion1_0},
    {"AsyncLockResponse", A, V, kVersion1_0},
    {"Data", S, B, kVersion1_0},
    {"DataEnd", S, B, kVersion1_0},
    {"DeviceClearComplete", S, C, kVersion1_0},
    {"DeviceClearAcknowledge", S, V, kVersion1_0},
    {"AsyncRemoteLocalControl", A, C, kVersion1_0},
    {"AsyncRemoteLocalResponse", A, V, kVersion1_0},
    {"Trigger", S, C, kVersion1_0},
    {"Interrupted", S, V, kVersion1_0},
    {"AsyncInterrupted", A, V, kVersion1_0},
    {"AsyncMaximumMessageSize", A, C, kVersion1_0},
    {"AsyncMaximumMessageSizeResponse", A, V, kVersion1_0},
    {"AsyncInitialize", A, C, kVersion1_0},
    {"AsyncInitializeResponse", A, V, kVersion1_0},
    {"AsyncDeviceClear", A, C, kVersion1_0},
    {"AsyncServiceRequest", A, V, kVersion1_0},
    {"AsyncStatusQuery", A, C, kVersion1_0},
    {"AsyncStatusResponse", A, V, kVersion1_0},
    {"AsyncDeviceClearAcknowledge", A, V, kVersion1_0},
    {"AsyncLockInfo", A, C, kVersion1_0},
    {"AsyncLockInfoResponse", A, V, kVersion1_0},
    {"GetDescriptors", E, C, kVersion2_0},
    {"GetDescriptorsResponse", E, V, kVersion2_0},
    {"StartTLS", S, C, kVersion2_0},
    {"AsyncStartTLS", A, C, kVersion2_0},
    {"AsyncStartTLSResponse", A, V, kVersion2_0},
    {"EndTLS", S, C, kVersion2_0},
    {"AsyncEndTLS", A, C, kVersion2_0},
    {"AsyncEndTLSResponse", A, V, kVersion2_0},
    {"GetSaslMechanismList", S, C, kVersion2_0},
    {"GetSaslMechanismListResponse", S, V, kVersion2_0},
    {"AuthenticationStart", S, C, kVersion2_0},
    {"AuthenticationExchange", S, B, kVersion2_0},
    {"AuthenticationResult", S, V, kVersion2_0},
};
// Ties the table to kLastDefinedType, so every type number up to it has a row; DescribeType and
// TypeName index it without further checks.
static_assert(std::size(kTypes) == kLastDefinedType + 1);

// Writes the low `bytes` bytes of value, most significant first, and drops higher bytes;
// PutBig(out, 0x0102, 4) gives 00 00 01 02.
void PutBig(std::byte* out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<std::byte>(value & 0xFF);
        value >>= 8;
    }
}

// Reads `bytes` bytes most significant first. Eight bytes fill the whole uint64_t.
std::uint64_t GetBig(const std::byte* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | std::to_integer<std::uint64_t>(in[i]);
    }
    return value;
}

}  // namespace

std::optional<MessageTypeInfo> DescribeType(std::uint8_t type) {
    if (type > kLastDefinedType) {
        return std::nullopt;
    }
    return kTypes[type];
}

std::string TypeName(std::uint8_t type) {
    // Three ranges: defined types get their table name, types from kFirstVendorType up are
    // vendor-specific, and the types between are reserved.
    if (type <= kLastDefinedType) {
        return kTypes[type].name;
    }
    if (type >= kFirstVendorType) {
        return "vendor-specific type " + std::to_string(type);
    }
    return "reserved type " + std::to_string(type);
}

std::string FatalCodeText(std::uint8_t code) {
    switch (code) {
        case 0:
            return "unidentified error";
        case 1:
            return "poorly formed message header";
        case 2:
            return "attempt to use the connection without both channels established";
        case 3:
            return "invalid initialization sequence";
        case 4:
            return "server refused connection: maximum number of clients exceeded";
        case 5:
            return "secure connection failed";
        default:
            break;
    }
    // Unlisted codes are device-defined from 128 up and reserved below; code 7 gives "reserved
    // fatal error code 7".
    return (code >= 128 ? "device-defined fatal error " : "reserved fatal error code ") +
           std::to_string(code);
}

std::string ErrorCodeText(std::uint8_t code) {
    switch (code) {
        case 0:
            return "unidentified error";
        case 1:
            return "unrecognized message type";
        case 2:
            return "unrecognized control code";
        case 3:
            return "unrecognized vendor-defined message";
        case 4:
            return "message too large";
        case 5:
            return "authentication failed";
        default:
            break;
    }
    // Same split as for fatal codes: 128 and above device-defined, the rest reserved.
    return (code >= 128 ? "device-defined error " : "reserved error code ") + std::to_string(code);
}

HeaderBytes EncodeHeader(const Header& header) {
    HeaderBytes out{};
    out[0] = std::byte{'H'};
    out[1] = std::byte{'S'};
    out[2] = std::byte{header.type};
    out[3] = std::byte{header.control};
    PutBig(out.data() + 4, header.parameter, 4);
    PutBig(out.data() + 8, header.payloadLength, 8);
    return out;
}

std::string EncodeMessage(MessageType type, std::uint8_t control, std::uint32_t parameter,
                          std::string_view payload) {
    // The header's payload length comes from payload.size(), so it always matches the bytes that
    // follow.
    const HeaderBytes header = EncodeHeader(MakeHeader(type, control, parameter, payload.size()));
    std::string out(kHeaderSize + payload.size(), '\0');
    std::memcpy(out.data(), header.data(), kHeaderSize);
    if (!payload.empty()) {
        std::memcpy(out.data() + kHeaderSize, payload.data(), payload.size());
    }
    return out;
}

HeaderCheck DecodeHeader(std::span<const std::byte, kHeaderSize> bytes, std::uint64_t maxPayload,
                         Header& out) {
    // The prologue is checked first; without it the other fields mean nothing and out is left
    // untouched.
    if (bytes[0] != std::byte{'H'} || bytes[1] != std::byte{'S'}) {
        return HeaderCheck::BadPrologue;
    }
    Header header;
    header.type = std::to_integer<std::uint8_t>(bytes[2]);
    header.control = std::to_integer<std::uint8_t>(bytes[3]);
    header.parameter = static_cast<std::uint32_t>(GetBig(bytes.data() + 4, 4));
    header.payloadLength = GetBig(bytes.data() + 8, 8);
    // An absurd length also leaves out untouched. A TooLarge header still fills out, so the caller
    // can name it and skip its payload.
    if (header.payloadLength >= kAbsurdPayload) {
        return HeaderCheck::Absurd;
    }
    out = header;
    // The limit is inclusive: a payload of exactly maxPayload bytes is Ok.
    return header.payloadLength > maxPayload ? HeaderCheck::TooLarge : HeaderCheck::Ok;
}

std::string HeaderCheckText(HeaderCheck check, const Header& header, std::uint64_t maxPayload) {
    switch (check) {
        case HeaderCheck::Ok:
            return "well-formed header";
        case HeaderCheck::BadPrologue:
            return "a message header without the \"HS\" prologue (the byte stream is out of "
                   "step)";
        case HeaderCheck::Absurd:
            return "a message header announcing an absurd payload length";
        case HeaderCheck::TooLarge:
            return "a " + TypeName(header.type) + " message with a payload of " +
                   std::to_string(header.payloadLength) + " bytes, more than the " +
                   std::to_string(maxPayload) + " bytes agreed";
    }
    // Reached only for a value that is none of the enumerators; the text is then empty.
    return {};
}

std::string VersionText(std::uint16_t version) {
    // High byte is the major number, low byte the minor: 0x0102 reads "1.2".
    return std::to_string(version >> 8) + "." + std::to_string(version & 0xFF);
}

// An 8-byte big-endian size payload, the form DecodeSize reads back.
std::string EncodeSize(std::uint64_t size) {
    std::string out(8, '\0');
    PutBig(reinterpret_cast<std::byte*>(out.data()), size, 8);
    return out;
}

std::optional<std::uint64_t> DecodeSize(std::string_view payload) {
    // Any length other than 8 is refused rather than padded or cut.
    if (payload.size() != 8) {
        return std::nullopt;
    }
    return GetBig(reinterpret_cast<const std::byte*>(payload.data()), 8);
}

}  // namespace norvanesa::hislip
