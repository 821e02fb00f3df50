#include "platform/visa/session_object.h"

#include <chrono>
#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/text.h"
#include "platform/com/variant.h"
#include "platform/visa/com_error.h"
#include "platform/visa/event_object.h"

namespace norvanesa::visa {

namespace {

// Reported versions: this implementation 1.0, VISA specification 5.8.
constexpr LONG kComponentVersion = 0x00100000;
constexpr LONG kSpecVersion = 0x00500800;
constexpr SHORT kManufacturerId = 0x3FFF;
constexpr const wchar_t* kManufacturerName = L"norvanesa";
constexpr const wchar_t* kSessionProgId = L"VISA.Session";

// VISA attribute identifiers answered by GetAttribute/SetAttribute.
constexpr std::uint32_t kAttrResourceClass = 0xBFFF0001;  // VI_ATTR_RSRC_CLASS
constexpr std::uint32_t kAttrResourceName = 0xBFFF0002;   // VI_ATTR_RSRC_NAME
constexpr std::uint32_t kAttrMaxQueueLength = 0x3FFF0005;
constexpr std::uint32_t kAttrSendEndEnabled = 0x3FFF0016;
constexpr std::uint32_t kAttrTermChar = 0x3FFF0018;
constexpr std::uint32_t kAttrTimeout = 0x3FFF001A;
constexpr std::uint32_t kAttrIoProtocol = 0x3FFF001C;
constexpr std::uint32_t kAttrTermCharEnabled = 0x3FFF0038;
constexpr std::uint32_t kAttrInterfaceType = 0x3FFF0171;
constexpr std::uint32_t kAttrInterfaceNumber = 0x3FFF0176;

HRESULT NullPointer(const char* member, REFIID iid) {
    return ReportFailure(E_POINTER, std::string(member) + ": the output pointer is null.", iid);
}

HRESULT PutBstr(BSTR* out, std::wstring_view text, const char* member, REFIID iid) {
    if (out == nullptr) {
        return NullPointer(member, iid);
    }
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (*out == nullptr) {
        return ReportFailure(E_OUTOFMEMORY, std::string(member) + ": out of memory.", iid);
    }
    return S_OK;
}

VARIANT_BOOL ToVariantBool(bool value) {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

bool IsServiceRequest(EventType type) {
    return type == EVENT_SERVICE_REQ;
}

Status UnsupportedEvent(EventType type) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Event type 0x%08X is not supported; sessions deliver service requests "
                  "(EVENT_SERVICE_REQ, 0x3FFF200B).",
                  static_cast<unsigned>(type));
    return Status(kErrorInvalidEvent, text);
}

}  // namespace

bool EventsKeepModuleLoaded() {
    return EventPump::RunningThreads() > 0;
}

SessionObject::SessionObject(std::unique_ptr<MessageSession> session, std::wstring optionString)
    : session_(std::move(session)), optionString_(std::move(optionString)) {}

SessionObject::~SessionObject() {
    alive_->store(false);
    StopEvents();
}

void SessionObject::StopEvents() {
    // The transport stops calling the sink first, then the pump ends: joined from any other
    // thread, left to finish by itself when this runs inside a delivery.
    (void)session_->EnableServiceRequests(nullptr);
    std::unique_ptr<EventPump> pump;
    {
        std::lock_guard lock(events_);
        sinkRegistered_ = false;
        handlerEnabled_ = false;
        queueEnabled_ = false;
        queueLength_ = 0;
        pump = std::move(pump_);
    }
    queued_.notify_all();
    pump.reset();
}

HRESULT SessionObject::Fail(const Status& status, REFIID iid) {
    return ReportFailure(status, iid);
}

HRESULT SessionObject::QueryOtherInterface(REFIID riid, void** ppv) {
    if (riid == IGpib::iid && session_->Capabilities().remoteControl) {
        *ppv = static_cast<IGpib*>(this);
        AddRef();
        return S_OK;
    }
    if (riid == kSessionObjectIid) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT SessionObject::InterfaceSupportsErrorInfo(REFIID riid) {
    return (riid == IVisaSession::iid || riid == IBaseMessage::iid || riid == IMessage::iid ||
            riid == IEventManager::iid || riid == IGpib::iid)
               ? S_OK
               : S_FALSE;
}

// ---- IVisaSession ---------------------------------------------------------------------

HRESULT SessionObject::get_ComponentVersion(LONG* pVal) {
    if (pVal == nullptr) {
        return NullPointer("ComponentVersion", IVisaSession::iid);
    }
    *pVal = kComponentVersion;
    return S_OK;
}

HRESULT SessionObject::get_SpecVersion(LONG* pVal) {
    if (pVal == nullptr) {
        return NullPointer("SpecVersion", IVisaSession::iid);
    }
    *pVal = kSpecVersion;
    return S_OK;
}

HRESULT SessionObject::get_HardwareInterfaceName(BSTR* pVal) {
    return Guarded(IVisaSession::iid, [&] {
        return PutBstr(pVal, com::Utf8ToWide(session_->Name().InterfaceName()),
                       "HardwareInterfaceName", IVisaSession::iid);
    });
}

HRESULT SessionObject::get_HardwareInterfaceNumber(SHORT* pVal) {
    if (pVal == nullptr) {
        return NullPointer("HardwareInterfaceNumber", IVisaSession::iid);
    }
    *pVal = static_cast<SHORT>(session_->Name().board);
    return S_OK;
}

HRESULT SessionObject::get_HardwareInterfaceType(SHORT* pVal) {
    if (pVal == nullptr) {
        return NullPointer("HardwareInterfaceType", IVisaSession::iid);
    }
    *pVal = static_cast<SHORT>(session_->Name().HardwareInterfaceType());
    return S_OK;
}

HRESULT SessionObject::get_LockState(AccessMode* pVal) {
    if (pVal == nullptr) {
        return NullPointer("LockState", IVisaSession::iid);
    }
    *pVal = NO_LOCK;
    return S_OK;
}

HRESULT SessionObject::get_OptionString(BSTR* pVal) {
    return Guarded(IVisaSession::iid,
                   [&] { return PutBstr(pVal, optionString_, "OptionString", IVisaSession::iid); });
}

HRESULT SessionObject::get_ProgID(BSTR* pVal) {
    return PutBstr(pVal, kSessionProgId, "ProgID", IVisaSession::iid);
}

HRESULT SessionObject::get_ResourceName(BSTR* pVal) {
    return Guarded(IVisaSession::iid, [&] {
        return PutBstr(pVal, com::Utf8ToWide(session_->Name().Canonical()), "ResourceName",
                       IVisaSession::iid);
    });
}

HRESULT SessionObject::get_SessionType(BSTR* pVal) {
    return Guarded(IVisaSession::iid, [&] {
        return PutBstr(pVal, com::Utf8ToWide(session_->Name().SessionType()), "SessionType",
                       IVisaSession::iid);
    });
}

HRESULT SessionObject::get_SoftwareManufacturerID(SHORT* pVal) {
    if (pVal == nullptr) {
        return NullPointer("SoftwareManufacturerID", IVisaSession::iid);
    }
    *pVal = kManufacturerId;
    return S_OK;
}

HRESULT SessionObject::get_SoftwareManufacturerName(BSTR* pVal) {
    return PutBstr(pVal, kManufacturerName, "SoftwareManufacturerName", IVisaSession::iid);
}

HRESULT SessionObject::get_Timeout(LONG* pVal) {
    if (pVal == nullptr) {
        return NullPointer("Timeout", IVisaSession::iid);
    }
    *pVal = session_->Timeout();
    return S_OK;
}

HRESULT SessionObject::put_Timeout(LONG Val) {
    Status status = session_->SetTimeout(Val);
    return status.ok() ? S_OK : Fail(status, IVisaSession::iid);
}

HRESULT SessionObject::get_LastStatus(HRESULT* pVal) {
    if (pVal == nullptr) {
        return NullPointer("LastStatus", IVisaSession::iid);
    }
    *pVal = session_->LastStatus();
    return S_OK;
}

HRESULT SessionObject::GetAttribute(LONG attribute, VARIANT* pAttrState) {
    return Guarded(IVisaSession::iid, [&]() -> HRESULT {
        if (pAttrState == nullptr) {
            return NullPointer("GetAttribute", IVisaSession::iid);
        }
        VariantInit(pAttrState);
        const ResourceName& name = session_->Name();
        switch (static_cast<std::uint32_t>(attribute)) {
            case kAttrTimeout:
                pAttrState->vt = VT_I4;
                pAttrState->lVal = session_->Timeout();
                return S_OK;
            case kAttrTermChar:
                pAttrState->vt = VT_UI1;
                pAttrState->bVal = session_->TermChar();
                return S_OK;
            case kAttrTermCharEnabled:
                pAttrState->vt = VT_BOOL;
                pAttrState->boolVal = ToVariantBool(session_->TermCharEnabled());
                return S_OK;
            case kAttrSendEndEnabled:
                pAttrState->vt = VT_BOOL;
                pAttrState->boolVal = ToVariantBool(session_->SendEndEnabled());
                return S_OK;
            case kAttrIoProtocol:
                pAttrState->vt = VT_I2;
                pAttrState->iVal = static_cast<SHORT>(session_->Protocol());
                return S_OK;
            case kAttrInterfaceType:
                pAttrState->vt = VT_I2;
                pAttrState->iVal = static_cast<SHORT>(name.HardwareInterfaceType());
                return S_OK;
            case kAttrInterfaceNumber:
                pAttrState->vt = VT_I2;
                pAttrState->iVal = static_cast<SHORT>(name.board);
                return S_OK;
            case kAttrMaxQueueLength: {
                std::lock_guard lock(events_);
                pAttrState->vt = VT_I4;
                pAttrState->lVal = static_cast<LONG>(maxQueue_);
                return S_OK;
            }
            case kAttrResourceName:
            case kAttrResourceClass: {
                std::string text = static_cast<std::uint32_t>(attribute) == kAttrResourceName
                                       ? name.Canonical()
                                       : name.SessionType();
                std::wstring wide = com::Utf8ToWide(text);
                pAttrState->bstrVal =
                    SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
                if (pAttrState->bstrVal == nullptr) {
                    return ReportFailure(E_OUTOFMEMORY, "GetAttribute: out of memory.",
                                         IVisaSession::iid);
                }
                pAttrState->vt = VT_BSTR;
                return S_OK;
            }
            default: {
                char text[96];
                std::snprintf(text, sizeof text, "The session has no attribute 0x%08X.",
                              static_cast<unsigned>(attribute));
                return ReportFailure(kErrorUnsupportedAttribute, text, IVisaSession::iid);
            }
        }
    });
}

HRESULT SessionObject::SetAttribute(LONG attribute, VARIANT attrState) {
    return Guarded(IVisaSession::iid, [&]() -> HRESULT {
        auto as = [&](VARTYPE vt, com::Variant& out) {
            return VariantChangeType(&out, &attrState, 0, vt);
        };
        com::Variant value;
        const auto id = static_cast<std::uint32_t>(attribute);
        HRESULT hr = S_OK;
        switch (id) {
            case kAttrTimeout:
                if (SUCCEEDED(hr = as(VT_I4, value))) {
                    return put_Timeout(value.lVal);
                }
                break;
            case kAttrTermChar:
                if (SUCCEEDED(hr = as(VT_UI1, value))) {
                    return put_TerminationCharacter(value.bVal);
                }
                break;
            case kAttrTermCharEnabled:
                if (SUCCEEDED(hr = as(VT_BOOL, value))) {
                    return put_TerminationCharacterEnabled(value.boolVal);
                }
                break;
            case kAttrSendEndEnabled:
                if (SUCCEEDED(hr = as(VT_BOOL, value))) {
                    return put_SendEndEnabled(value.boolVal);
                }
                break;
            case kAttrIoProtocol:
                if (SUCCEEDED(hr = as(VT_I4, value))) {
                    return put_IOProtocol(static_cast<IOProtocol>(value.lVal));
                }
                break;
            case kAttrMaxQueueLength:
                if (SUCCEEDED(hr = as(VT_I4, value))) {
                    return put_MaximumQueueLength(value.lVal);
                }
                break;
            case kAttrResourceName:
            case kAttrResourceClass:
            case kAttrInterfaceType:
            case kAttrInterfaceNumber:
                return ReportFailure(kErrorAttributeReadOnly, "The attribute is read-only.",
                                     IVisaSession::iid);
            default: {
                char text[96];
                std::snprintf(text, sizeof text, "The session has no attribute 0x%08X.",
                              static_cast<unsigned>(attribute));
                return ReportFailure(kErrorUnsupportedAttribute, text, IVisaSession::iid);
            }
        }
        (void)hr;
        return ReportFailure(kErrorUnsupportedAttributeState,
                             "The value given does not fit the attribute's type.",
                             IVisaSession::iid);
    });
}

HRESULT SessionObject::LockRsrc(AccessMode, LONG, BSTR, BSTR* pAccessKey) {
    if (pAccessKey != nullptr) {
        *pAccessKey = nullptr;
    }
    return ReportFailure(kErrorUnsupportedOperation,
                         "Resource locks are not supported by this I/O library.",
                         IVisaSession::iid);
}

HRESULT SessionObject::UnlockRsrc() {
    return ReportFailure(kErrorSessionNotLocked, "The session holds no lock.", IVisaSession::iid);
}

HRESULT SessionObject::Init(BSTR, AccessMode, LONG, BSTR) {
    return ReportFailure(kErrorUnsupportedOperation,
                         "The session is already open; sessions are opened with "
                         "IResourceManager.Open.",
                         IVisaSession::iid);
}

HRESULT SessionObject::Close() {
    StopEvents();
    session_->Close();
    return S_OK;
}

// ---- IBaseMessage ---------------------------------------------------------------------

HRESULT SessionObject::get_IOProtocol(IOProtocol* pVal) {
    if (pVal == nullptr) {
        return NullPointer("IOProtocol", IBaseMessage::iid);
    }
    *pVal = static_cast<IOProtocol>(session_->Protocol());
    return S_OK;
}

HRESULT SessionObject::put_IOProtocol(IOProtocol Val) {
    return Guarded(IBaseMessage::iid, [&] {
        if (Val < PROT_NORMAL || Val > PROT_USBTMC_VENDOR) {
            return ReportFailure(
                kErrorUnsupportedAttributeState,
                "I/O protocol " + std::to_string(Val) + " is not one of the protocols 1 to 5.",
                IBaseMessage::iid);
        }
        Status status = session_->SetProtocol(static_cast<visa::IoProtocol>(Val));
        return status.ok() ? S_OK : Fail(status, IBaseMessage::iid);
    });
}

HRESULT SessionObject::get_SendEndEnabled(VARIANT_BOOL* pVal) {
    if (pVal == nullptr) {
        return NullPointer("SendEndEnabled", IBaseMessage::iid);
    }
    *pVal = ToVariantBool(session_->SendEndEnabled());
    return S_OK;
}

HRESULT SessionObject::put_SendEndEnabled(VARIANT_BOOL Val) {
    session_->SetSendEndEnabled(Val != VARIANT_FALSE);
    return S_OK;
}

HRESULT SessionObject::get_TerminationCharacter(BYTE* pVal) {
    if (pVal == nullptr) {
        return NullPointer("TerminationCharacter", IBaseMessage::iid);
    }
    *pVal = session_->TermChar();
    return S_OK;
}

HRESULT SessionObject::put_TerminationCharacter(BYTE Val) {
    session_->SetTermChar(Val);
    return S_OK;
}

HRESULT SessionObject::get_TerminationCharacterEnabled(VARIANT_BOOL* pVal) {
    if (pVal == nullptr) {
        return NullPointer("TerminationCharacterEnabled", IBaseMessage::iid);
    }
    *pVal = ToVariantBool(session_->TermCharEnabled());
    return S_OK;
}

HRESULT SessionObject::put_TerminationCharacterEnabled(VARIANT_BOOL Val) {
    session_->SetTermCharEnabled(Val != VARIANT_FALSE);
    return S_OK;
}

HRESULT SessionObject::AssertTrigger(TriggerProtocol protocol) {
    return Guarded(IBaseMessage::iid, [&] {
        if (protocol != TRIG_PROT_DEFAULT) {
            return ReportFailure(kErrorInvalidProtocol,
                                 "Only the default trigger protocol (0) is supported.",
                                 IBaseMessage::iid);
        }
        Status status = session_->AssertTrigger();
        return status.ok() ? S_OK : Fail(status, IBaseMessage::iid);
    });
}

HRESULT SessionObject::Clear() {
    return Guarded(IBaseMessage::iid, [&] {
        Status status = session_->Clear();
        return status.ok() ? S_OK : Fail(status, IBaseMessage::iid);
    });
}

HRESULT SessionObject::ReadSTB(SHORT* pStatusByte) {
    return Guarded(IBaseMessage::iid, [&] {
        if (pStatusByte == nullptr) {
            return NullPointer("ReadSTB", IBaseMessage::iid);
        }
        std::uint8_t stb = 0;
        Status status = session_->ReadStatusByte(stb);
        if (!status.ok()) {
            return Fail(status, IBaseMessage::iid);
        }
        *pStatusByte = stb;
        return S_OK;
    });
}

// ---- IMessage -------------------------------------------------------------------------

HRESULT SessionObject::Read(LONG count, SAFEARRAY** pBuffer) {
    return Guarded(IMessage::iid, [&] {
        if (pBuffer == nullptr) {
            return NullPointer("Read", IMessage::iid);
        }
        *pBuffer = nullptr;
        if (count < 0) {
            return ReportFailure(kErrorInvalidParameter,
                                 "Read: the count " + std::to_string(count) + " is negative.",
                                 IMessage::iid);
        }
        std::string bytes;
        ReadEnd reason;
        Status status = session_->Read(static_cast<std::size_t>(count), bytes, reason);
        if (!status.ok()) {
            return Fail(status, IMessage::iid);
        }
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        if (array == nullptr) {
            return ReportFailure(E_OUTOFMEMORY, "Read: out of memory.", IMessage::iid);
        }
        if (!bytes.empty()) {
            std::memcpy(array->pvData, bytes.data(), bytes.size());
        }
        *pBuffer = array;
        return S_OK;
    });
}

HRESULT SessionObject::ReadString(LONG count, BSTR* pBuffer) {
    return Guarded(IMessage::iid, [&] {
        if (pBuffer == nullptr) {
            return NullPointer("ReadString", IMessage::iid);
        }
        *pBuffer = nullptr;
        if (count < 0) {
            return ReportFailure(kErrorInvalidParameter,
                                 "ReadString: the count " + std::to_string(count) + " is negative.",
                                 IMessage::iid);
        }
        std::string bytes;
        ReadEnd reason;
        Status status = session_->Read(static_cast<std::size_t>(count), bytes, reason);
        if (!status.ok()) {
            return Fail(status, IMessage::iid);
        }
        std::wstring text = com::Utf8ToWide(bytes);
        return PutBstr(pBuffer, text, "ReadString", IMessage::iid);
    });
}

HRESULT SessionObject::Write(SAFEARRAY** buffer, LONG count, LONG* pRetCount) {
    return Guarded(IMessage::iid, [&] {
        if (pRetCount == nullptr) {
            return NullPointer("Write", IMessage::iid);
        }
        *pRetCount = 0;
        if (buffer == nullptr || *buffer == nullptr) {
            return ReportFailure(E_POINTER, "Write: the array is null.", IMessage::iid);
        }
        SAFEARRAY* array = *buffer;
        if (SafeArrayGetDim(array) != 1) {
            return ReportFailure(E_INVALIDARG, "Write: the array must have one dimension.",
                                 IMessage::iid);
        }
        std::uint64_t bytes =
            static_cast<std::uint64_t>(array->rgsabound[0].cElements) * array->cbElements;
        if (count < 0 || static_cast<std::uint64_t>(count) > bytes) {
            return ReportFailure(kErrorInvalidParameter,
                                 "Write: the count " + std::to_string(count) +
                                     " is outside the array's " + std::to_string(bytes) + " bytes.",
                                 IMessage::iid);
        }
        void* data = nullptr;
        HRESULT hr = SafeArrayAccessData(array, &data);
        if (FAILED(hr)) {
            return ReportFailure(hr, "Write: the array's data cannot be accessed.", IMessage::iid);
        }
        std::size_t written = 0;
        Status status = session_->Write(
            std::span(static_cast<const std::byte*>(data), static_cast<std::size_t>(count)),
            written);
        SafeArrayUnaccessData(array);
        if (!status.ok()) {
            return Fail(status, IMessage::iid);
        }
        *pRetCount = static_cast<LONG>(written);
        return S_OK;
    });
}

HRESULT SessionObject::WriteString(BSTR buffer, LONG* pRetCount) {
    return Guarded(IMessage::iid, [&] {
        if (pRetCount == nullptr) {
            return NullPointer("WriteString", IMessage::iid);
        }
        *pRetCount = 0;
        std::string bytes = com::WideToUtf8(std::wstring_view(buffer, SysStringLen(buffer)));
        std::size_t written = 0;
        Status status =
            session_->Write(std::as_bytes(std::span(bytes.data(), bytes.size())), written);
        if (!status.ok()) {
            return Fail(status, IMessage::iid);
        }
        *pRetCount = static_cast<LONG>(written);
        return S_OK;
    });
}

// ---- IEventManager --------------------------------------------------------------------

HRESULT SessionObject::get_MaximumQueueLength(LONG* pVal) {
    if (pVal == nullptr) {
        return NullPointer("MaximumQueueLength", IEventManager::iid);
    }
    std::lock_guard lock(events_);
    *pVal = static_cast<LONG>(maxQueue_);
    return S_OK;
}

HRESULT SessionObject::put_MaximumQueueLength(LONG Val) {
    if (Val < 1) {
        return ReportFailure(kErrorUnsupportedAttributeState,
                             "The maximum queue length must be at least 1.", IEventManager::iid);
    }
    std::lock_guard lock(events_);
    maxQueue_ = static_cast<std::size_t>(Val);
    if (pump_) {
        pump_->SetMaxQueue(maxQueue_);
    }
    return S_OK;
}

HRESULT SessionObject::UpdateSink(bool wanted, REFIID iid) {
    bool registered;
    {
        std::lock_guard lock(events_);
        registered = sinkRegistered_;
    }
    if (wanted == registered) {
        return S_OK;
    }
    Status status = session_->EnableServiceRequests(wanted ? this : nullptr);
    if (!status.ok()) {
        return Fail(status, iid);
    }
    std::lock_guard lock(events_);
    sinkRegistered_ = wanted;
    return S_OK;
}

HRESULT SessionObject::EnableEvent(EventType type, EventMechanism mech, LONG) {
    return Guarded(IEventManager::iid, [&]() -> HRESULT {
        if (!IsServiceRequest(type)) {
            return Fail(UnsupportedEvent(type), IEventManager::iid);
        }
        if (mech != EVENT_QUEUE && mech != EVENT_HNDLR && mech != (EVENT_QUEUE | EVENT_HNDLR)) {
            return ReportFailure(kErrorInvalidMechanism,
                                 "EnableEvent: the mechanism must be EVENT_QUEUE (1), "
                                 "EVENT_HNDLR (2) or both (3).",
                                 IEventManager::iid);
        }
        if (!session_->IsOpen()) {
            return ReportFailure(kErrorInvalidObject, "The session has been closed.",
                                 IEventManager::iid);
        }
        if (!session_->Capabilities().serviceRequests) {
            return ReportFailure(kErrorUnsupportedOperation,
                                 "Service requests are not delivered on " +
                                     session_->Name().Canonical() +
                                     ": its interface has no service request.",
                                 IEventManager::iid);
        }
        bool wantHandler = (mech & EVENT_HNDLR) != 0;
        {
            std::lock_guard lock(events_);
            if (wantHandler && handlers_.empty()) {
                return ReportFailure(kErrorHandlerNotInstalled,
                                     "EnableEvent: install a handler with InstallHandler before "
                                     "enabling the handler mechanism.",
                                     IEventManager::iid);
            }
            if (wantHandler && !pump_) {
                pump_ = std::make_unique<EventPump>([this] { DeliverServiceRequest(); }, maxQueue_);
            }
        }
        HRESULT hr = UpdateSink(true, IEventManager::iid);
        if (FAILED(hr)) {
            return hr;
        }
        std::lock_guard lock(events_);
        handlerEnabled_ = handlerEnabled_ || wantHandler;
        queueEnabled_ = queueEnabled_ || (mech & EVENT_QUEUE) != 0;
        return S_OK;
    });
}

HRESULT SessionObject::DisableEvent(EventType type, EventMechanism mech, LONG) {
    return Guarded(IEventManager::iid, [&]() -> HRESULT {
        if (!IsServiceRequest(type) && type != ALL_ENABLED_EVENTS) {
            return Fail(UnsupportedEvent(type), IEventManager::iid);
        }
        const auto bits = static_cast<std::uint32_t>(mech);
        if (bits == 0 || (bits != 0xFFFFFFFFu && (bits & ~3u) != 0)) {
            return ReportFailure(kErrorInvalidMechanism,
                                 "DisableEvent: the mechanism must be EVENT_QUEUE (1), "
                                 "EVENT_HNDLR (2), both (3) or EVENT_ALL_MECH.",
                                 IEventManager::iid);
        }
        bool anyLeft;
        {
            std::lock_guard lock(events_);
            if ((bits & EVENT_HNDLR) != 0) {
                handlerEnabled_ = false;
                if (pump_) {
                    pump_->Discard();
                }
            }
            if ((bits & EVENT_QUEUE) != 0) {
                queueEnabled_ = false;
                queueLength_ = 0;
            }
            anyLeft = handlerEnabled_ || queueEnabled_;
        }
        queued_.notify_all();
        return anyLeft ? S_OK : UpdateSink(false, IEventManager::iid);
    });
}

HRESULT SessionObject::DiscardEvents(EventType type, EventMechanism mech, LONG) {
    if (!IsServiceRequest(type) && type != ALL_ENABLED_EVENTS) {
        return Fail(UnsupportedEvent(type), IEventManager::iid);
    }
    const auto bits = static_cast<std::uint32_t>(mech);
    std::lock_guard lock(events_);
    if ((bits & EVENT_QUEUE) != 0) {
        queueLength_ = 0;
    }
    if ((bits & EVENT_HNDLR) != 0 && pump_) {
        pump_->Discard();
    }
    return S_OK;
}

HRESULT SessionObject::WaitOnEvent(LONG waitTimeout, EventType type, LONG, IEvent** pEvent) {
    return Guarded(IEventManager::iid, [&]() -> HRESULT {
        if (pEvent == nullptr) {
            return NullPointer("WaitOnEvent", IEventManager::iid);
        }
        *pEvent = nullptr;
        if (!IsServiceRequest(type) && type != ALL_ENABLED_EVENTS) {
            return Fail(UnsupportedEvent(type), IEventManager::iid);
        }
        std::unique_lock lock(events_);
        if (!queueEnabled_) {
            return ReportFailure(kErrorNotEnabled,
                                 "WaitOnEvent: enable the event with EVENT_QUEUE first.",
                                 IEventManager::iid);
        }
        auto ready = [&] { return queueLength_ > 0 || !queueEnabled_; };
        if (waitTimeout < 0) {
            queued_.wait(lock, ready);
        } else {
            queued_.wait_for(lock, std::chrono::milliseconds(waitTimeout), ready);
        }
        if (queueLength_ == 0) {
            return ReportFailure(kErrorTimeout,
                                 queueEnabled_ ? "WaitOnEvent: no service request arrived before "
                                                 "the timeout (" +
                                                     std::to_string(waitTimeout) + " ms)."
                                               : std::string("WaitOnEvent: the event was "
                                                             "disabled while waiting."),
                                 IEventManager::iid);
        }
        --queueLength_;
        lock.unlock();
        auto event = com::MakeComObject<EventObject>(EVENT_SERVICE_REQ);
        if (!event) {
            return ReportFailure(E_OUTOFMEMORY, "WaitOnEvent: out of memory.", IEventManager::iid);
        }
        return event->QueryInterface(IEvent::iid, reinterpret_cast<void**>(pEvent));
    });
}

HRESULT SessionObject::InstallHandler(EventType type, IEventHandler* handler, LONG userHandle,
                                      LONG) {
    return Guarded(IEventManager::iid, [&] {
        if (!IsServiceRequest(type)) {
            return Fail(UnsupportedEvent(type), IEventManager::iid);
        }
        if (handler == nullptr) {
            return ReportFailure(kErrorInvalidHandler, "InstallHandler: the handler is null.",
                                 IEventManager::iid);
        }
        std::lock_guard lock(events_);
        handlers_.push_back({com::ComPtr<IEventHandler>(handler), userHandle});
        return S_OK;
    });
}

HRESULT SessionObject::UninstallHandler(EventType type, LONG userHandle, LONG) {
    return Guarded(IEventManager::iid, [&] {
        if (!IsServiceRequest(type)) {
            return Fail(UnsupportedEvent(type), IEventManager::iid);
        }
        std::vector<Handler> removed;  // released outside the lock
        std::lock_guard lock(events_);
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
            if (it->userHandle == userHandle) {
                removed.push_back(std::move(*it));
                handlers_.erase(it);
                return S_OK;
            }
        }
        return ReportFailure(kErrorHandlerNotInstalled,
                             "UninstallHandler: no handler is installed with user handle " +
                                 std::to_string(userHandle) + ".",
                             IEventManager::iid);
    });
}

void SessionObject::OnServiceRequest() {
    // Called by the transport; only queues.
    std::lock_guard lock(events_);
    if (queueEnabled_ && queueLength_ < maxQueue_) {
        ++queueLength_;
        queued_.notify_one();
    }
    if (handlerEnabled_ && pump_) {
        pump_->OnServiceRequest();
    }
}

void SessionObject::DeliverServiceRequest() {
    std::vector<Handler> handlers;
    std::shared_ptr<std::atomic<bool>> alive;
    {
        std::lock_guard lock(events_);
        if (!handlerEnabled_) {
            return;
        }
        handlers = handlers_;
        alive = alive_;
    }
    auto event = com::MakeComObject<EventObject>(EVENT_SERVICE_REQ);
    if (!event) {
        return;
    }
    IEventManager* self = this;
    for (const Handler& entry : handlers) {
        entry.handler->HandleEvent(self, event.Get(), entry.userHandle);
        if (!alive->load()) {
            break;  // the handler released the session: nothing of it may be touched
        }
    }
}

// ---- IGpib ----------------------------------------------------------------------------

HRESULT SessionObject::get_PrimaryAddress(SHORT* pVal) {
    if (pVal == nullptr) {
        return NullPointer("PrimaryAddress", IGpib::iid);
    }
    int primary = session_->Name().primaryAddress;
    *pVal = static_cast<SHORT>(primary < 0 ? 0 : primary);
    return S_OK;
}

HRESULT SessionObject::get_RENState(LineState* pVal) {
    if (pVal == nullptr) {
        return NullPointer("RENState", IGpib::iid);
    }
    *pVal = static_cast<LineState>(renState_.load());
    return S_OK;
}

HRESULT SessionObject::get_RepeatAddressingEnabled(VARIANT_BOOL* pVal) {
    if (pVal == nullptr) {
        return NullPointer("RepeatAddressingEnabled", IGpib::iid);
    }
    *pVal = ToVariantBool(repeatAddressing_.load());
    return S_OK;
}

HRESULT SessionObject::put_RepeatAddressingEnabled(VARIANT_BOOL Val) {
    repeatAddressing_.store(Val != VARIANT_FALSE);
    return S_OK;
}

HRESULT SessionObject::get_SecondaryAddress(SHORT* pVal) {
    if (pVal == nullptr) {
        return NullPointer("SecondaryAddress", IGpib::iid);
    }
    *pVal = static_cast<SHORT>(session_->Name().secondaryAddress);
    return S_OK;
}

HRESULT SessionObject::get_UnaddressingEnabled(VARIANT_BOOL* pVal) {
    if (pVal == nullptr) {
        return NullPointer("UnaddressingEnabled", IGpib::iid);
    }
    *pVal = ToVariantBool(unaddressing_.load());
    return S_OK;
}

HRESULT SessionObject::put_UnaddressingEnabled(VARIANT_BOOL Val) {
    unaddressing_.store(Val != VARIANT_FALSE);
    return S_OK;
}

HRESULT SessionObject::ControlREN(RENControlConst mode) {
    return Guarded(IGpib::iid, [&] {
        if (mode < GPIB_REN_DEASSERT || mode > GPIB_REN_GTL) {
            return ReportFailure(
                kErrorInvalidMode,
                "ControlREN: mode " + std::to_string(mode) + " is not one of the modes 0 to 6.",
                IGpib::iid);
        }
        Status status = session_->ControlRemote(static_cast<RemoteMode>(mode));
        if (!status.ok()) {
            return Fail(status, IGpib::iid);
        }
        if (mode == GPIB_REN_DEASSERT || mode == GPIB_REN_GTL_AND_DEASSERT) {
            renState_.store(STATE_UNASSERTED);
        } else if (mode != GPIB_REN_GTL) {
            renState_.store(STATE_ASSERTED);
        }
        return S_OK;
    });
}

}  // namespace norvanesa::visa
