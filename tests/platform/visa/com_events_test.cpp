// Service-request events and remote control through COM, driven by a scripted instrument.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/com/com_object.h"
#include "platform/visa/status.h"
#include "tests/platform/visa/com_test_support.h"
#include "tests/support/scripted_instrument.h"

namespace norvanesa::visa {
namespace {

using testing::Bstr;
using testing::CaptureError;
using testing::ComPtr;
using testing::ComSessionTest;

// Records each HandleEvent call: the thread, the event type and the status byte read with
// ReadSTB from inside the handler (as a driver does).
class RecordingHandler final : public com::ComObject<RecordingHandler, IEventHandler> {
public:
    // Reads the event type, then serial-polls through the same session's IMessage, so stb stays -1
    // only when that interface is missing. The optional hook runs next, and the call is recorded
    // last. HandleEvent always returns S_OK.
    HRESULT HandleEvent(IEventManager* vi, IEvent* event, LONG userHandle) override {
        EventType type{};
        event->get_Type(&type);
        SHORT stb = -1;
        {
            // The inner scope drops this extra session reference before onEvent runs. A hook that
            // releases the test's references therefore does not leave one held here.
            ComPtr<IMessage> message;
            if (SUCCEEDED(vi->QueryInterface(IID_PPV_ARGS(&message)))) {
                message->ReadSTB(&stb);
            }
        }
        // Runs outside the lock, so a hook that sleeps does not block WaitFor or Count on the test
        // thread.
        if (onEvent) {
            onEvent();
        }
        // All four vectors grow under one lock, so index i in each describes the same call.
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
        types.push_back(type);
        statusBytes.push_back(stb);
        handles.push_back(userHandle);
        changed.notify_all();
        return S_OK;
    }

    // Returns false if fewer than n calls are recorded within 10 s. The predicate also covers
    // calls recorded before the wait began.
    bool WaitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return types.size() >= n; });
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return types.size();
    }

    // Read on the event thread without the lock, so tests set it before enabling events.
    std::function<void()> onEvent;
    // Guards the four vectors below and pairs with changed.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> threads;
    std::vector<EventType> types;
    std::vector<SHORT> statusBytes;
    std::vector<LONG> handles;
};

// Each test gets its own scripted instrument, keyed by the test's name, and a session opened on
// it. events_ is the same session object reached through IEventManager.
class ComEventsTest : public ComSessionTest {
protected:
    void SetUp() override {
        ComSessionTest::SetUp();
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dut_ = norvanesa::test::ScriptedInstrument(name_);
        ASSERT_TRUE(dut_);
        message_ = Open(norvanesa::test::ScriptedResource(name_));
        ASSERT_TRUE(message_);
        // Fails if the session object does not offer IEventManager.
        ASSERT_EQ(message_.As(&events_), S_OK);
        handler_ = com::MakeComObject<RecordingHandler>();
    }
    // Drops both session references before the instrument they were opened on is removed.
    void TearDown() override {
        events_ = nullptr;
        message_ = nullptr;
        norvanesa::test::RemoveScriptedInstrument(name_);
    }

    std::string name_;
    std::shared_ptr<ScriptController> dut_;
    ComPtr<IMessage> message_;
    ComPtr<IEventManager> events_;
    ComPtr<RecordingHandler> handler_;
};

// A request raised before EnableEvent adds no listener and is not delivered. After enabling, 0x60
// arrives with user handle 7 on a thread other than the test's. 0x40, raised after DisableEvent,
// is never recorded, so the count stays 1.
TEST_F(ComEventsTest, ServiceRequestsReachTheHandlerOnTheSessionsThread) {
    ASSERT_EQ(events_->InstallHandler(EVENT_SERVICE_REQ, handler_.Get(), 7, 0), S_OK);
    dut_->RaiseServiceRequest(0x41);
    EXPECT_EQ(dut_->ServiceRequestListeners(), 0) << "nothing delivered before EnableEvent";
    ASSERT_EQ(events_->EnableEvent(EVENT_SERVICE_REQ, EVENT_HNDLR, 0), S_OK);
    EXPECT_EQ(dut_->ServiceRequestListeners(), 1);
    dut_->RaiseServiceRequest(0x60);
    ASSERT_TRUE(handler_->WaitFor(1));
    EXPECT_EQ(handler_->types[0], EVENT_SERVICE_REQ);
    // The handler's ReadSTB returns the byte of the request being delivered, not the earlier 0x41.
    EXPECT_EQ(handler_->statusBytes[0], 0x60) << "the handler's serial poll sees the byte";
    EXPECT_EQ(handler_->handles[0], 7);
    EXPECT_NE(handler_->threads[0], std::this_thread::get_id());

    ASSERT_EQ(events_->DisableEvent(EVENT_SERVICE_REQ, EVENT_HNDLR, 0), S_OK);
    EXPECT_EQ(dut_->ServiceRequestListeners(), 0);
    dut_->RaiseServiceRequest(0x40);
    ASSERT_EQ(events_->UninstallHandler(EVENT_SERVICE_REQ, 7, 0), S_OK);
    EXPECT_EQ(handler_->Count(), 1u);
}

// Each call is rejected before anything is delivered. EnableEvent fails with no installed handler,
// EVENT_TRIG on the queue is refused, the suspend mechanism is refused, a null handler cannot be
// installed, and handle 3 was never installed.
TEST_F(ComEventsTest, EnableEventChecksItsArguments) {
    EXPECT_EQ(CaptureError(events_->EnableEvent(EVENT_SERVICE_REQ, EVENT_HNDLR, 0)).hr,
              kErrorHandlerNotInstalled);
    EXPECT_EQ(CaptureError(events_->EnableEvent(EVENT_TRIG, EVENT_QUEUE, 0)).hr,
              kErrorInvalidEvent);
    EXPECT_EQ(CaptureError(events_->EnableEvent(EVENT_SERVICE_REQ, EVENT_SUSPEND_HNDLR, 0)).hr,
              kErrorInvalidMechanism);
    EXPECT_EQ(CaptureError(events_->InstallHandler(EVENT_SERVICE_REQ, nullptr, 0, 0)).hr,
              kErrorInvalidHandler);
    EXPECT_EQ(CaptureError(events_->UninstallHandler(EVENT_SERVICE_REQ, 3, 0)).hr,
              kErrorHandlerNotInstalled);
}

// WaitOnEvent needs the queue mechanism enabled first. A 10 ms wait with nothing raised times out,
// while a 1000 ms wait after a raise returns the queued event.
TEST_F(ComEventsTest, QueueMechanismWithWaitOnEvent) {
    ComPtr<IEvent> event;
    EXPECT_EQ(CaptureError(events_->WaitOnEvent(0, EVENT_SERVICE_REQ, 0, event.GetAddressOf())).hr,
              kErrorNotEnabled);
    ASSERT_EQ(events_->EnableEvent(EVENT_SERVICE_REQ, EVENT_QUEUE, 0), S_OK);
    EXPECT_EQ(CaptureError(events_->WaitOnEvent(10, EVENT_SERVICE_REQ, 0, event.GetAddressOf())).hr,
              kErrorTimeout);
    dut_->RaiseServiceRequest(0x40);
    ASSERT_EQ(events_->WaitOnEvent(1000, EVENT_SERVICE_REQ, 0, event.GetAddressOf()), S_OK);
    EventType type{};
    ASSERT_EQ(event->get_Type(&type), S_OK);
    EXPECT_EQ(type, EVENT_SERVICE_REQ);
}

// The hook sleeps 100 ms. The test spins until the hook has started, then drops both references.
// handlerDone is already true afterwards, so the final release waited for the running handler.
// Once the session is closed, a new request reaches nobody.
TEST_F(ComEventsTest, ReleasingTheSessionWaitsForARunningHandler) {
    std::atomic<bool> inHandler{false};
    std::atomic<bool> handlerDone{false};
    handler_->onEvent = [&] {
        inHandler = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        handlerDone = true;
    };
    ASSERT_EQ(events_->InstallHandler(EVENT_SERVICE_REQ, handler_.Get(), 0, 0), S_OK);
    ASSERT_EQ(events_->EnableEvent(EVENT_SERVICE_REQ, EVENT_HNDLR, 0), S_OK);
    dut_->RaiseServiceRequest(0x40);
    // inHandler is set before the hook sleeps, so the references below are dropped while the
    // handler is still running.
    while (!inHandler) {
        std::this_thread::yield();
    }
    events_ = nullptr;
    message_ = nullptr;  // the last reference
    EXPECT_TRUE(handlerDone) << "the session was gone while its handler still ran";
    EXPECT_EQ(dut_->OpenSessions(), 0);
    dut_->RaiseServiceRequest(0x40);  // no session, no delivery
    EXPECT_EQ(handler_->Count(), 1u);
}

// The last references are dropped on the event thread from inside the handler. The session must
// still close and the handler call must return.
TEST_F(ComEventsTest, HandlerThatReleasesItsSessionDoesNotDeadlock) {
    std::atomic<bool> released{false};
    handler_->onEvent = [&] {
        // Drop the test's references from inside the handler: the session ends on the
        // event thread.
        events_ = nullptr;
        message_ = nullptr;
        released = true;
    };
    ASSERT_EQ(events_->InstallHandler(EVENT_SERVICE_REQ, handler_.Get(), 0, 0), S_OK);
    ASSERT_EQ(events_->EnableEvent(EVENT_SERVICE_REQ, EVENT_HNDLR, 0), S_OK);
    dut_->RaiseServiceRequest(0x40);
    // The hook runs before the call is recorded, so once WaitFor succeeds the references are
    // already gone.
    ASSERT_TRUE(handler_->WaitFor(1));
    EXPECT_TRUE(released);
    // Closing may finish after the handler returns, so the test polls 1000 times at 2 ms each,
    // about 2 s, before checking.
    for (int i = 0; i < 1000 && dut_->OpenSessions() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(dut_->OpenSessions(), 0);
}

// REN starts unknown, and LLO makes it asserted. Mode 7 is rejected with kErrorInvalidMode. Once
// the instrument refuses remote control, GTL fails with a code and a description. The instrument's
// log then holds exactly two entries, checked by value.
TEST_F(ComEventsTest, RemoteControlThroughIGpib) {
    ComPtr<IGpib> gpib;
    ASSERT_EQ(message_.As(&gpib), S_OK);
    LineState state{};
    ASSERT_EQ(gpib->get_RENState(&state), S_OK);
    EXPECT_EQ(state, STATE_UNKNOWN);
    ASSERT_EQ(gpib->ControlREN(GPIB_REN_LLO), S_OK);
    ASSERT_EQ(gpib->get_RENState(&state), S_OK);
    EXPECT_EQ(state, STATE_ASSERTED);
    EXPECT_EQ(CaptureError(gpib->ControlREN(static_cast<RENControlConst>(7))).hr,
              kErrorInvalidMode);
    dut_->SetRemoteControlSupported(false);
    auto refused = CaptureError(gpib->ControlREN(GPIB_REN_GTL));
    EXPECT_EQ(refused.hr, static_cast<HRESULT>(0x80040067));
    EXPECT_FALSE(refused.description.empty());
    auto log = dut_->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].value, 4);
    EXPECT_EQ(log[1].value, 6);
    // The same object answers every interface of the session.
    ComPtr<IUnknown> fromGpib, fromMessage;
    gpib.As(&fromGpib);
    message_.As(&fromMessage);
    EXPECT_EQ(fromGpib.Get(), fromMessage.Get());
}

// SetAnswer scripts the reply to "*IDN?", QueueReadTimeout fails the next read, and FailNext fails
// the next write with the given code and text. Commands still lists only the first write, so the
// failed write is not recorded.
TEST_F(ComEventsTest, ScriptedCommandsAndFailuresAsTheDriverSeesThem) {
    dut_->SetAnswer("*IDN?", "Norvane,MQ610A,SN1,A.01\n");
    LONG written = 0;
    Bstr idn(L"*IDN?\n");
    ASSERT_EQ(message_->WriteString(idn.Get(), &written), S_OK);
    Bstr reply;
    ASSERT_EQ(message_->ReadString(100, reply.Out()), S_OK);
    EXPECT_EQ(reply.Str(), L"Norvane,MQ610A,SN1,A.01\n");
    dut_->QueueReadTimeout();
    EXPECT_EQ(CaptureError(message_->ReadString(100, reply.Out())).hr,
              static_cast<HRESULT>(0x80040015));
    dut_->FailNext(ScriptedOperation::Write, kErrorIo, "scripted write failure");
    auto failed = CaptureError(message_->WriteString(idn.Get(), &written));
    EXPECT_EQ(failed.hr, kErrorIo);
    EXPECT_EQ(failed.Description(), "scripted write failure");
    EXPECT_THAT(dut_->Commands(), ::testing::ElementsAre("*IDN?\n"));
}

}  // namespace
}  // namespace norvanesa::visa
