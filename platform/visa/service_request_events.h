// ServiceRequestEvents: the service-request side of one session's IEventManager: the
// installed handlers, the enabled mechanisms, the queue for WaitOnEvent, and the thread
// (EventPump) that calls the handlers. The session object forwards its IEventManager
// members here.
//
// Only EVENT_SERVICE_REQ is delivered. Handlers are called on the pump thread with the
// session's IEventManager as `vi`, one request at a time. Stop() (also run by the
// destructor) unregisters from the transport and ends the thread, waiting for a handler
// that is running unless it is called from inside that handler.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "idl/VisaComLib.h"
#include "platform/com/com_ptr.h"
#include "platform/visa/event_pump.h"
#include "platform/visa/message_session.h"

namespace norvanesa::visa {

class ServiceRequestEvents final : private ServiceRequestSink {
public:
    // `owner` is passed to handlers as `vi`; it must outlive this object.
    ServiceRequestEvents(MessageSession& session, IEventManager* owner);
    ~ServiceRequestEvents();
    ServiceRequestEvents(const ServiceRequestEvents&) = delete;
    ServiceRequestEvents& operator=(const ServiceRequestEvents&) = delete;

    void Stop();

    std::size_t MaxQueue();
    HRESULT SetMaxQueue(LONG length);
    HRESULT Enable(EventType type, EventMechanism mechanism);
    HRESULT Disable(EventType type, EventMechanism mechanism);
    HRESULT Discard(EventType type, EventMechanism mechanism);
    HRESULT Wait(LONG timeoutMs, EventType type, IEvent** event);
    HRESULT Install(EventType type, IEventHandler* handler, LONG userHandle);
    HRESULT Uninstall(EventType type, LONG userHandle);

private:
    struct Handler {
        com::ComPtr<IEventHandler> handler;
        LONG userHandle = 0;
    };

    void OnServiceRequest() override;
    void Deliver();
    // Registers or removes this sink with the transport; called without mutex_ held.
    HRESULT UpdateSink(bool wanted);

    MessageSession& session_;
    IEventManager* const owner_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::vector<Handler> handlers_;
    bool handlerEnabled_ = false;
    bool queueEnabled_ = false;
    bool sinkRegistered_ = false;
    std::size_t queueLength_ = 0;  // requests waiting for WaitOnEvent
    std::size_t maxQueue_ = 50;
    std::unique_ptr<EventPump> pump_;
    // Cleared on destruction; a delivery holds a copy to notice that a handler released
    // the session and stop calling further handlers.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// Running pump threads keep the module loaded.
bool EventsKeepModuleLoaded();

}  // namespace norvanesa::visa
