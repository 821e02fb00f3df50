/*
 * Maps VISA attribute identifiers onto the session's getters and setters, and onto the event queue
 * limit, for IVisaSession's GetAttribute and SetAttribute. Reading picks a VARIANT type for each
 * attribute and fills it in. Writing first picks the target type, converts the incoming VARIANT
 * with VariantChangeType, then range-checks the value and calls the matching setter. Failures are
 * reported with IVisaSession as the interface.
 */
#include "platform/visa/session_attributes.h"

#include <cstdio>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/text.h"
#include "platform/visa/com_error.h"

namespace norvanesa::visa {

namespace {

// VISA attribute identifiers.
constexpr std::uint32_t kAttrResourceClass = 0xBFFF0001;    // VI_ATTR_RSRC_CLASS
constexpr std::uint32_t kAttrResourceName = 0xBFFF0002;     // VI_ATTR_RSRC_NAME
constexpr std::uint32_t kAttrMaxQueueLength = 0x3FFF0005;   // VI_ATTR_MAX_QUEUE_LENGTH
constexpr std::uint32_t kAttrSendEndEnabled = 0x3FFF0016;   // VI_ATTR_SEND_END_EN
constexpr std::uint32_t kAttrTermChar = 0x3FFF0018;         // VI_ATTR_TERMCHAR
constexpr std::uint32_t kAttrTimeout = 0x3FFF001A;          // VI_ATTR_TMO_VALUE
constexpr std::uint32_t kAttrIoProtocol = 0x3FFF001C;       // VI_ATTR_IO_PROT
constexpr std::uint32_t kAttrTermCharEnabled = 0x3FFF0038;  // VI_ATTR_TERMCHAR_EN
constexpr std::uint32_t kAttrInterfaceType = 0x3FFF0171;    // VI_ATTR_INTF_TYPE
constexpr std::uint32_t kAttrInterfaceNumber = 0x3FFF0176;  // VI_ATTR_INTF_NUM

// Shared reply for any identifier not in the tables, with the identifier in hex; the 96-byte
// buffer holds the whole message.
HRESULT Unknown(std::uint32_t attribute) {
    char text[96];
    std::snprintf(text, sizeof text, "The session has no attribute 0x%08X.",
                  static_cast<unsigned>(attribute));
    return ReportFailure(kErrorUnsupportedAttribute, text, IVisaSession::iid);
}

// Turns a session Status into an HRESULT with error information for IVisaSession.
HRESULT Fail(const Status& status) {
    return ReportFailure(status, IVisaSession::iid);
}

}  // namespace

HRESULT ReadSessionAttribute(MessageSession& session, ServiceRequestEvents& events,
                             std::uint32_t attribute, VARIANT* out) {
    if (out == nullptr) {
        return ReportFailure(E_POINTER, "GetAttribute: the output pointer is null.",
                             IVisaSession::iid);
    }
    // The VARIANT is initialised before the switch, so an unknown identifier returns with an empty
    // VARIANT and no leftover content.
    VariantInit(out);
    // Taken once by reference; the interface type, the board number and both name strings come
    // from it.
    const ResourceName& name = session.Name();
    switch (attribute) {
        case kAttrTimeout:
            out->vt = VT_I4;
            out->lVal = session.Timeout();
            return S_OK;
        case kAttrTermChar:
            out->vt = VT_UI1;
            out->bVal = session.TermChar();
            return S_OK;
        case kAttrTermCharEnabled:
            out->vt = VT_BOOL;
            out->boolVal = session.TermCharEnabled() ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        case kAttrSendEndEnabled:
            out->vt = VT_BOOL;
            out->boolVal = session.SendEndEnabled() ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        case kAttrIoProtocol:
            // Protocol, interface type and interface number are returned as 16-bit VT_I2, narrowed
            // with a plain cast.
            out->vt = VT_I2;
            out->iVal = static_cast<SHORT>(session.Protocol());
            return S_OK;
        case kAttrInterfaceType:
            out->vt = VT_I2;
            out->iVal = static_cast<SHORT>(name.HardwareInterfaceType());
            return S_OK;
        case kAttrInterfaceNumber:
            out->vt = VT_I2;
            out->iVal = static_cast<SHORT>(name.board);
            return S_OK;
        case kAttrMaxQueueLength:
            out->vt = VT_I4;
            // The limit is read through the event manager, which keeps it under its own lock
            // rather than in the session.
            out->lVal = static_cast<LONG>(events.MaxQueue());
            return S_OK;
        case kAttrResourceName:
        // Both string attributes share one path: the UTF-8 text is converted to UTF-16 and copied
        // into a new BSTR, which passes to the caller inside the VARIANT.
        case kAttrResourceClass: {
            std::wstring text = com::Utf8ToWide(
                attribute == kAttrResourceName ? name.Canonical() : name.SessionType());
            out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (out->bstrVal == nullptr) {
                return ReportFailure(E_OUTOFMEMORY, "GetAttribute: out of memory.",
                                     IVisaSession::iid);
            }
            // vt is set only after the allocation succeeds, so on failure the VARIANT stays
            // VT_EMPTY and holds nothing to free.
            out->vt = VT_BSTR;
            return S_OK;
        }
        default:
            return Unknown(attribute);
    }
}

HRESULT WriteSessionAttribute(MessageSession& session, ServiceRequestEvents& events,
                              std::uint32_t attribute, const VARIANT& value) {
    // This first switch only chooses the type to convert to, and it rejects read-only and unknown
    // identifiers before any conversion is tried.
    VARTYPE type = VT_EMPTY;
    switch (attribute) {
        case kAttrTimeout:
        case kAttrIoProtocol:
        case kAttrMaxQueueLength:
            // Protocol and queue length arrive as VT_I4 and are range-checked after conversion.
            // Example: a VT_BSTR holding "3" converts to 3 and passes as protocol 3.
            type = VT_I4;
            break;
        case kAttrTermChar:
            type = VT_UI1;
            break;
        case kAttrTermCharEnabled:
        case kAttrSendEndEnabled:
            type = VT_BOOL;
            break;
        case kAttrResourceName:
        case kAttrResourceClass:
        case kAttrInterfaceType:
        case kAttrInterfaceNumber:
            return ReportFailure(kErrorAttributeReadOnly, "The attribute is read-only.",
                                 IVisaSession::iid);
        default:
            return Unknown(attribute);
    }
    // VariantChangeType with flags 0 converts into converted; a value that cannot convert or that
    // overflows the target fails here. Example: a VT_I4 of 300 cannot become VT_UI1 for the
    // termination character.
    com::Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, type))) {
        return ReportFailure(kErrorUnsupportedAttributeState,
                             "The value given does not fit the attribute's type.",
                             IVisaSession::iid);
    }
    switch (attribute) {
        case kAttrTimeout: {
            Status status = session.SetTimeout(converted.lVal);
            return status.ok() ? S_OK : Fail(status);
        }
        case kAttrIoProtocol: {
            // Only protocols 1 to 5 pass to the cast to IoProtocol.
            if (converted.lVal < 1 || converted.lVal > 5) {
                return ReportFailure(kErrorUnsupportedAttributeState,
                                     "I/O protocol " + std::to_string(converted.lVal) +
                                         " is not one of the protocols 1 to 5.",
                                     IVisaSession::iid);
            }
            Status status = session.SetProtocol(static_cast<IoProtocol>(converted.lVal));
            return status.ok() ? S_OK : Fail(status);
        }
        case kAttrMaxQueueLength:
            // SetMaxQueue refuses lengths below 1 with its own error, reported against
            // IEventManager.
            return events.SetMaxQueue(converted.lVal);
        case kAttrTermChar:
            session.SetTermChar(converted.bVal);
            return S_OK;
        case kAttrTermCharEnabled:
            // Any nonzero boolean counts as true, not only VARIANT_TRUE.
            session.SetTermCharEnabled(converted.boolVal != VARIANT_FALSE);
            return S_OK;
        case kAttrSendEndEnabled:
            session.SetSendEndEnabled(converted.boolVal != VARIANT_FALSE);
            return S_OK;
    }
    // Reached only if the first switch accepts an identifier that this switch does not handle; it
    // keeps every path returning a value.
    return Unknown(attribute);
}

}  // namespace norvanesa::visa
