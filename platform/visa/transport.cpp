/*
 * Supplies the default behaviour for the optional Transport operations. Each refuses with a status
 * describing what the interface lacks, except for requests that ask for nothing beyond what any
 * transport has.
 */
#include "platform/visa/transport.h"

#include <string>

namespace norvanesa::visa {

Status Transport::AssertTrigger(const Deadline&) {
    return Status(kErrorUnsupportedOperation,
                  "This session's interface cannot send a trigger to the instrument.");
}

Status Transport::ControlRemote(RemoteMode, const Deadline&) {
    return Status(kErrorUnsupportedOperation,
                  "This session's interface has no remote/local control.");
}

Status Transport::EnableServiceRequests(ServiceRequestSink* sink) {
    // Null means stop delivery, and since the default never started any, there is nothing to undo.
    if (sink == nullptr) {
        return {};
    }
    return Status(kErrorUnsupportedOperation,
                  "This session's interface does not deliver service requests.");
}

Status Transport::SetIoProtocol(IoProtocol protocol) {
    // Normal is accepted, so a session can always select it without first checking the transport.
    if (protocol == IoProtocol::Normal) {
        return {};
    }
    return Status(kErrorUnsupportedAttributeState,
                  "I/O protocol " + std::to_string(static_cast<int>(protocol)) +
                      " is not available on this session's interface.");
}

}  // namespace norvanesa::visa
