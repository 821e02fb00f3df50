// A whole session against the simulated analyzer over a real loopback socket: created by
// programmatic identifier, initialised with identity check and reset, used, and closed;
// direct I/O through the driver's session; two client threads at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "idl/IviDriverTypeLib.h"
#include "idl/NorvaneSaFramework.h"
#include "idl/VisaComLib.h"
#include "platform/com/bstr.h"
#include "platform/com/text.h"
#include "tests/support/driver_environment.h"
#include "tests/support/error_capture.h"
#include "tests/support/simulator_fixture.h"

namespace norvanesa::driver {
namespace {

using com::Bstr;
using com::ComPtr;
using test::CaptureError;
using ::testing::HasSubstr;

// Each test begins with a driver already initialised against an "MQ650A" simulator and holding its
// identity, operation and utility interfaces. A fatal assertion in SetUp stops the test body from
// running.
class SimulatorSessionTest : public test::DriverTest {
protected:
    void SetUp() override {
        driver_ = env_.CreateDriver<IIviDriver>();
        ASSERT_TRUE(driver_);
        // The simulator's resource string is UTF-8, so it is widened before it becomes the BSTR
        // that Initialize takes.
        Bstr resource(com::Utf8ToWide(sim_.resource()));
        ASSERT_EQ(driver_->Initialize(resource.Get(), VARIANT_TRUE, VARIANT_TRUE, nullptr), S_OK);
        ASSERT_EQ(driver_->get_Identity(identity_.GetAddressOf()), S_OK);
        ASSERT_EQ(driver_->get_DriverOperation(operation_.GetAddressOf()), S_OK);
        ASSERT_EQ(driver_->get_Utility(utility_.GetAddressOf()), S_OK);
    }
    // The guard lets a test take over the Close itself. IdentityUtilityAndClose closes and then
    // resets driver_, so TearDown does not close a second time.
    void TearDown() override {
        if (driver_)
            driver_->Close();
    }

    // Members are destroyed in reverse order, so the simulator is declared first to outlive every
    // interface pointer declared after it.
    test::SimulatorFixture sim_{"MQ650A"};
    ComPtr<IIviDriver> driver_;
    ComPtr<IIviDriverIdentity> identity_;
    ComPtr<IIviDriverOperation> operation_;
    ComPtr<IIviDriverUtility> utility_;
};

TEST_F(SimulatorSessionTest, IdentityUtilityAndClose) {
    Bstr text;
    ASSERT_EQ(identity_->get_InstrumentModel(text.Out()), S_OK);
    EXPECT_EQ(text.Str(), L"MQ650A");
    ASSERT_EQ(identity_->get_GroupCapabilities(text.Out()), S_OK);
    EXPECT_THAT(com::WideToUtf8(text.View()), HasSubstr("IviSpecAnMarker"));

    // It starts at -1 so that a call leaving result untouched cannot pass the check for 0.
    LONG result = -1;
    ASSERT_EQ(utility_->SelfTest(&result, text.Out()), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text.Str(), L"Selftest passed");

    // With the status check on, Reset is followed by an instrument status query, so this Reset
    // also exercises that check.
    ASSERT_EQ(operation_->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
    ASSERT_EQ(utility_->Reset(), S_OK);
    LONG code = -1;
    ASSERT_EQ(utility_->ErrorQuery(&code, text.Out()), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text.Str(), L"No error");

    ASSERT_EQ(driver_->Close(), S_OK);
    // After Close, the sub-interface obtained before it still answers, but only with this failing
    // HRESULT.
    EXPECT_EQ(static_cast<std::uint32_t>(utility_->Disable()), 0x8004701Du);
    driver_.Reset();
}

TEST_F(SimulatorSessionTest, DirectIoHandsOutTheDriversSession) {
    ComPtr<IDirectIO> direct;
    // IDirectIO is reached by QueryInterface on the driver object itself, not through a property.
    ASSERT_EQ(driver_->QueryInterface(IID_PPV_ARGS(direct.GetAddressOf())), S_OK);
    ComPtr<IUnknown> session;
    // The session comes back as a plain IUnknown and has to be converted to IMessage before it can
    // be written or read.
    ASSERT_EQ(direct->get_Message(session.GetAddressOf()), S_OK);
    ComPtr<IMessage> message;
    ASSERT_EQ(session.As(&message), S_OK);
    Bstr query(L"*IDN?\n");
    LONG written = 0;
    ASSERT_EQ(message->WriteString(query.Get(), &written), S_OK);
    Bstr reply;
    ASSERT_EQ(message->ReadString(1024, reply.Out()), S_OK);
    EXPECT_THAT(com::WideToUtf8(reply.View()), HasSubstr("MQ650A"));
}

TEST_F(SimulatorSessionTest, TwoThreadsAtOnceEachSeeTheirOwnInterfaceInErrors) {
    // Both threads count into this atomic, so one counter gathers failures from both without a
    // data race.
    std::atomic<int> wrong{0};
    std::thread queries([&] {
        for (int i = 0; i < 40; ++i) {
            LONG code = -1;
            BSTR message = nullptr;
            // SysFreeString accepts a null BSTR, so the message is freed whether or not the call
            // filled it in.
            if (utility_->ErrorQuery(&code, &message) != S_OK || code != 0)
                ++wrong;
            SysFreeString(message);
            // The null arguments make the call fail. The error info it records must name
            // IIviDriverUtility even while the other thread is failing on IIviDriverOperation at
            // the same time.
            const auto error = CaptureError(utility_->ErrorQuery(nullptr, nullptr));
            if (error.guid != IIviDriverUtility::iid)
                ++wrong;
        }
    });
    std::thread settings([&] {
        for (int i = 0; i < 400; ++i) {
            const auto error = CaptureError(operation_->get_Cache(nullptr));
            // Each failing get_Cache must keep its own HRESULT and interface identifier and never
            // pick up those of the concurrent utility calls.
            if (static_cast<std::uint32_t>(error.hr) != 0x80047058u ||
                error.guid != IIviDriverOperation::iid)
                ++wrong;
        }
    });
    queries.join();
    settings.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace norvanesa::driver
