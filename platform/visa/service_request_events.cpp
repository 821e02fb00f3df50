/*
 * Keeps the service-request events of one session: a counter that Wait drains, a list of installed
 * handlers, and an EventPump whose thread runs Deliver for requests the transport reports through
 * OnServiceRequest. Enable registers this object as the transport's sink and creates the pump the
 * first time the handler mechanism is turned on. Disable clears mechanisms and drops the
 * registration once neither mechanism is left. The flags, the counter, the handler list and the
 * pump pointer are guarded by mutex_. The queued_ condition variable wakes Wait whenever the
 * counter grows or the queue mechanism is switched off.
 */
#include "platform/visa/service_request_events.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/visa/com_error.h"
#include "platform/visa/event_object.h"

namespace norvanesa::visa {

namespace {

// Only the service-request type passes; callers that also accept ALL_ENABLED_EVENTS test for it
// separately.
bool IsServiceRequest(EventType type) {
    return type == EVENT_SERVICE_REQ;
}

// Formats the rejected type in hex into a fixed 128-byte buffer; snprintf truncates rather than
// overruns it, and the failure is reported against IEventManager.
HRESULT UnsupportedEvent(EventType type) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Event type 0x%08X is not supported; sessions deliver service requests "
                  "(EVENT_SERVICE_REQ, 0x3FFF200B).",
                  static_cast<unsigned>(type));
    return ReportFailure(kErrorInvalidEvent, text, IEventManager::iid);
}

// Every failure from these members is reported against IEventManager's interface id.
HRESULT Failure(HRESULT code, const std::string& text) {
    return ReportFailure(code, text, IEventManager::iid);
}

}  // namespace

// True while EventPump reports at least one running thread.
bool EventsKeepModuleLoaded() {
    return EventPump::RunningThreads() > 0;
}

ServiceRequestEvents::ServiceRequestEvents(MessageSession& session, IEventManager* owner)
    : session_(session), owner_(owner) {}

// Clearing alive_ first lets a Deliver that is part-way through its handlers, possibly the very
// handler destroying this object, see the flag when that handler returns and stop touching
// members; Stop then unregisters and ends the pump.
ServiceRequestEvents::~ServiceRequestEvents() {
    alive_->store(false);
    Stop();
}

void ServiceRequestEvents::Stop() {
    // The transport stops calling the sink first; then the pump ends: joined from any
    // other thread, left to finish by itself when this runs inside a delivery.
    (void)session_.EnableServiceRequests(nullptr);
    // The pump is moved out under the lock and destroyed only after the lock is released, so a
    // Deliver that still needs mutex_ can finish while this waits for it.
    std::unique_ptr<EventPump> pump;
    {
        std::lock_guard lock(mutex_);
        // Clearing every mechanism and the counter makes later OnServiceRequest calls do nothing,
        // and makes any Wait wake with the disabled-queue failure.
        sinkRegistered_ = false;
        handlerEnabled_ = false;
        queueEnabled_ = false;
        queueLength_ = 0;
        pump = std::move(pump_);
    }
    // Wakes every blocked Wait; their predicate sees queueEnabled_ false, so they return.
    queued_.notify_all();
    pump.reset();
}

// Read under the lock because SetMaxQueue may change it from another thread.
std::size_t ServiceRequestEvents::MaxQueue() {
    std::lock_guard lock(mutex_);
    return maxQueue_;
}

HRESULT ServiceRequestEvents::SetMaxQueue(LONG length) {
    // Zero and negative lengths are refused before the cast to size_t, where -1 would turn into a
    // huge limit.
    if (length < 1) {
        return Failure(kErrorUnsupportedAttributeState,
                       "The maximum queue length must be at least 1.");
    }
    std::lock_guard lock(mutex_);
    maxQueue_ = static_cast<std::size_t>(length);
    // A running pump gets the new limit too; when there is no pump yet, Enable passes maxQueue_ to
    // the one it creates.
    if (pump_) {
        pump_->SetMaxQueue(maxQueue_);
    }
    return S_OK;
}

HRESULT ServiceRequestEvents::UpdateSink(bool wanted) {
    {
        std::lock_guard lock(mutex_);
        // Nothing to do when the transport already has the wanted registration, so repeated Enable
        // calls register only once.
        if (wanted == sinkRegistered_) {
            return S_OK;
        }
    }
    // The transport call runs without mutex_ held, so a transport that calls OnServiceRequest
    // during registration does not block on the lock; a failed call leaves sinkRegistered_
    // unchanged.
    Status status = session_.EnableServiceRequests(wanted ? this : nullptr);
    if (!status.ok()) {
        return ReportFailure(status, IEventManager::iid);
    }
    std::lock_guard lock(mutex_);
    sinkRegistered_ = wanted;
    return S_OK;
}

HRESULT ServiceRequestEvents::Enable(EventType type, EventMechanism mechanism) {
    if (!IsServiceRequest(type)) {
        return UnsupportedEvent(type);
    }
    // Only 1, 2 and 3 are accepted; 0 and any other bit pattern fail.
    if (mechanism != EVENT_QUEUE && mechanism != EVENT_HNDLR &&
        mechanism != (EVENT_QUEUE | EVENT_HNDLR)) {
        return Failure(kErrorInvalidMechanism,
                       "EnableEvent: the mechanism must be EVENT_QUEUE (1), EVENT_HNDLR (2) or "
                       "both (3).");
    }
    // The session must still be open, and its interface must be able to raise service requests.
    if (!session_.IsOpen()) {
        return Failure(kErrorInvalidObject, "The session has been closed.");
    }
    if (!session_.Capabilities().serviceRequests) {
        return Failure(kErrorUnsupportedOperation, "Service requests are not delivered on " +
                                                       session_.Name().Canonical() +
                                                       ": its interface has no service request.");
    }
    const bool handler = (mechanism & EVENT_HNDLR) != 0;
    {
        std::lock_guard lock(mutex_);
        // The handler mechanism needs at least one installed handler; the queue mechanism alone
        // needs none.
        if (handler && handlers_.empty()) {
            return Failure(kErrorHandlerNotInstalled,
                           "EnableEvent: install a handler with InstallHandler before enabling "
                           "the handler mechanism.");
        }
        // The pump is created once, on the first enable that includes the handler mechanism, with
        // the current queue limit; its callback runs Deliver.
        if (handler && !pump_) {
            pump_ = std::make_unique<EventPump>([this] { Deliver(); }, maxQueue_);
        }
    }
    // Registration happens outside the lock and before the flags are set; if it fails, no
    // mechanism is marked enabled.
    HRESULT hr = UpdateSink(true);
    if (FAILED(hr)) {
        return hr;
    }
    std::lock_guard lock(mutex_);
    // Mechanisms accumulate: Enable with EVENT_HNDLR and then Enable with EVENT_QUEUE leaves both
    // handlerEnabled_ and queueEnabled_ true.
    handlerEnabled_ = handlerEnabled_ || handler;
    queueEnabled_ = queueEnabled_ || (mechanism & EVENT_QUEUE) != 0;
    return S_OK;
}

HRESULT ServiceRequestEvents::Disable(EventType type, EventMechanism mechanism) {
    // Disable also accepts ALL_ENABLED_EVENTS, which here covers the one service-request type.
    if (!IsServiceRequest(type) && type != ALL_ENABLED_EVENTS) {
        return UnsupportedEvent(type);
    }
    const auto bits = static_cast<std::uint32_t>(mechanism);
    // Accepts 1, 2, 3 or all bits set (EVENT_ALL_MECH); 0, or any bit above the low two, fails.
    // Example: 0xFFFFFFFF passes and, since its two low bits are set, turns off both mechanisms,
    // while 4 fails.
    if (bits == 0 || (bits != 0xFFFFFFFFu && (bits & ~3u) != 0)) {
        return Failure(kErrorInvalidMechanism,
                       "DisableEvent: the mechanism must be EVENT_QUEUE (1), EVENT_HNDLR (2), "
                       "both (3) or EVENT_ALL_MECH.");
    }
    bool anyLeft;
    {
        std::lock_guard lock(mutex_);
        // Turning off handlers also drops the requests the pump still has pending, and Deliver
        // returns early once handlerEnabled_ is false.
        if ((bits & EVENT_HNDLR) != 0) {
            handlerEnabled_ = false;
            if (pump_) {
                pump_->Discard();
            }
        }
        if ((bits & EVENT_QUEUE) != 0) {
            // Turning off the queue also drops the count of waiting requests.
            queueEnabled_ = false;
            queueLength_ = 0;
        }
        anyLeft = handlerEnabled_ || queueEnabled_;
    }
    // Wakes Wait callers, so those on a queue that is now disabled return at once.
    queued_.notify_all();
    // The transport registration is dropped only when neither mechanism remains; the pump itself
    // stays until Stop.
    return anyLeft ? S_OK : UpdateSink(false);
}

// Unlike Disable, the mechanism bits are not validated: unknown bits are ignored, and both
// mechanisms stay enabled; only pending requests are dropped.
HRESULT ServiceRequestEvents::Discard(EventType type, EventMechanism mechanism) {
    if (!IsServiceRequest(type) && type != ALL_ENABLED_EVENTS) {
        return UnsupportedEvent(type);
    }
    const auto bits = static_cast<std::uint32_t>(mechanism);
    std::lock_guard lock(mutex_);
    if ((bits & EVENT_QUEUE) != 0) {
        queueLength_ = 0;
    }
    if ((bits & EVENT_HNDLR) != 0 && pump_) {
        pump_->Discard();
    }
    return S_OK;
}

HRESULT ServiceRequestEvents::Wait(LONG timeoutMs, EventType type, IEvent** event) {
    if (event == nullptr) {
        return Failure(E_POINTER, "WaitOnEvent: the output pointer is null.");
    }
    *event = nullptr;
    if (!IsServiceRequest(type) && type != ALL_ENABLED_EVENTS) {
        return UnsupportedEvent(type);
    }
    std::unique_lock lock(mutex_);
    // Waiting needs the queue mechanism; a session with only handlers enabled fails here.
    if (!queueEnabled_) {
        return Failure(kErrorNotEnabled, "WaitOnEvent: enable the event with EVENT_QUEUE first.");
    }
    // The predicate ends the wait on a queued request or on the queue being disabled by Disable or
    // Stop, and it also absorbs spurious wakeups.
    auto ready = [&] { return queueLength_ > 0 || !queueEnabled_; };
    // A negative timeout waits with no limit; a zero timeout checks the predicate once and
    // returns.
    if (timeoutMs < 0) {
        queued_.wait(lock, ready);
    } else {
        queued_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    // An empty count after the wait means the time ran out or the queue was disabled; the flag
    // picks the message, and both cases fail with kErrorTimeout.
    if (queueLength_ == 0) {
        return Failure(kErrorTimeout, queueEnabled_
                                          ? "WaitOnEvent: no service request arrived within " +
                                                std::to_string(timeoutMs) + " ms."
                                          : std::string("WaitOnEvent: the event was disabled while "
                                                        "waiting."));
    }
    // One request is consumed while the lock is held; the event object is then made with the lock
    // released.
    --queueLength_;
    lock.unlock();
    auto object = com::MakeComObject<EventObject>(EVENT_SERVICE_REQ);
    if (!object) {
        return Failure(E_OUTOFMEMORY, "WaitOnEvent: out of memory.");
    }
    // The caller receives the new object through QueryInterface for IEvent, which sets *event.
    return object->QueryInterface(IEvent::iid, reinterpret_cast<void**>(event));
}

HRESULT ServiceRequestEvents::Install(EventType type, IEventHandler* handler, LONG userHandle) {
    if (!IsServiceRequest(type)) {
        return UnsupportedEvent(type);
    }
    if (handler == nullptr) {
        return Failure(kErrorInvalidHandler, "InstallHandler: the handler is null.");
    }
    std::lock_guard lock(mutex_);
    // Duplicates are not checked: the same handler or user handle may be installed more than once,
    // and each entry is called in the order it was installed.
    handlers_.push_back({com::ComPtr<IEventHandler>(handler), userHandle});
    return S_OK;
}

HRESULT ServiceRequestEvents::Uninstall(EventType type, LONG userHandle) {
    if (!IsServiceRequest(type)) {
        return UnsupportedEvent(type);
    }
    Handler removed;  // released after the lock
    std::lock_guard lock(mutex_);
    // Only the first entry with the given user handle is removed; later duplicates stay installed.
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if (it->userHandle == userHandle) {
            removed = std::move(*it);
            handlers_.erase(it);
            return S_OK;
        }
    }
    return Failure(kErrorHandlerNotInstalled,
                   "UninstallHandler: no handler is installed with user handle " +
                       std::to_string(userHandle) + ".");
}

void ServiceRequestEvents::OnServiceRequest() {
    // Called by the transport on its own thread: only counts and wakes.
    std::lock_guard lock(mutex_);
    // The count stops at maxQueue_. With the limit at 50 and 50 requests waiting, a 51st is not
    // counted for Wait but still goes to the pump when handlers are enabled.
    if (queueEnabled_ && queueLength_ < maxQueue_) {
        ++queueLength_;
        queued_.notify_one();
    }
    // Handler delivery is passed to the pump; Deliver then runs on the pump's thread, not on the
    // transport's.
    if (handlerEnabled_ && pump_) {
        pump_->OnServiceRequest();
    }
}

// Runs for one request: copies the handler list and the alive flag under the lock, then calls each
// handler with the lock released, so a handler may call Install, Disable or Stop without deadlock.
void ServiceRequestEvents::Deliver() {
    std::vector<Handler> handlers;
    std::shared_ptr<std::atomic<bool>> alive;
    {
        std::lock_guard lock(mutex_);
        if (!handlerEnabled_) {
            return;
        }
        handlers = handlers_;
        alive = alive_;
    }
    // One event object is shared by all handlers of this request; if it cannot be made, the
    // request is dropped without a report.
    auto event = com::MakeComObject<EventObject>(EVENT_SERVICE_REQ);
    if (!event) {
        return;
    }
    // owner_ is copied into a local before the loop, because once a handler has destroyed this
    // object its members must no longer be read.
    IEventManager* vi = owner_;
    for (const Handler& entry : handlers) {
        entry.handler->HandleEvent(vi, event.Get(), entry.userHandle);
        if (!alive->load()) {
            break;  // the handler released the session: nothing of it may be touched
        }
    }
}

}  // namespace norvanesa::visa
