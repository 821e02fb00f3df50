#include "platform/visa/session_object.h"

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/text.h"
#include "platform/com/variant.h"
#include "platform/visa/com_error.h"
#include "platform/visa/session_attributes.h"

namespace norvanesa::visa {

namespace {

// Reported versions: this implementation 1.0, VISA specification 5.8.
constexpr LONG kComponentVersion = 0x00100000;
constexpr LONG kSpecVersion = 0x00500800;
constexpr SHORT kManufacturerId = 0x3FFF;
constexpr const wchar_t* kManufacturerName = L"norvanesa";
constexpr const wchar_t* kSessionProgId = L"VISA.Session";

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

}  // namespace

SessionObject::SessionObject(std::unique_ptr<MessageSession> session, std::wstring optionString)
    : session_(std::move(session)),
      optionString_(std::move(optionString)),
      events_(*session_, static_cast<IEventManager*>(this)) {}

SessionObject::~SessionObject() {
    // Before anything else goes: no handler runs after this line (see events_.Stop()).
    events_.Stop();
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
    return Guarded(IVisaSession::iid, [&] {
        return ReadSessionAttribute(*session_, events_, static_cast<std::uint32_t>(attribute),
                                    pAttrState);
    });
}

HRESULT SessionObject::SetAttribute(LONG attribute, VARIANT attrState) {
    return Guarded(IVisaSession::iid, [&] {
        return WriteSessionAttribute(*session_, events_, static_cast<std::uint32_t>(attribute),
                                     attrState);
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
    events_.Stop();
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
    *pVal = static_cast<LONG>(events_.MaxQueue());
    return S_OK;
}

HRESULT SessionObject::put_MaximumQueueLength(LONG Val) {
    return Guarded(IEventManager::iid, [&] { return events_.SetMaxQueue(Val); });
}

HRESULT SessionObject::EnableEvent(EventType type, EventMechanism mech, LONG) {
    return Guarded(IEventManager::iid, [&] { return events_.Enable(type, mech); });
}

HRESULT SessionObject::DisableEvent(EventType type, EventMechanism mech, LONG) {
    return Guarded(IEventManager::iid, [&] { return events_.Disable(type, mech); });
}

HRESULT SessionObject::DiscardEvents(EventType type, EventMechanism mech, LONG) {
    return Guarded(IEventManager::iid, [&] { return events_.Discard(type, mech); });
}

HRESULT SessionObject::WaitOnEvent(LONG waitTimeout, EventType type, LONG, IEvent** pEvent) {
    return Guarded(IEventManager::iid, [&] { return events_.Wait(waitTimeout, type, pEvent); });
}

HRESULT SessionObject::InstallHandler(EventType type, IEventHandler* handler, LONG userHandle,
                                      LONG) {
    return Guarded(IEventManager::iid, [&] { return events_.Install(type, handler, userHandle); });
}

HRESULT SessionObject::UninstallHandler(EventType type, LONG userHandle, LONG) {
    return Guarded(IEventManager::iid, [&] { return events_.Uninstall(type, userHandle); });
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
