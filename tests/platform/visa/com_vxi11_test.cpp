// A VXI-11 session through COM against the simulator, as the driver uses one: service
// requests through the interrupt channel reach an installed event handler whose serial poll
// sees the request, remote control goes through IGpib, and a VXI-11 I/O timeout becomes the
// VISA-COM timeout code with error information.
#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/com/com_object.h"
#include "platform/visa/status.h"
#include "tests/platform/visa/com_test_support.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/vxi11_fixture.h"

namespace norvanesa::visa {
namespace {

using testing::Bstr;
using testing::CaptureError;
using testing::ComPtr;
using testing::ComSessionTest;

// Serial-polls the session from inside each HandleEvent, as the driver's handler does.
class PollingHandler final : public com::ComObject<PollingHandler, IEventHandler> {
public:
    HRESULT HandleEvent(IEventManager* vi, IEvent*, LONG) override {
        SHORT stb = -1;
        ComPtr<IMessage> message;
        if (SUCCEEDED(vi->QueryInterface(IID_PPV_ARGS(&message))))
            message->ReadSTB(&stb);
        std::lock_guard lock(mutex_);
        polled_.push_back(stb);
        changed_.notify_all();
        return S_OK;
    }
    // The status bytes polled so far, after waiting (with a generous bound) for `n`.
    std::vector<SHORT> WaitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return polled_.size() >= n; });
        return polled_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SHORT> polled_;
};

class ComVxi11Test : public ComSessionTest {
protected:
    void SetUp() override {
        ComSessionTest::SetUp();
        message_ = Open("TCPIP0::127.0.0.1::inst0::INSTR",
                        L"PortmapperPort=" + std::to_wstring(vxi11_.portmapper_port()));
        ASSERT_TRUE(message_);
    }
    void TearDown() override { message_ = nullptr; }

    HRESULT Write(const wchar_t* text) {
        LONG written = 0;
        Bstr command(text);
        return message_->WriteString(command.Get(), &written);
    }

    norvanesa::test::SimulatorFixture sim_{"KV700A"};
    norvanesa::test::Vxi11Fixture vxi11_{sim_.instrument()};
    ComPtr<IMessage> message_;
};

TEST_F(ComVxi11Test, ServiceRequestsReachTheEventHandler) {
    ComPtr<IEventManager> events;
    ASSERT_EQ(message_.As(&events), S_OK);
    auto handler = com::MakeComObject<PollingHandler>();
    ASSERT_EQ(events->InstallHandler(EVENT_SERVICE_REQ, handler.Get(), 1, 0), S_OK);
    ASSERT_EQ(events->EnableEvent(EVENT_SERVICE_REQ, EVENT_HNDLR, 0), S_OK);

    ASSERT_EQ(Write(L"*SRE 16\n"), S_OK);
    ASSERT_EQ(Write(L"*IDN?\n"), S_OK);  // the response sets MAV: a service request
    const auto polled = handler->WaitFor(1);
    ASSERT_EQ(polled.size(), 1u);
    EXPECT_EQ(polled[0], 0x50) << "the handler's poll sees RQS with MAV";
    Bstr reply;
    ASSERT_EQ(message_->ReadString(200, reply.Out()), S_OK);
    EXPECT_THAT(reply.Str(), ::testing::HasSubstr(L"KV700A"));

    ASSERT_EQ(events->DisableEvent(EVENT_SERVICE_REQ, EVENT_HNDLR, 0), S_OK);
    ASSERT_EQ(events->UninstallHandler(EVENT_SERVICE_REQ, 1, 0), S_OK);
}

TEST_F(ComVxi11Test, RemoteControlAndTimeoutsAsTheDriverSeesThem) {
    ComPtr<IGpib> gpib;
    ASSERT_EQ(message_.As(&gpib), S_OK);
    EXPECT_EQ(gpib->ControlREN(GPIB_REN_ASSERT_AND_ADDRESS), S_OK);
    EXPECT_EQ(gpib->ControlREN(GPIB_REN_GTL), S_OK);
    // Local lockout has no VXI-11 call: "not supported", which the driver accepts.
    EXPECT_EQ(CaptureError(gpib->ControlREN(GPIB_REN_LLO)).hr, static_cast<HRESULT>(0x80040067));

    ComPtr<IVisaSession> session;
    ASSERT_EQ(message_.As(&session), S_OK);
    ASSERT_EQ(session->put_Timeout(100), S_OK);
    sim_.instrument().SetFaults([] {
        sim::FaultPlan plan;
        plan.faults.push_back(sim::FaultPlan::Parse("silent@*IDN?"));
        return plan;
    }());
    ASSERT_EQ(Write(L"*IDN?\n"), S_OK);
    Bstr reply;
    const auto error = CaptureError(message_->ReadString(200, reply.Out()));
    EXPECT_EQ(error.hr, static_cast<HRESULT>(0x80040015));
    EXPECT_TRUE(error.present);
    EXPECT_THAT(error.Description(), ::testing::HasSubstr("error 15 (I/O timeout)"));
    EXPECT_EQ(message_->Clear(), S_OK);
}

}  // namespace
}  // namespace norvanesa::visa
