// IIviDriverOperation and IIviDriverUtility on an initialised driver, against a scripted
// instrument: settings, the status-check switch, simulation, records, reset, self-test,
// error query and locking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "idl/IviDriverTypeLib.h"
#include "platform/com/bstr.h"
#include "platform/com/text.h"
#include "tests/support/driver_environment.h"
#include "tests/support/error_capture.h"
#include "tests/support/scripted_instrument.h"

namespace norvanesa::driver {
namespace {

using com::Bstr;
using com::ComPtr;
using test::CaptureError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets a scripted instrument named after the test and a driver initialised on its
// resource, with both boolean arguments VARIANT_FALSE and no option string, then fetches the
// operation and utility interfaces.
class ConnectedDriverTest : public test::DriverTest {
protected:
    void SetUp() override {
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dut_ = test::ScriptedInstrument(name_);
        ASSERT_TRUE(dut_);
        driver_ = env_.CreateDriver<IIviDriver>();
        ASSERT_TRUE(driver_);
        Bstr resource(com::Utf8ToWide(test::ScriptedResource(name_)));
        ASSERT_EQ(driver_->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, nullptr), S_OK);
        ASSERT_EQ(driver_->get_DriverOperation(operation_.GetAddressOf()), S_OK);
        ASSERT_EQ(driver_->get_Utility(utility_.GetAddressOf()), S_OK);
    }
    // Releases the interfaces and the driver before the scripted instrument they use is removed.
    void TearDown() override {
        operation_.Reset();
        utility_.Reset();
        driver_.Reset();
        test::RemoveScriptedInstrument(name_);
    }

    std::string name_;
    // Controller of the scripted instrument: fixed answers, queued replies and timeouts, and the
    // log of commands received.
    std::shared_ptr<visa::ScriptController> dut_;
    ComPtr<IIviDriver> driver_;
    ComPtr<IIviDriverOperation> operation_;
    ComPtr<IIviDriverUtility> utility_;
};

using FlagGet = HRESULT (IIviDriverOperation::*)(VARIANT_BOOL*);
using FlagPut = HRESULT (IIviDriverOperation::*)(VARIANT_BOOL);

// Each of the four plain flags is set to VARIANT_TRUE (-1), VARIANT_BOOL{1} and VARIANT_FALSE;
// only -1 reads back as true, so 1 reads back as false, and none of this reaches the instrument.
TEST_F(ConnectedDriverTest, PlainSettingsStoreTrueOnlyForAutomationTrue) {
    const struct {
        const char* name;
        FlagGet get;
        FlagPut put;
        const char* nullText;
    } flags[] = {
        {"Cache", &IIviDriverOperation::get_Cache, &IIviDriverOperation::put_Cache,
         "get_Cache, parameter pbCache"},
        {"InterchangeCheck", &IIviDriverOperation::get_InterchangeCheck,
         &IIviDriverOperation::put_InterchangeCheck,
         "get_InterchangeCheck, parameter pbInterchangeCheck"},
        {"RangeCheck", &IIviDriverOperation::get_RangeCheck, &IIviDriverOperation::put_RangeCheck,
         "get_RangeCheck, parameter pbRangeCheck"},
        {"RecordCoercions", &IIviDriverOperation::get_RecordCoercions,
         &IIviDriverOperation::put_RecordCoercions,
         "get_RecordCoercions, parameter pbRecordCoercions"},
    };
    // Raw pointer for calling the table's pointer-to-member get and put functions.
    IIviDriverOperation* op = operation_.Get();
    for (const auto& f : flags) {
        for (VARIANT_BOOL put : {VARIANT_TRUE, VARIANT_BOOL{1}, VARIANT_FALSE}) {
            ASSERT_EQ((op->*f.put)(put), S_OK) << f.name;
            // Preset to 7 so an out value that is never written shows up as a failure.
            VARIANT_BOOL value = 7;
            ASSERT_EQ((op->*f.get)(&value), S_OK) << f.name;
            EXPECT_EQ(value, put == VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE) << f.name << put;
        }
        // A null out pointer is reported with the getter's method and parameter names from the
        // row.
        const auto error = CaptureError((op->*f.get)(nullptr));
        EXPECT_EQ(error.Description(),
                  std::string("NorvaneSa: Null pointer passed for method ") + f.nullText + ".\r");
    }
    EXPECT_THAT(dut_->Commands(), IsEmpty());
}

TEST_F(ConnectedDriverTest, StatusCheckSwitchClearsStatusAndChecksLaterCommands) {
    // Trace: enabling sends "*CLS" with no check after it; each reset is "*RST;*OPC?", answered by
    // the fixed "1", and gets an "*ESR?" answered 0 only while checks are on; disabling sends
    // "*CLS" again.
    dut_->SetAnswer("*ESR?", "0\n");
    dut_->SetAnswer("*RST;*OPC?", "1\n");
    ASSERT_EQ(operation_->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
    ASSERT_EQ(utility_->ResetWithDefaults(), S_OK);
    ASSERT_EQ(operation_->put_QueryInstrumentStatus(VARIANT_FALSE), S_OK);
    ASSERT_EQ(utility_->ResetWithDefaults(), S_OK);
    EXPECT_THAT(dut_->Commands(),
                ElementsAre("*CLS\n", "*RST;*OPC?\n", "*ESR?\n",
                            // the check after this "*CLS" still follows the old setting
                            "*CLS\n", "*ESR?\n", "*RST;*OPC?\n"));
}

TEST_F(ConnectedDriverTest, SimulationStateIsFixedAndRecordsAreNotKept) {
    // FALSE matches the state the driver was initialised with and is accepted; asking for TRUE
    // fails with 0x80047062.
    EXPECT_EQ(operation_->put_Simulate(VARIANT_FALSE), S_OK);
    const auto change = CaptureError(operation_->put_Simulate(VARIANT_TRUE));
    EXPECT_EQ(static_cast<std::uint32_t>(change.hr), 0x80047062u);
    EXPECT_EQ(change.Description(), "NorvaneSa: The simulation state cannot be changed.\r");

    // RecordCoercions can be switched on, yet GetNextCoercionRecord is unsupported (0x80047011)
    // and still leaves the caller's string null.
    ASSERT_EQ(operation_->put_RecordCoercions(VARIANT_TRUE), S_OK);
    Bstr record(L"left by the caller");
    const auto coercion = CaptureError(operation_->GetNextCoercionRecord(record.Out()));
    EXPECT_EQ(static_cast<std::uint32_t>(coercion.hr), 0x80047011u);
    EXPECT_EQ(coercion.Description(),
              "NorvaneSa: Does not support this class-compliant feature: method "
              "GetNextCoercionRecord.\r");
    EXPECT_TRUE(record.IsNull());
    const auto warning = CaptureError(operation_->GetNextInterchangeWarning(nullptr));
    EXPECT_EQ(warning.Description(),
              "NorvaneSa: Null pointer passed for method GetNextInterchangeWarning, parameter "
              "pbstrWarning.\r");
    // These return S_OK even though no records are kept.
    EXPECT_EQ(operation_->InvalidateAllAttributes(), S_OK);
    EXPECT_EQ(operation_->ClearInterchangeWarnings(), S_OK);
    EXPECT_EQ(operation_->ResetInterchangeCheck(), S_OK);

    Bstr text;
    // After initialising from a resource string, LogicalName is an empty but non-null string.
    ASSERT_EQ(operation_->get_LogicalName(text.Out()), S_OK);
    EXPECT_FALSE(text.IsNull());
    EXPECT_EQ(text.Length(), 0u);
}

TEST_F(ConnectedDriverTest, ResetTurnsContinuousMeasurementOff) {
    // Reset adds ":INIT:CONT 0" after "*RST;*OPC?", while ResetWithDefaults sends the reset query
    // alone.
    dut_->SetAnswer("*RST;*OPC?", "1\n");
    ASSERT_EQ(utility_->Reset(), S_OK);
    ASSERT_EQ(utility_->ResetWithDefaults(), S_OK);
    EXPECT_THAT(dut_->Commands(), ElementsAre("*RST;*OPC?\n", ":INIT:CONT 0\n", "*RST;*OPC?\n"));

    // With the fixed answer removed and a read timeout queued, the reset query times out; Reset
    // returns 0x80040604 under IIviDriverUtility and does not go on to send ":INIT:CONT 0".
    dut_->SetAnswer("*RST;*OPC?", "");
    dut_->QueueReadTimeout();
    const auto error = CaptureError(utility_->Reset());
    EXPECT_EQ(static_cast<std::uint32_t>(error.hr), 0x80040604u);
    EXPECT_EQ(error.guid, IIviDriverUtility::iid);
    EXPECT_NE(dut_->Commands().back(), ":INIT:CONT 0\n");
}

TEST_F(ConnectedDriverTest, SelfTestReportsPassOrFail) {
    // "*TST?" answered 0 gives code 0 and "Selftest passed", 1 gives 1 and "Selftest failed"; code
    // is preset to 99 to show that it is written.
    for (const auto& [reply, result, message] :
         {std::tuple{"0\n", 0, L"Selftest passed"}, std::tuple{"1\n", 1, L"Selftest failed"}}) {
        dut_->QueueReply(reply);
        LONG code = 99;
        Bstr text;
        ASSERT_EQ(utility_->SelfTest(&code, text.Out()), S_OK);
        EXPECT_EQ(code, result);
        EXPECT_EQ(text.Str(), message);
    }
    EXPECT_EQ(dut_->Commands().back(), "*TST?\n");

    LONG code = 0;
    BSTR in = SysAllocString(L"given by the caller");
    // The description names pResult although pMessage is valid.
    const auto noResult = CaptureError(utility_->SelfTest(nullptr, &in));
    EXPECT_EQ(noResult.Description(),
              "NorvaneSa: Null pointer passed for method SelfTest, parameter pResult.\r");
    EXPECT_EQ(in, nullptr);  // the caller's text was freed
    const auto noMessage = CaptureError(utility_->SelfTest(&code, nullptr));
    EXPECT_EQ(noMessage.Description(),
              "NorvaneSa: Null pointer passed for method SelfTest, parameter pMessage.\r");
}

TEST_F(ConnectedDriverTest, ErrorQueryReadsOneEntryOfTheQueue) {
    const struct {
        const char* reply;
        HRESULT result;
        LONG code;
        const wchar_t* message;  // nullptr: no text
    } cases[] = {
        {"+0,\"No error\"\n", S_OK, 0, L"No error"},
        {"-113,\"Undefined header\"\n", S_OK, -113, L"Undefined header"},
        {"-222,\"Don't\"\n", S_OK, -222, L"Don"},
        {"-410,\"\"\n", E_FAIL, -410, nullptr},
        {"garbage\n", E_FAIL, 0, nullptr},
    };
    // ErrorQuery sends "SYST:ERR?" and reads the reply as ParseErrorQueryReply does: a code and a
    // non-empty quoted message give S_OK; anything less gives E_FAIL without error information, a
    // null message and whatever code was read, 0 for "garbage"; the caller's string is replaced
    // each time.
    for (const auto& c : cases) {
        dut_->QueueReply(c.reply);
        LONG code = 99;
        BSTR message = SysAllocString(L"given by the caller");
        const auto error = CaptureError(utility_->ErrorQuery(&code, &message));
        EXPECT_EQ(error.hr, c.result) << c.reply;
        EXPECT_FALSE(error.present) << c.reply;
        EXPECT_EQ(code, c.code) << c.reply;
        if (c.message == nullptr)
            EXPECT_EQ(message, nullptr) << c.reply;
        else
            EXPECT_STREQ(message, c.message) << c.reply;
        // Frees the string the driver returned; SysFreeString accepts null.
        SysFreeString(message);
    }
    EXPECT_EQ(dut_->Commands().front(), "SYST:ERR?\n");
    // With both pointers null, pMessage is named, so it is checked before pCode.
    const auto noCode = CaptureError(utility_->ErrorQuery(nullptr, nullptr));
    EXPECT_EQ(noCode.Description(),
              "NorvaneSa: Null pointer passed for method ErrorQuery, parameter pMessage.\r");
    BSTR message = nullptr;
    const auto noMessage = CaptureError(utility_->ErrorQuery(nullptr, &message));
    EXPECT_EQ(noMessage.Description(),
              "NorvaneSa: Null pointer passed for method ErrorQuery, parameter pCode.\r");
}

TEST_F(ConnectedDriverTest, PendingInstrumentErrorFailsTheFirstErrorQueryOnly) {
    // Checks are switched on; the empty answer afterwards lets the next "*ESR?" take a queued
    // reply instead of a fixed one.
    dut_->SetAnswer("*ESR?", "0\n");
    ASSERT_EQ(operation_->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
    dut_->SetAnswer("*ESR?", "");
    // The first reply answers "SYST:ERR?" and "32" answers the status check ErrorQuery itself
    // runs; that check fails with 0x80047001, the entry read is not returned and message stays
    // null.
    dut_->QueueReply("-113,\"Undefined header\"\n");
    dut_->QueueReply("32\n");
    LONG code = 0;
    BSTR message = nullptr;
    const auto first = CaptureError(utility_->ErrorQuery(&code, &message));
    EXPECT_EQ(static_cast<std::uint32_t>(first.hr), 0x80047001u);
    EXPECT_EQ(message, nullptr);
    // With "0" queued for the next check, the following query succeeds and returns its text.
    dut_->QueueReply("+0,\"No error\"\n");
    dut_->QueueReply("0\n");
    ASSERT_EQ(utility_->ErrorQuery(&code, &message), S_OK);
    EXPECT_STREQ(message, L"No error");
    SysFreeString(message);
}

TEST_F(ConnectedDriverTest, LockingIsNotOfferedAndDisableSendsNothing) {
    // Both calls run while the list is built and return 0x80047011 without instrument traffic.
    for (const auto& [hr, method] : {std::pair{utility_->LockObject(), "LockObject"},
                                     std::pair{utility_->UnlockObject(), "UnlockObject"}}) {
        EXPECT_EQ(static_cast<std::uint32_t>(hr), 0x80047011u) << method;
    }
    const auto error = CaptureError(utility_->UnlockObject());
    EXPECT_EQ(error.Description(),
              "NorvaneSa: Does not support this class-compliant feature: method UnlockObject.\r");
    // Disable succeeds and, like the lock calls, sends no command.
    EXPECT_EQ(utility_->Disable(), S_OK);
    EXPECT_THAT(dut_->Commands(), IsEmpty());
}

}  // namespace
}  // namespace norvanesa::driver
