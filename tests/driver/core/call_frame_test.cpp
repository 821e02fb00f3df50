// The call frame: refusal before a connection, the interface of each report, nesting,
// clearing of stale error information, exceptions, and two threads calling at once.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "driver/core/call_frame.h"
#include "driver/core/current_interface.h"
#include "driver/module/norvanesa_object.h"
#include "platform/com/error_report.h"
#include "tests/support/driver_environment.h"
#include "tests/support/error_capture.h"

namespace norvanesa::driver {
namespace {

using test::CaptureError;

// The interface every outer call in these tests names; reports from outer calls are checked
// against it.
constexpr InterfaceInfo kOuter = InterfaceInfoOf<IIviDriverUtility>("IIviDriverUtility");

class CallFrameTest : public test::DriverTest {
protected:
    // Makes guarded frames run without a connection: connected and initialised.
    void PretendConnected() {
        // Both conditions are needed, as the first test shows: the guarded frame refuses while
        // either one is missing.
        session_.initialized = true;
        session_.connectedDriver.store(driver_.Get());
    }

    com::ComPtr<NorvaneSaObject> driver_ = com::MakeComObject<NorvaneSaObject>();
    SessionState& session_ = driver_->Session();
};

TEST_F(CallFrameTest, GuardedFrameRefusesUntilConnectedAndInitialized) {
    // With neither set, the guarded frame refuses with the refusal code before running its body.
    EXPECT_EQ(
        static_cast<std::uint32_t>(GuardedCall(*driver_, kOuter, "Disable", [] { return S_OK; })),
        0x8004701Du);

    // Connected but Initialized (read through IIviDriver) answers false.
    session_.connectedDriver.store(driver_.Get());
    bool ran = false;
    // Still the same refusal code while only connected, and ran stays false, so the body was never
    // entered.
    const auto notInitialized = CaptureError(GuardedCall(*driver_, kOuter, "Disable", [&] {
        ran = true;
        return S_OK;
    }));
    EXPECT_EQ(static_cast<std::uint32_t>(notInitialized.hr), 0x8004701Du);
    EXPECT_FALSE(ran);

    session_.initialized = true;
    EXPECT_EQ(GuardedCall(*driver_, kOuter, "Disable",
                          [&] {
                              ran = true;
                              return S_OK;
                          }),
              S_OK);
    EXPECT_TRUE(ran);
    // Clears the connection the test set up.
    session_.connectedDriver.store(nullptr);
}

TEST_F(CallFrameTest, NestedCallRestoresTheOuterInterfaceForItsLaterError) {
    GUID nestedGuid = GUID_NULL;
    // Unguarded, so the outer body runs without a connection, while the nested get_Cache goes
    // through its own guarded frame and is refused.
    const auto outer = CaptureError(UnguardedCall(*driver_, kOuter, "SelfTest", [&] {
        VARIANT_BOOL cache = VARIANT_FALSE;
        // Refused: not connected. Its report names IIviDriverOperation.
        EXPECT_TRUE(FAILED(driver_->OwnOperation().get_Cache(&cache)));
        // The refused nested call left error information behind; its guid is taken to show which
        // interface that report names.
        nestedGuid = CaptureError(E_FAIL).guid;
        // This later report comes after the nested call has returned, so it must name the outer
        // interface again.
        return driver_->ReportNullPointer("SelfTest", "pResult");
    }));
    EXPECT_EQ(nestedGuid, IIviDriverOperation::iid);
    EXPECT_EQ(outer.guid, IIviDriverUtility::iid);
    EXPECT_EQ(outer.Description(),
              "NorvaneSa: Null pointer passed for method SelfTest, parameter pResult.\r");
    // After the outer frame ends, no interface is current.
    EXPECT_EQ(CurrentInterface(), GUID_NULL);
}

TEST_F(CallFrameTest, SuccessfulCallLeavesNoErrorInformation) {
    // Stale error information is set first, so the test can see that a successful getter clears
    // it.
    com::SetErrorDescription(E_FAIL, L"stale", L"left over from an earlier call");
    VARIANT_BOOL initialized = VARIANT_TRUE;
    EXPECT_EQ(driver_->OwnDriver().get_Initialized(&initialized), S_OK);
    // A fresh object is not initialised, and get_Initialized answers even without a connection.
    EXPECT_EQ(initialized, VARIANT_FALSE);
    EXPECT_FALSE(CaptureError(S_OK).present);
}

TEST_F(CallFrameTest, ExceptionsFromABodyBecomeDriverErrors) {
    // bad_alloc maps to the memory-allocation error, and its full description is checked.
    const auto memory = CaptureError(
        UnguardedCall(*driver_, kOuter, "Reset", []() -> HRESULT { throw std::bad_alloc(); }));
    EXPECT_EQ(static_cast<std::uint32_t>(memory.hr), 0x80047056u);
    EXPECT_EQ(memory.Description(), "NorvaneSa: Could not allocate necessary memory.\r");
    const auto other = CaptureError(UnguardedCall(
        *driver_, kOuter, "Reset", []() -> HRESULT { throw std::runtime_error("boom"); }));
    // Any other exception maps to a different, generic code.
    EXPECT_EQ(static_cast<std::uint32_t>(other.hr), 0x80047000u);
    // The critical section was left: another thread can enter it.
    std::thread([&] {
        EXPECT_TRUE(session_.criticalSection.try_lock());
        session_.criticalSection.unlock();
    }).join();
}

// Two threads call different interfaces of one object at once; each report must name the
// interface of its own call.
void CallConcurrently(NorvaneSaObject& driver, int rounds) {
    // Counts calls whose report is missing or names the other thread's interface; it is atomic
    // because both threads add to it.
    std::atomic<int> mismatches{0};
    auto operation = [&] {
        for (int i = 0; i < rounds; ++i) {
            // A null out-pointer makes get_Cache fail whether or not the call is connected, so
            // every round must fail and name IIviDriverOperation.
            const auto error = CaptureError(driver.OwnOperation().get_Cache(nullptr));
            if (!FAILED(error.hr) || error.guid != IIviDriverOperation::iid)
                ++mismatches;
        }
    };
    auto utility = [&] {
        for (int i = 0; i < rounds; ++i) {
            // SelfTest with null out-pointers fails in the same way and must name
            // IIviDriverUtility.
            const auto error = CaptureError(driver.OwnUtility().SelfTest(nullptr, nullptr));
            if (!FAILED(error.hr) || error.guid != IIviDriverUtility::iid)
                ++mismatches;
        }
    };
    std::thread a(operation);
    std::thread b(utility);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(CallFrameTest, ThreadsCallingAtOnceEachReportTheirOwnInterfaceWhenRefused) {
    // Not connected: every call is refused by its guard, and 300 rounds per thread give the two
    // threads many chances to interleave.
    CallConcurrently(*driver_, 300);
}

TEST_F(CallFrameTest, ThreadsCallingAtOnceEachReportTheirOwnInterfaceInsideTheBody) {
    // Connected: calls enter their bodies and fail there, so each thread's interface must also
    // hold through the body.
    PretendConnected();
    CallConcurrently(*driver_, 300);
    session_.connectedDriver.store(nullptr);
}

}  // namespace
}  // namespace norvanesa::driver
