// Result of an I/O library operation: a VISA-COM status code and a description a person
// can act on. The codes are the published VISA-COM HRESULTs (facility ITF, the VISA
// status number in the low 16 bits); the description is UTF-8 text.
#pragma once

#include <string>
#include <utility>

#include "platform/com/hresult.h"

namespace norvanesa::visa {

// Published VISA-COM status codes used by this library. E_VISA_x = 0x80040000 | (x & 0xFFFF).
inline constexpr HRESULT kErrorSystem = static_cast<HRESULT>(0x80040000u);
inline constexpr HRESULT kErrorInvalidObject = static_cast<HRESULT>(0x8004000Eu);
inline constexpr HRESULT kErrorResourceLocked = static_cast<HRESULT>(0x8004000Fu);
inline constexpr HRESULT kErrorResourceNotFound = static_cast<HRESULT>(0x80040011u);
inline constexpr HRESULT kErrorInvalidResourceName = static_cast<HRESULT>(0x80040012u);
inline constexpr HRESULT kErrorInvalidAccessMode = static_cast<HRESULT>(0x80040013u);
inline constexpr HRESULT kErrorTimeout = static_cast<HRESULT>(0x80040015u);
inline constexpr HRESULT kErrorUnsupportedAttribute = static_cast<HRESULT>(0x8004001Du);
inline constexpr HRESULT kErrorUnsupportedAttributeState = static_cast<HRESULT>(0x8004001Eu);
inline constexpr HRESULT kErrorAttributeReadOnly = static_cast<HRESULT>(0x8004001Fu);
inline constexpr HRESULT kErrorInvalidLockType = static_cast<HRESULT>(0x80040020u);
inline constexpr HRESULT kErrorInvalidAccessKey = static_cast<HRESULT>(0x80040021u);
inline constexpr HRESULT kErrorInvalidEvent = static_cast<HRESULT>(0x80040026u);
inline constexpr HRESULT kErrorInvalidMechanism = static_cast<HRESULT>(0x80040027u);
inline constexpr HRESULT kErrorHandlerNotInstalled = static_cast<HRESULT>(0x80040028u);
inline constexpr HRESULT kErrorInvalidHandler = static_cast<HRESULT>(0x80040029u);
inline constexpr HRESULT kErrorNotEnabled = static_cast<HRESULT>(0x8004002Fu);
inline constexpr HRESULT kErrorAbort = static_cast<HRESULT>(0x80040030u);
inline constexpr HRESULT kErrorAllocation = static_cast<HRESULT>(0x8004003Cu);
inline constexpr HRESULT kErrorIo = static_cast<HRESULT>(0x8004003Eu);
inline constexpr HRESULT kErrorInvalidFormat = static_cast<HRESULT>(0x8004003Fu);
inline constexpr HRESULT kErrorUnsupportedFormat = static_cast<HRESULT>(0x80040041u);
inline constexpr HRESULT kErrorUnsupportedOperation = static_cast<HRESULT>(0x80040067u);
inline constexpr HRESULT kErrorInvalidParameter = static_cast<HRESULT>(0x80040078u);
inline constexpr HRESULT kErrorInvalidProtocol = static_cast<HRESULT>(0x80040079u);
inline constexpr HRESULT kErrorInvalidSize = static_cast<HRESULT>(0x8004007Bu);
inline constexpr HRESULT kErrorInvalidMode = static_cast<HRESULT>(0x80040091u);
inline constexpr HRESULT kErrorSessionNotLocked = static_cast<HRESULT>(0x8004009Cu);
inline constexpr HRESULT kErrorFileAccess = static_cast<HRESULT>(0x800400A1u);
inline constexpr HRESULT kErrorFileIo = static_cast<HRESULT>(0x800400A2u);
inline constexpr HRESULT kErrorUnsupportedMechanism = static_cast<HRESULT>(0x800400A4u);
inline constexpr HRESULT kErrorConnectionLost = static_cast<HRESULT>(0x800400A6u);

// Success codes that qualify a completed operation.
inline constexpr HRESULT kSuccessEventEnabled = static_cast<HRESULT>(0x00040002u);
inline constexpr HRESULT kSuccessEventDisabled = static_cast<HRESULT>(0x00040003u);
inline constexpr HRESULT kSuccessQueueEmpty = static_cast<HRESULT>(0x00040004u);
inline constexpr HRESULT kSuccessTermChar = static_cast<HRESULT>(0x00040005u);
inline constexpr HRESULT kSuccessMaxCount = static_cast<HRESULT>(0x00040006u);

// The outcome of an operation. A default-constructed Status is success; a failing Status
// carries its code and a description. Cheap to return on the success path (no allocation).
class [[nodiscard]] Status {
public:
    Status() noexcept = default;
    Status(HRESULT code, std::string description)
        : code_(code), description_(std::move(description)) {}

    static Status Ok() noexcept { return {}; }

    bool ok() const noexcept { return SUCCEEDED(code_); }
    HRESULT code() const noexcept { return code_; }
    const std::string& description() const noexcept { return description_; }

    // The same status with `context` put in front of the description ("context: text").
    Status WithContext(const std::string& context) const;

private:
    HRESULT code_ = S_OK;
    std::string description_;
};

}  // namespace norvanesa::visa
