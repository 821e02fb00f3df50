// Errors of the configuration store: the configuration server's published result codes and
// the exception that carries one of them, with a text a person can act on.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/com/hresult.h"

namespace norvanesa::iviconfig {

// The configuration server's result codes. They have the severity bit set, so FAILED() holds.
inline constexpr HRESULT kErrDeserializeFailed = static_cast<HRESULT>(0xBFFA1200u);
inline constexpr HRESULT kErrAlreadyDeserialized = static_cast<HRESULT>(0xBFFA1201u);
inline constexpr HRESULT kErrSerializeFailed = static_cast<HRESULT>(0xBFFA1202u);
inline constexpr HRESULT kErrSessionNotFound = static_cast<HRESULT>(0xBFFA1203u);
inline constexpr HRESULT kErrNotInGlobal = static_cast<HRESULT>(0xBFFA1204u);
inline constexpr HRESULT kErrAlreadyExist = static_cast<HRESULT>(0xBFFA1205u);
inline constexpr HRESULT kErrMasterNotFound = static_cast<HRESULT>(0xBFFA1206u);
inline constexpr HRESULT kErrNotExist = static_cast<HRESULT>(0xBFFA1207u);
inline constexpr HRESULT kErrInvalidDataComponent = static_cast<HRESULT>(0xBFFA1208u);
inline constexpr HRESULT kErrLocalReferenceExist = static_cast<HRESULT>(0xBFFA1209u);
inline constexpr HRESULT kErrInvalidHandle = static_cast<HRESULT>(0xBFFA1220u);
inline constexpr HRESULT kErrInvalidPropertyId = static_cast<HRESULT>(0xBFFA1221u);
inline constexpr HRESULT kErrNotSupported = static_cast<HRESULT>(0xBFFA1222u);
inline constexpr HRESULT kErrMasterRegistryConflict = static_cast<HRESULT>(0xBFFA1223u);
inline constexpr HRESULT kErrDataDirRegistryConflict = static_cast<HRESULT>(0xBFFA1224u);

// A failed store operation: the result code to hand to clients and a complete sentence
// describing what failed and where (file, line, entry names).
class StoreError : public std::runtime_error {
public:
    StoreError(HRESULT code, const std::string& message)
        : std::runtime_error(message), code_(code) {}

    HRESULT Code() const noexcept { return code_; }

private:
    HRESULT code_;
};

}  // namespace norvanesa::iviconfig
