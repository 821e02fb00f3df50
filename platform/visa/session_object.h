// SessionObject: the COM face of an open session, as IResourceManager::Open returns it.
// It answers IVisaSession, IMessage (and IBaseMessage), IEventManager and, when the
// transport has remote/local control, IGpib; all of them are thin over one MessageSession.
//
// Service requests: EnableEvent(EVENT_SERVICE_REQ, EVENT_HNDLR) delivers each request to the
// installed IEventHandlers on a thread the session owns (EventPump); EVENT_QUEUE keeps
// them for WaitOnEvent. Releasing the session stops that thread and waits for a handler
// that is running, so no handler runs after its session is gone; a handler that releases
// the session from inside HandleEvent does not wait for itself.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "idl/VisaComLib.h"
#include "platform/com/com_object.h"
#include "platform/com/errorinfo.h"
#include "platform/visa/message_session.h"
#include "platform/visa/service_request_events.h"

namespace norvanesa::visa {

// Lets a ComObject class implement an interface it offers only sometimes (found through
// QueryOtherInterface): the interface's IUnknown members forward to the object's own.
template <class I>
class ConditionalInterface : public I {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) final {
        return OwnerUnknown()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() final { return OwnerUnknown()->AddRef(); }
    ULONG Release() final { return OwnerUnknown()->Release(); }

protected:
    virtual IUnknown* OwnerUnknown() = 0;
    ~ConditionalInterface() = default;
};

// Identifies SessionObject itself to QueryInterface, so that a FormattedIO488 given one of
// our sessions can use it directly. Not an interface: the pointer handed out is the object.
inline constexpr IID kSessionObjectIid = com::MakeGuid("8D0C6F31-5A4E-4C1B-9E0B-7A1D2C3B4E51");

class SessionObject final
    : public com::ComObject<SessionObject, IMessage, IEventManager, ISupportErrorInfo>,
      public ConditionalInterface<IGpib> {
public:
    using AlsoAnswers = com::InterfaceList<com::AnswerAs<IVisaSession, IMessage>,
                                           com::AnswerAs<IBaseMessage, IMessage>>;

    SessionObject(std::unique_ptr<MessageSession> session, std::wstring optionString);
    ~SessionObject();

    HRESULT QueryOtherInterface(REFIID riid, void** ppv);
    MessageSession& Session() { return *session_; }

    // IUnknown comes from ComObject; IGpib is not listed there because it is offered only
    // when the transport can do remote control.
    using ComObject::AddRef;
    using ComObject::QueryInterface;
    using ComObject::Release;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // IVisaSession
    HRESULT get_ComponentVersion(LONG* pVal) override;
    HRESULT get_SpecVersion(LONG* pVal) override;
    HRESULT get_HardwareInterfaceName(BSTR* pVal) override;
    HRESULT get_HardwareInterfaceNumber(SHORT* pVal) override;
    HRESULT get_HardwareInterfaceType(SHORT* pVal) override;
    HRESULT get_LockState(AccessMode* pVal) override;
    HRESULT get_OptionString(BSTR* pVal) override;
    HRESULT get_ProgID(BSTR* pVal) override;
    HRESULT get_ResourceName(BSTR* pVal) override;
    HRESULT get_SessionType(BSTR* pVal) override;
    HRESULT get_SoftwareManufacturerID(SHORT* pVal) override;
    HRESULT get_SoftwareManufacturerName(BSTR* pVal) override;
    HRESULT get_Timeout(LONG* pVal) override;
    HRESULT put_Timeout(LONG Val) override;
    HRESULT get_LastStatus(HRESULT* pVal) override;
    HRESULT GetAttribute(LONG attribute, VARIANT* pAttrState) override;
    HRESULT SetAttribute(LONG attribute, VARIANT attrState) override;
    HRESULT LockRsrc(AccessMode type, LONG lockTimeout, BSTR requestedKey,
                     BSTR* pAccessKey) override;
    HRESULT UnlockRsrc() override;
    HRESULT Init(BSTR ResourceName, AccessMode mode, LONG initTimeout, BSTR OptionString) override;
    HRESULT Close() override;

    // IBaseMessage
    HRESULT get_IOProtocol(IOProtocol* pVal) override;
    HRESULT put_IOProtocol(IOProtocol Val) override;
    HRESULT get_SendEndEnabled(VARIANT_BOOL* pVal) override;
    HRESULT put_SendEndEnabled(VARIANT_BOOL Val) override;
    HRESULT get_TerminationCharacter(BYTE* pVal) override;
    HRESULT put_TerminationCharacter(BYTE Val) override;
    HRESULT get_TerminationCharacterEnabled(VARIANT_BOOL* pVal) override;
    HRESULT put_TerminationCharacterEnabled(VARIANT_BOOL Val) override;
    HRESULT AssertTrigger(TriggerProtocol protocol) override;
    HRESULT Clear() override;
    HRESULT ReadSTB(SHORT* pStatusByte) override;

    // IMessage
    HRESULT Read(LONG count, SAFEARRAY** pBuffer) override;
    HRESULT ReadString(LONG count, BSTR* pBuffer) override;
    HRESULT Write(SAFEARRAY** buffer, LONG count, LONG* pRetCount) override;
    HRESULT WriteString(BSTR buffer, LONG* pRetCount) override;

    // IEventManager
    HRESULT get_MaximumQueueLength(LONG* pVal) override;
    HRESULT put_MaximumQueueLength(LONG Val) override;
    HRESULT EnableEvent(EventType type, EventMechanism mech, LONG customEventType) override;
    HRESULT DisableEvent(EventType type, EventMechanism mech, LONG customEventType) override;
    HRESULT DiscardEvents(EventType type, EventMechanism mech, LONG customEventType) override;
    HRESULT WaitOnEvent(LONG waitTimeout, EventType type, LONG customEventType,
                        IEvent** pEvent) override;
    HRESULT InstallHandler(EventType type, IEventHandler* handler, LONG userHandle,
                           LONG customEventType) override;
    HRESULT UninstallHandler(EventType type, LONG userHandle, LONG customEventType) override;

    // IGpib
    HRESULT get_PrimaryAddress(SHORT* pVal) override;
    HRESULT get_RENState(LineState* pVal) override;
    HRESULT get_RepeatAddressingEnabled(VARIANT_BOOL* pVal) override;
    HRESULT put_RepeatAddressingEnabled(VARIANT_BOOL Val) override;
    HRESULT get_SecondaryAddress(SHORT* pVal) override;
    HRESULT get_UnaddressingEnabled(VARIANT_BOOL* pVal) override;
    HRESULT put_UnaddressingEnabled(VARIANT_BOOL Val) override;
    HRESULT ControlREN(RENControlConst mode) override;

private:
    IUnknown* OwnerUnknown() override { return static_cast<IMessage*>(this); }
    HRESULT Fail(const Status& status, REFIID iid);

    std::unique_ptr<MessageSession> session_;
    const std::wstring optionString_;
    // After session_: destroyed first, so its handler thread ends while the session stands.
    ServiceRequestEvents events_;

    std::atomic<int> renState_{-1};  // LineState: unknown until ControlREN
    std::atomic<bool> repeatAddressing_{true};
    std::atomic<bool> unaddressing_{false};
};

}  // namespace norvanesa::visa
