// The VISA attributes a session answers through IVisaSession.GetAttribute and
// SetAttribute, by their VISA identifiers (VI_ATTR_*): timeout, termination character and
// its enable, send END, I/O protocol, event queue length (read and write); resource name
// and class, interface type and number (read only). Other identifiers answer
// kErrorUnsupportedAttribute.
#pragma once

#include <cstdint>

#include "platform/com/variant.h"
#include "platform/visa/message_session.h"
#include "platform/visa/service_request_events.h"

namespace norvanesa::visa {

// Writes the attribute's value into `out` (VariantInit first). Failures carry error
// information (interface IVisaSession).
HRESULT ReadSessionAttribute(MessageSession& session, ServiceRequestEvents& events,
                             std::uint32_t attribute, VARIANT* out);

// Sets the attribute from `value`, converted to the attribute's type.
// kErrorAttributeReadOnly for read-only attributes, kErrorUnsupportedAttributeState for a
// value that does not convert or is out of range.
HRESULT WriteSessionAttribute(MessageSession& session, ServiceRequestEvents& events,
                              std::uint32_t attribute, const VARIANT& value);

}  // namespace norvanesa::visa
