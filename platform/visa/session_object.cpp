/*
 * Implements the COM session object. Each IVisaSession, IBaseMessage, IMessage, IEventManager and
 * IGpib member checks its arguments and forwards to the owned MessageSession or to events_. A
 * failing Status becomes an HRESULT carrying error information for that member's interface, and
 * most members run their work inside Guarded, keyed by that interface id. events_ is built from
 * *session_ and this object's IEventManager, and it is stopped before the session is closed or
 * destroyed. The GPIB REN state and the two addressing flags are atomics kept in this object.
 */
#include "platform/visa/session_object.h"

#include <cstring>
#include <type_traits>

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

// Common E_POINTER report that names the member whose output pointer was null.
HRESULT NullPointer(const char* member, REFIID iid) {
    return ReportFailure(E_POINTER, std::string(member) + ": the output pointer is null.", iid);
}

// Copies the text into a new BSTR that the caller then owns; a null out is reported instead of
// being written.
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

// A property getter's end: stores `value` in *out, or reports E_POINTER for a null `out`.
template <class T>
HRESULT PutValue(T* out, std::type_identity_t<T> value, const char* member, REFIID iid) {
    // type_identity_t in the signature makes T come only from out, so a constant such as NO_LOCK
    // or a literal converts to the pointee type instead of conflicting during deduction.
    if (out == nullptr) {
        return NullPointer(member, iid);
    }
    *out = value;
    return S_OK;
}

// Reads up to `count` bytes into `bytes` for IMessage's Read and ReadString (`member`);
// reports a negative count or a failed read.
HRESULT ReadUpTo(MessageSession& session, LONG count, const char* member, std::string& bytes) {
    // A negative count is refused before the cast to size_t, where -1 would become a huge request.
    if (count < 0) {
        return ReportFailure(
            kErrorInvalidParameter,
            std::string(member) + ": the count " + std::to_string(count) + " is negative.",
            IMessage::iid);
    }
    // The session fills in the reason the read stopped, but that reason is not passed back to the
    // caller.
    ReadEnd reason;
    Status status = session.Read(static_cast<std::size_t>(count), bytes, reason);
    return status.ok() ? S_OK : ReportFailure(status, IMessage::iid);
}

VARIANT_BOOL ToVariantBool(bool value) {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace

// events_ dereferences session_, so session_ must already hold the session; the cast selects the
// IEventManager base that handlers receive as vi.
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
    // IGpib is offered only when the session's capabilities include remote control, so callers can
    // probe for GPIB support through QueryInterface.
    if (riid == IGpib::iid && session_->Capabilities().remoteControl) {
        *ppv = static_cast<IGpib*>(this);
        AddRef();
        return S_OK;
    }
    // kSessionObjectIid returns the implementation pointer itself, with a reference added as for
    // any interface.
    if (riid == kSessionObjectIid) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// S_OK for the five interfaces whose members report error information, S_FALSE for any other,
// following the ISupportErrorInfo convention.
HRESULT SessionObject::InterfaceSupportsErrorInfo(REFIID riid) {
    return (riid == IVisaSession::iid || riid == IBaseMessage::iid || riid == IMessage::iid ||
            riid == IEventManager::iid || riid == IGpib::iid)
               ? S_OK
               : S_FALSE;
}

// ---- IVisaSession ---------------------------------------------------------------------

HRESULT SessionObject::get_ComponentVersion(LONG* pVal) {
    return PutValue(pVal, kComponentVersion, "ComponentVersion", IVisaSession::iid);
}

HRESULT SessionObject::get_SpecVersion(LONG* pVal) {
    return PutValue(pVal, kSpecVersion, "SpecVersion", IVisaSession::iid);
}

HRESULT SessionObject::get_HardwareInterfaceName(BSTR* pVal) {
    return Guarded(IVisaSession::iid, [&] {
        return PutBstr(pVal, com::Utf8ToWide(session_->Name().InterfaceName()),
                       "HardwareInterfaceName", IVisaSession::iid);
    });
}

HRESULT SessionObject::get_HardwareInterfaceNumber(SHORT* pVal) {
    return PutValue(pVal, static_cast<SHORT>(session_->Name().board), "HardwareInterfaceNumber",
                    IVisaSession::iid);
}

HRESULT SessionObject::get_HardwareInterfaceType(SHORT* pVal) {
    return PutValue(pVal, static_cast<SHORT>(session_->Name().HardwareInterfaceType()),
                    "HardwareInterfaceType", IVisaSession::iid);
}

// LockRsrc always fails, so no lock is ever held and the state is always NO_LOCK.
HRESULT SessionObject::get_LockState(AccessMode* pVal) {
    return PutValue(pVal, NO_LOCK, "LockState", IVisaSession::iid);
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
    return PutValue(pVal, kManufacturerId, "SoftwareManufacturerID", IVisaSession::iid);
}

HRESULT SessionObject::get_SoftwareManufacturerName(BSTR* pVal) {
    return PutBstr(pVal, kManufacturerName, "SoftwareManufacturerName", IVisaSession::iid);
}

HRESULT SessionObject::get_Timeout(LONG* pVal) {
    return PutValue(pVal, session_->Timeout(), "Timeout", IVisaSession::iid);
}

// The session validates the timeout; a refused value comes back with its Status as error
// information.
HRESULT SessionObject::put_Timeout(LONG Val) {
    Status status = session_->SetTimeout(Val);
    return status.ok() ? S_OK : Fail(status, IVisaSession::iid);
}

HRESULT SessionObject::get_LastStatus(HRESULT* pVal) {
    return PutValue(pVal, session_->LastStatus(), "LastStatus", IVisaSession::iid);
}

// Identifiers arrive as a signed LONG and are reinterpreted as unsigned, so identifiers above
// 0x7FFFFFFF, which are negative as LONG, still match the unsigned table.
HRESULT SessionObject::GetAttribute(LONG attribute, VARIANT* pAttrState) {
    return Guarded(IVisaSession::iid, [&] {
        return ReadSessionAttribute(*session_, events_, static_cast<std::uint32_t>(attribute),
                                    pAttrState);
    });
}

// Uses the same signed-to-unsigned reinterpretation as GetAttribute; the VARIANT is passed on by
// reference and only read.
HRESULT SessionObject::SetAttribute(LONG attribute, VARIANT attrState) {
    return Guarded(IVisaSession::iid, [&] {
        return WriteSessionAttribute(*session_, events_, static_cast<std::uint32_t>(attribute),
                                     attrState);
    });
}

// The access key output is cleared before the failure, so the caller gets nothing to free.
HRESULT SessionObject::LockRsrc(AccessMode, LONG, BSTR, BSTR* pAccessKey) {
    if (pAccessKey != nullptr) {
        *pAccessKey = nullptr;
    }
    return ReportFailure(kErrorUnsupportedOperation,
                         "Resource locks are not supported by this I/O library.",
                         IVisaSession::iid);
}

HRESULT SessionObject::UnlockRsrc() {
    // Always fails, because no lock can ever be taken.
    return ReportFailure(kErrorSessionNotLocked, "The session holds no lock.", IVisaSession::iid);
}

// Sessions arrive already open, so Init always fails.
HRESULT SessionObject::Init(BSTR, AccessMode, LONG, BSTR) {
    return ReportFailure(kErrorUnsupportedOperation,
                         "The session is already open; sessions are opened with "
                         "IResourceManager.Open.",
                         IVisaSession::iid);
}

// Event delivery is stopped before the transport session is closed, so no handler runs against a
// closed session.
HRESULT SessionObject::Close() {
    events_.Stop();
    session_->Close();
    return S_OK;
}

// ---- IBaseMessage ---------------------------------------------------------------------

HRESULT SessionObject::get_IOProtocol(IOProtocol* pVal) {
    return PutValue(pVal, static_cast<IOProtocol>(session_->Protocol()), "IOProtocol",
                    IBaseMessage::iid);
}

HRESULT SessionObject::put_IOProtocol(IOProtocol Val) {
    return Guarded(IBaseMessage::iid, [&] {
        // The same 1-to-5 check as the attribute path, here against the IDL enum's bounds.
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
    return PutValue(pVal, ToVariantBool(session_->SendEndEnabled()), "SendEndEnabled",
                    IBaseMessage::iid);
}

HRESULT SessionObject::put_SendEndEnabled(VARIANT_BOOL Val) {
    // Any nonzero VARIANT_BOOL enables sending END.
    session_->SetSendEndEnabled(Val != VARIANT_FALSE);
    return S_OK;
}

HRESULT SessionObject::get_TerminationCharacter(BYTE* pVal) {
    return PutValue(pVal, session_->TermChar(), "TerminationCharacter", IBaseMessage::iid);
}

HRESULT SessionObject::put_TerminationCharacter(BYTE Val) {
    session_->SetTermChar(Val);
    return S_OK;
}

HRESULT SessionObject::get_TerminationCharacterEnabled(VARIANT_BOOL* pVal) {
    return PutValue(pVal, ToVariantBool(session_->TermCharEnabled()), "TerminationCharacterEnabled",
                    IBaseMessage::iid);
}

HRESULT SessionObject::put_TerminationCharacterEnabled(VARIANT_BOOL Val) {
    session_->SetTermCharEnabled(Val != VARIANT_FALSE);
    return S_OK;
}

HRESULT SessionObject::AssertTrigger(TriggerProtocol protocol) {
    return Guarded(IBaseMessage::iid, [&] {
        // Only TRIG_PROT_DEFAULT is accepted; the session's AssertTrigger takes no protocol
        // argument.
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
        // Checked before the read, so a null output does not use up the device's status byte.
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
        // The output is cleared first, so any failure leaves *pBuffer null.
        if (pBuffer == nullptr) {
            return NullPointer("Read", IMessage::iid);
        }
        *pBuffer = nullptr;
        std::string bytes;
        if (HRESULT hr = ReadUpTo(*session_, count, "Read", bytes); FAILED(hr)) {
            return hr;
        }
        // A one-dimensional byte array with lower bound 0 holds exactly the bytes read; an empty
        // read gives a zero-length array, and the copy is skipped.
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
        std::string bytes;
        if (HRESULT hr = ReadUpTo(*session_, count, "ReadString", bytes); FAILED(hr)) {
            return hr;
        }
        // The received bytes are taken as UTF-8 and converted to UTF-16 before becoming a BSTR.
        std::wstring text = com::Utf8ToWide(bytes);
        return PutBstr(pBuffer, text, "ReadString", IMessage::iid);
    });
}

HRESULT SessionObject::Write(SAFEARRAY** buffer, LONG count, LONG* pRetCount) {
    return Guarded(IMessage::iid, [&] {
        // The returned count is zeroed first, so a failure reports zero bytes written.
        if (pRetCount == nullptr) {
            return NullPointer("Write", IMessage::iid);
        }
        *pRetCount = 0;
        if (buffer == nullptr || *buffer == nullptr) {
            return ReportFailure(E_POINTER, "Write: the array is null.", IMessage::iid);
        }
        SAFEARRAY* array = *buffer;
        // Only a one-dimensional array is accepted; its byte size is element count times element
        // size, computed in 64 bits.
        if (SafeArrayGetDim(array) != 1) {
            return ReportFailure(E_INVALIDARG, "Write: the array must have one dimension.",
                                 IMessage::iid);
        }
        std::uint64_t bytes =
            static_cast<std::uint64_t>(array->rgsabound[0].cElements) * array->cbElements;
        // count is limited by the array's byte size, not its element count: 10 VT_I4 elements give
        // 40 bytes, so a count from 0 to 40 is accepted.
        if (count < 0 || static_cast<std::uint64_t>(count) > bytes) {
            return ReportFailure(kErrorInvalidParameter,
                                 "Write: the count " + std::to_string(count) +
                                     " is outside the array's " + std::to_string(bytes) + " bytes.",
                                 IMessage::iid);
        }
        void* data = nullptr;
        // The data stays locked only for the write and is unlocked before the Status is examined,
        // so a failed write still unlocks it.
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
        // A null BSTR has length 0 and writes nothing instead of failing; the text is sent as
        // UTF-8.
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
    return PutValue(pVal, static_cast<LONG>(events_.MaxQueue()), "MaximumQueueLength",
                    IEventManager::iid);
}

HRESULT SessionObject::put_MaximumQueueLength(LONG Val) {
    return Guarded(IEventManager::iid, [&] { return events_.SetMaxQueue(Val); });
}

// The last LONG argument is ignored here, as it is in DisableEvent, DiscardEvents, WaitOnEvent,
// InstallHandler and UninstallHandler.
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
    // A negative primary address in the name is reported as 0.
    const int primary = session_->Name().primaryAddress;
    return PutValue(pVal, static_cast<SHORT>(primary < 0 ? 0 : primary), "PrimaryAddress",
                    IGpib::iid);
}

HRESULT SessionObject::get_RENState(LineState* pVal) {
    // Reports only what ControlREN last recorded through this object, starting from renState_'s
    // initial value.
    return PutValue(pVal, static_cast<LineState>(renState_.load()), "RENState", IGpib::iid);
}

HRESULT SessionObject::get_RepeatAddressingEnabled(VARIANT_BOOL* pVal) {
    return PutValue(pVal, ToVariantBool(repeatAddressing_.load()), "RepeatAddressingEnabled",
                    IGpib::iid);
}

HRESULT SessionObject::put_RepeatAddressingEnabled(VARIANT_BOOL Val) {
    // Repeat addressing and unaddressing are stored in this object's atomics and read back by
    // their getters.
    repeatAddressing_.store(Val != VARIANT_FALSE);
    return S_OK;
}

HRESULT SessionObject::get_SecondaryAddress(SHORT* pVal) {
    // The secondary address is passed through unchanged, negative values included.
    return PutValue(pVal, static_cast<SHORT>(session_->Name().secondaryAddress), "SecondaryAddress",
                    IGpib::iid);
}

HRESULT SessionObject::get_UnaddressingEnabled(VARIANT_BOOL* pVal) {
    return PutValue(pVal, ToVariantBool(unaddressing_.load()), "UnaddressingEnabled", IGpib::iid);
}

HRESULT SessionObject::put_UnaddressingEnabled(VARIANT_BOOL Val) {
    unaddressing_.store(Val != VARIANT_FALSE);
    return S_OK;
}

HRESULT SessionObject::ControlREN(RENControlConst mode) {
    return Guarded(IGpib::iid, [&] {
        // Modes outside the range GPIB_REN_DEASSERT to GPIB_REN_GTL are refused before the cast to
        // RemoteMode.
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
        // The recorded state changes only after the session succeeds: the two deassert modes
        // record unasserted, GPIB_REN_GTL leaves the state as it was, and every other mode records
        // asserted.
        if (mode == GPIB_REN_DEASSERT || mode == GPIB_REN_GTL_AND_DEASSERT) {
            renState_.store(STATE_UNASSERTED);
        } else if (mode != GPIB_REN_GTL) {
            renState_.store(STATE_ASSERTED);
        }
        return S_OK;
    });
}

}  // namespace norvanesa::visa
