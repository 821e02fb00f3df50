// EventObject: the IEvent handed to event handlers and returned by WaitOnEvent.
#pragma once

#include "idl/VisaComLib.h"
#include "platform/com/com_object.h"

namespace norvanesa::visa {

class EventObject final : public com::ComObject<EventObject, IEvent> {
public:
    explicit EventObject(EventType type) : type_(type) {}

    HRESULT get_Type(EventType* pVal) override;
    HRESULT get_CustomEventTypeNumber(LONG* pVal) override;
    HRESULT GetAttribute(LONG attribute, VARIANT* pAttrState) override;
    HRESULT SetAttribute(LONG attribute, VARIANT attrState) override;
    HRESULT Close() override;

private:
    const EventType type_;
};

}  // namespace norvanesa::visa
