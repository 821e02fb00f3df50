/*
 * Supplies the two helpers behind ServerCall: the process-wide lock and the step that turns a
 * failure's code and text into error information. The static_asserts tie each store error constant
 * to the code the type library publishes, so any mismatch stops the build instead of reaching
 * clients as a wrong code.
 */
#include "platform/iviconfig/server/server_call.h"

#include "idl/IviConfigServer.h"
#include "platform/com/error_report.h"
#include "platform/com/text.h"

namespace norvanesa::iviconfig::server {

// The store's error codes are the ones the type library publishes.
static_assert(kErrDeserializeFailed == E_IVICONFIG_DESERIALIZE_FAILED);
static_assert(kErrAlreadyDeserialized == E_IVICONFIG_ALREADY_DESERIALIZED);
static_assert(kErrSerializeFailed == E_IVICONFIG_SERIALIZE_FAILED);
static_assert(kErrSessionNotFound == E_IVICONFIG_SESSION_NOT_FOUND);
static_assert(kErrNotInGlobal == E_IVICONFIG_NOT_IN_GLOBAL);
static_assert(kErrAlreadyExist == E_IVICONFIG_ALREADY_EXIST);
static_assert(kErrMasterNotFound == E_IVICONFIG_MASTER_NOT_FOUND);
static_assert(kErrNotExist == E_IVICONFIG_NOT_EXIST);
static_assert(kErrInvalidDataComponent == E_IVICONFIG_INVALID_DATA_COMPONENT);
static_assert(kErrLocalReferenceExist == E_IVICONFIG_LOCAL_REFERENCE_EXIST);
static_assert(kErrInvalidHandle == E_IVICONFIG_INVALID_HANDLE);
static_assert(kErrInvalidPropertyId == E_IVICONFIG_INVALID_PROPERTY_ID);
static_assert(kErrNotSupported == E_IVICONFIG_NOT_SUPPORTED);
static_assert(kErrMasterRegistryConflict == E_IVICONFIG_MASTER_REGISTRY_CONFLICT);
static_assert(kErrDataDirRegistryConflict == E_IVICONFIG_DATA_DIR_REGISTRY_CONFLICT);

// A function-local static is built once, on first use, and that first use may come from any
// thread. Being recursive, the lock can be taken again by a thread that already holds it, so a
// server method that reaches another one on the same thread does not deadlock.
std::recursive_mutex& ServerMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Converts the UTF-8 text to wide characters and returns what SetErrorDescription returns for hr.
HRESULT ReportFailure(HRESULT hr, std::wstring_view source, REFIID iid, std::string_view text) {
    return com::SetErrorDescription(hr, source, com::Utf8ToWide(text), iid);
}

}  // namespace norvanesa::iviconfig::server
