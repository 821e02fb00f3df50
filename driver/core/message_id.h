// The identifiers of the driver's messages. Every failure the driver reports to a client is
// one of these, formatted from the message table (module/message_table.h) and mapped to its
// result code (module/result_code_table.h) by ReportError.
#pragma once

#include <cstdint>

namespace norvanesa::driver {

// Each value is the message's number in both the message table and the result-code table. Changing
// a value changes which text and which result code a report gets.
enum class MessageId : std::uint32_t {
    Success = 0x01,
    CannotRecover = 0x02,
    InstrumentStatus = 0x03,
    CannotOpenFile = 0x04,
    ReadingFile = 0x05,
    WritingFile = 0x06,
    InvalidPathname = 0x07,
    InvalidValue = 0x08,
    MethodNotSupported = 0x09,
    PropertyNotSupported = 0x0A,
    // No identifier here takes 0x0B, so that table number cannot be reported through MessageId.
    EnumMethodNotSupported = 0x0C,
    EnumPropertyNotSupported = 0x0D,
    NotInitialized = 0x0E,
    UnknownChannelName = 0x0F,
    TooManyOpenFiles = 0x10,
    ChannelNameRequired = 0x11,
    MissingOptionName = 0x12,
    MissingOptionValue = 0x13,
    BadOptionName = 0x14,
    BadOptionValue = 0x15,
    OutOfMemory = 0x16,
    OperationPending = 0x17,
    NullPointer = 0x18,
    UnexpectedResponse = 0x19,
    FileNotFound = 0x1A,
    InvalidFileFormat = 0x1B,
    StatusNotAvailable = 0x1C,
    IdQueryFailed = 0x1D,
    ResetFailed = 0x1E,
    ResourceUnknown = 0x1F,
    AlreadyInitialized = 0x20,
    CannotChangeSimulationState = 0x21,
    InvalidNumberOfLevelsInSelector = 0x22,
    InvalidRangeInSelector = 0x23,
    UnknownNameInSelector = 0x24,
    BadlyFormedSelector = 0x25,
    UnknownPhysicalIdentifier = 0x26,
    IdQueryNotSupported = 0x27,
    ResetNotSupported = 0x28,
    SelfTestNotSupported = 0x29,
    ErrorQueryNotSupported = 0x2A,
    RevisionQueryNotSupported = 0x2B,
    Uncalibrated = 0x2C,
    OverRange = 0x2D,
    TriggerNotSoftware = 0x2E,
    MarkerNotEnabled = 0x2F,
    NotDeltaMarker = 0x30,
    MaxTimeExceeded = 0x31,
    MethodMaxTimeExceeded = 0x32,
    SaApplicationRequired = 0x33,
    ApplicationNotActive = 0x34,
    ApplicationNotInstalled = 0x35,
    // The numbering skips 0x36 as well.
    IoError = 0x37,
    IoTimeout = 0x38,
    ModelNotSupported = 0x39,
    SimulationNotSupported = 0x3A,
};

// Gives the raw number that ReportMessage looks up. It is also printed in decimal in the
// internal-error text: NullPointer, 0x18, appears as "Resource ID = 24".
constexpr std::uint32_t ToNumber(MessageId id) noexcept {
    return static_cast<std::uint32_t>(id);
}

}  // namespace norvanesa::driver
