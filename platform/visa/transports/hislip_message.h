// HiSLIP (IVI-6.1) messages on the wire: the 16-byte header, the message types with their
// channels, the control codes and parameters each type carries, and the error codes. Pure
// functions with no I/O, shared by the I/O library's client transport and the simulator's
// server, so both sides encode and check the same bytes.
//
// Header layout (all fields big-endian):
//   0  2  prologue "HS"
//   2  1  message type
//   3  1  control code
//   4  4  message parameter
//   8  8  payload length (bytes that follow the header)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norvanesa::hislip {

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::uint16_t kDefaultPort = 4880;

// Protocol versions: major in the high byte, minor in the low byte.
inline constexpr std::uint16_t kVersion1_0 = 0x0100;
inline constexpr std::uint16_t kVersion1_1 = 0x0101;
inline constexpr std::uint16_t kVersion2_0 = 0x0200;
// The highest version this code implements (every 1.x message; none of the 2.0 security
// messages).
inline constexpr std::uint16_t kHighestVersion = kVersion1_1;

// Message identifiers of Data, DataEnd and Trigger.
inline constexpr std::uint32_t kFirstMessageId = 0xFFFFFF00u;    // after set-up and device clear
inline constexpr std::uint32_t kNoMessageId = 0xFFFFFEFEu;       // "none sent yet" (first - 2)
inline constexpr std::uint32_t kUnboundMessageId = 0xFFFFFFFFu;  // server data tied to no message

// The identifier that follows `id` (they step by 2 and wrap).
constexpr std::uint32_t NextMessageId(std::uint32_t id) {
    return id + 2u;
}

enum class MessageType : std::uint8_t {
    Initialize = 0,
    InitializeResponse = 1,
    FatalError = 2,
    Error = 3,
    AsyncLock = 4,
    AsyncLockResponse = 5,
    Data = 6,
    DataEnd = 7,
    DeviceClearComplete = 8,
    DeviceClearAcknowledge = 9,
    AsyncRemoteLocalControl = 10,
    AsyncRemoteLocalResponse = 11,
    Trigger = 12,
    Interrupted = 13,
    AsyncInterrupted = 14,
    AsyncMaximumMessageSize = 15,
    AsyncMaximumMessageSizeResponse = 16,
    AsyncInitialize = 17,
    AsyncInitializeResponse = 18,
    AsyncDeviceClear = 19,
    AsyncServiceRequest = 20,
    AsyncStatusQuery = 21,
    AsyncStatusResponse = 22,
    AsyncDeviceClearAcknowledge = 23,
    AsyncLockInfo = 24,
    AsyncLockInfoResponse = 25,
    GetDescriptors = 26,
    GetDescriptorsResponse = 27,
    StartTls = 28,
    AsyncStartTls = 29,
    AsyncStartTlsResponse = 30,
    EndTls = 31,
    AsyncEndTls = 32,
    AsyncEndTlsResponse = 33,
    GetSaslMechanismList = 34,
    GetSaslMechanismListResponse = 35,
    AuthenticationStart = 36,
    AuthenticationExchange = 37,
    AuthenticationResult = 38,
};

inline constexpr std::uint8_t kLastDefinedType = 38;
inline constexpr std::uint8_t kFirstVendorType = 128;

enum class Channel : std::uint8_t { Synchronous, Asynchronous, Either };

// Who may send a message type.
enum class Sender : std::uint8_t { Client, Server, Both };

struct MessageTypeInfo {
    const char* name;
    Channel channel;
    Sender sender;
    std::uint16_t sinceVersion;  // the protocol version that introduced it
};

// What the protocol says about `type`; nullopt for reserved (39-127) and vendor-specific
// (128-255) types.
std::optional<MessageTypeInfo> DescribeType(std::uint8_t type);

// The type's name ("DataEnd"), or "reserved type 45" / "vendor-specific type 200".
std::string TypeName(std::uint8_t type);

// Control code bits and values.
inline constexpr std::uint8_t kRmtDelivered = 0x01;      // Data, DataEnd, Trigger, status query
inline constexpr std::uint8_t kPreferOverlap = 0x01;     // InitializeResponse
inline constexpr std::uint8_t kFeatureOverlap = 0x01;    // device clear feature bitmaps
inline constexpr std::uint8_t kLockRelease = 0;          // AsyncLock
inline constexpr std::uint8_t kLockRequest = 1;          // AsyncLock
inline constexpr std::uint8_t kLockFailure = 0;          // AsyncLockResponse to a request
inline constexpr std::uint8_t kLockSuccess = 1;          // ... granted; or exclusive released
inline constexpr std::uint8_t kLockSharedReleased = 2;   // ... to a release
inline constexpr std::uint8_t kLockError = 3;            // ... either makes no sense
inline constexpr std::uint8_t kLastRemoteLocalCode = 6;  // AsyncRemoteLocalControl 0-6

// FatalError control codes; the sender closes both channels afterwards.
enum class FatalCode : std::uint8_t {
    Unidentified = 0,
    PoorlyFormedHeader = 1,
    ChannelsNotEstablished = 2,
    InvalidInitialization = 3,
    TooManyClients = 4,
    SecureConnectionFailed = 5,
};

// Error control codes; both sides carry on.
enum class ErrorCode : std::uint8_t {
    Unidentified = 0,
    UnrecognizedMessageType = 1,
    UnrecognizedControlCode = 2,
    UnrecognizedVendorMessage = 3,
    MessageTooLarge = 4,
    AuthenticationFailed = 5,
};

// What a code means, for messages to people ("poorly formed message header",
// "device-defined error 130").
std::string FatalCodeText(std::uint8_t code);
std::string ErrorCodeText(std::uint8_t code);

struct Header {
    std::uint8_t type = 0;
    std::uint8_t control = 0;
    std::uint32_t parameter = 0;
    std::uint64_t payloadLength = 0;

    MessageType Type() const { return static_cast<MessageType>(type); }
    bool Is(MessageType t) const { return type == static_cast<std::uint8_t>(t); }
};

constexpr Header MakeHeader(MessageType type, std::uint8_t control = 0, std::uint32_t parameter = 0,
                            std::uint64_t payloadLength = 0) {
    return Header{static_cast<std::uint8_t>(type), control, parameter, payloadLength};
}

using HeaderBytes = std::array<std::byte, kHeaderSize>;

// The 16 bytes of `header`.
HeaderBytes EncodeHeader(const Header& header);

// A whole message: header (with the payload length filled in) and payload.
std::string EncodeMessage(MessageType type, std::uint8_t control, std::uint32_t parameter,
                          std::string_view payload = {});

// Payload lengths beyond this are never accepted, whatever was negotiated: no peer sends
// a single 4 GiB message, and skipping one would hold the connection for minutes.
inline constexpr std::uint64_t kAbsurdPayload = std::uint64_t{1} << 32;

enum class HeaderCheck {
    Ok,
    BadPrologue,  // not "HS": the stream is out of step (fatal, code 1)
    Absurd,       // payload length at or above kAbsurdPayload (fatal, code 1)
    TooLarge,     // payload beyond the receiver's limit (non-fatal Error, code 4); the
                  // payload must be skipped to stay in step
};

// Decodes the header in the first kHeaderSize bytes of `bytes` and checks it against the
// receiver's payload limit. `out` is filled for Ok and TooLarge.
HeaderCheck DecodeHeader(std::span<const std::byte, kHeaderSize> bytes, std::uint64_t maxPayload,
                         Header& out);

// What is wrong with a header, for messages to people.
std::string HeaderCheckText(HeaderCheck check, const Header& header, std::uint64_t maxPayload);

// Initialize: the client's highest version and vendor id in the parameter.
constexpr std::uint32_t InitializeParameter(std::uint16_t version, std::uint16_t vendorId) {
    return (std::uint32_t{version} << 16) | vendorId;
}
// InitializeResponse: the negotiated version and the session id.
constexpr std::uint32_t InitializeResponseParameter(std::uint16_t version,
                                                    std::uint16_t sessionId) {
    return (std::uint32_t{version} << 16) | sessionId;
}
constexpr std::uint16_t HighHalf(std::uint32_t parameter) {
    return static_cast<std::uint16_t>(parameter >> 16);
}
constexpr std::uint16_t LowHalf(std::uint32_t parameter) {
    return static_cast<std::uint16_t>(parameter & 0xFFFFu);
}
// The version both sides speak: the lower of the two.
constexpr std::uint16_t NegotiateVersion(std::uint16_t client, std::uint16_t server) {
    return client < server ? client : server;
}
// "1.1".
std::string VersionText(std::uint16_t version);
// A vendor id from two ASCII characters ("NV" -> 0x4E56).
constexpr std::uint16_t VendorId(char first, char second) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(first) << 8) |
                                      static_cast<unsigned char>(second));
}

// AsyncMaximumMessageSize and its response carry one big-endian u64.
std::string EncodeSize(std::uint64_t size);
// nullopt unless `payload` is exactly 8 bytes.
std::optional<std::uint64_t> DecodeSize(std::string_view payload);

// The largest payload to put in one message for a peer that announced `maximumMessage`:
// the header is subtracted, since implementations differ on whether it counts.
constexpr std::uint64_t PayloadLimitFor(std::uint64_t maximumMessage) {
    return maximumMessage > kHeaderSize ? maximumMessage - kHeaderSize : 1;
}

}  // namespace norvanesa::hislip
