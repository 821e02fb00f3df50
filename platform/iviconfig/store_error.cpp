/*
 * Maps each of the configuration server's result codes to its symbolic name, giving null for any
 * other code.
 */
#include "platform/iviconfig/store_error.h"

namespace norvanesa::iviconfig {

const char* StoreErrorName(HRESULT code) noexcept {
    // Casting to unsigned lets the cases use the same hex literals as the header's constants,
    // without sign conversion for codes whose top bit is set.
    switch (static_cast<std::uint32_t>(code)) {
        case 0xBFFA1200u:
            return "DESERIALIZE_FAILED";
        case 0xBFFA1201u:
            return "ALREADY_DESERIALIZED";
        case 0xBFFA1202u:
            return "SERIALIZE_FAILED";
        case 0xBFFA1203u:
            return "SESSION_NOT_FOUND";
        case 0xBFFA1204u:
            return "NOT_IN_GLOBAL";
        case 0xBFFA1205u:
            return "ALREADY_EXIST";
        case 0xBFFA1206u:
            return "MASTER_NOT_FOUND";
        case 0xBFFA1207u:
            return "NOT_EXIST";
        case 0xBFFA1208u:
            return "INVALID_DATA_COMPONENT";
        case 0xBFFA1209u:
            return "LOCAL_REFERENCE_EXIST";
        case 0xBFFA1220u:
            return "INVALID_HANDLE";
        case 0xBFFA1221u:
            return "INVALID_PROPERTY_ID";
        case 0xBFFA1222u:
            return "NOT_SUPPORTED";
        case 0xBFFA1223u:
            return "MASTER_REGISTRY_CONFLICT";
        case 0xBFFA1224u:
            return "DATA_DIR_REGISTRY_CONFLICT";
        // Codes not in this table, including S_OK and system errors, have no name here, so callers
        // get null and must check for it.
        default:
            return nullptr;
    }
}

}  // namespace norvanesa::iviconfig
