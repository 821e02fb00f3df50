/*
 * Implements IEvent for one event type fixed at construction. The type is reported by get_Type
 * and, as the only readable attribute, by GetAttribute. Every write is refused as read-only, the
 * custom type number reads as zero, and Close has nothing to release.
 */
#include "platform/visa/event_object.h"

#include "platform/com/variant.h"
#include "platform/visa/com_error.h"

namespace norvanesa::visa {

namespace {
// VISA attribute identifier of an event's type (VI_ATTR_EVENT_TYPE).
constexpr std::uint32_t kAttributeEventType = 0x3FFF4010;
}  // namespace

HRESULT EventObject::get_Type(EventType* pVal) {
    if (pVal == nullptr) {
        return ReportFailure(E_POINTER, "IEvent.Type: the output pointer is null.", IEvent::iid);
    }
    *pVal = type_;
    return S_OK;
}

HRESULT EventObject::get_CustomEventTypeNumber(LONG* pVal) {
    if (pVal == nullptr) {
        return ReportFailure(E_POINTER, "IEvent.CustomEventTypeNumber: the output pointer is null.",
                             IEvent::iid);
    }
    *pVal = 0;
    return S_OK;
}

HRESULT EventObject::GetAttribute(LONG attribute, VARIANT* pAttrState) {
    if (pAttrState == nullptr) {
        return ReportFailure(E_POINTER, "IEvent.GetAttribute: the output pointer is null.",
                             IEvent::iid);
    }
    // The output is cleared before the attribute check, so a caller gets VT_EMPTY when the
    // attribute is refused.
    VariantInit(pAttrState);
    if (static_cast<std::uint32_t>(attribute) != kAttributeEventType) {
        return ReportFailure(kErrorUnsupportedAttribute,
                             "The event has no attribute " + std::to_string(attribute) +
                                 "; only its type (0x3FFF4010) can be read.",
                             IEvent::iid);
    }
    pAttrState->vt = VT_I4;
    pAttrState->lVal = type_;
    return S_OK;
}

// Both arguments are ignored; every attribute is refused.
HRESULT EventObject::SetAttribute(LONG, VARIANT) {
    return ReportFailure(kErrorAttributeReadOnly, "The attributes of an event are read-only.",
                         IEvent::iid);
}

HRESULT EventObject::Close() {
    return S_OK;
}

}  // namespace norvanesa::visa
