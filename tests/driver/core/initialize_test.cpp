// Initialize and Close through CoCreateInstance: against a scripted instrument for the exact
// traffic and each failing step, through the configuration store for logical names, and
// against the driver's playback file for simulation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "idl/IviDriverTypeLib.h"
#include "platform/com/bstr.h"
#include "platform/com/text.h"
#include "platform/iviconfig/config_store.h"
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

// Fixture that creates the driver through the test environment and a scripted instrument named
// after the current test, so each test gets its own resource.
class InitializeTest : public test::DriverTest {
protected:
    void SetUp() override {
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dut_ = test::ScriptedInstrument(name_);
        ASSERT_TRUE(dut_);
        resource_ = com::Utf8ToWide(test::ScriptedResource(name_));
        // The operation and identity interfaces are fetched once here and used by every test.
        driver_ = env_.CreateDriver<IIviDriver>();
        ASSERT_TRUE(driver_);
        ASSERT_EQ(driver_->get_DriverOperation(operation_.GetAddressOf()), S_OK);
        ASSERT_EQ(driver_->get_Identity(identity_.GetAddressOf()), S_OK);
    }
    void TearDown() override {
        // The interfaces, the driver last, are released before the scripted instrument is removed.
        operation_.Reset();
        identity_.Reset();
        driver_.Reset();
        test::RemoveScriptedInstrument(name_);
    }

    HRESULT Initialize(const std::wstring& resource, bool idQuery, bool reset,
                       const wchar_t* options = nullptr) {
        Bstr name(resource);
        // A null options pointer is sent as an empty BSTR, not a null one.
        Bstr optionString(options != nullptr ? options : L"");
        return driver_->Initialize(name.Get(), idQuery ? VARIANT_TRUE : VARIANT_FALSE,
                                   reset ? VARIANT_TRUE : VARIANT_FALSE, optionString.Get());
    }
    bool Initialized() {
        VARIANT_BOOL value = VARIANT_FALSE;
        EXPECT_EQ(driver_->get_Initialized(&value), S_OK);
        return value == VARIANT_TRUE;
    }
    std::wstring Text(HRESULT (IIviDriverOperation::*get)(BSTR*)) {
        Bstr text;
        // Calls the given IIviDriverOperation getter through the member pointer and expects a
        // non-null BSTR even for empty text.
        EXPECT_EQ((operation_.Get()->*get)(text.Out()), S_OK);
        EXPECT_FALSE(text.IsNull());
        return text.Str();
    }
    std::wstring Model() {
        Bstr model;
        EXPECT_EQ(identity_->get_InstrumentModel(model.Out()), S_OK);
        return model.Str();
    }

    std::string name_;
    std::wstring resource_;
    std::shared_ptr<visa::ScriptController> dut_;
    ComPtr<IIviDriver> driver_;
    ComPtr<IIviDriverOperation> operation_;
    ComPtr<IIviDriverIdentity> identity_;
};

TEST_F(InitializeTest, PlainAddressConnectsWithoutTrafficAndCloseOnce) {
    // A plain resource with no ID query and no reset sends nothing to the instrument.
    ASSERT_EQ(Initialize(resource_, false, false), S_OK);
    EXPECT_TRUE(Initialized());
    EXPECT_THAT(dut_->Commands(), IsEmpty());
    EXPECT_EQ(Text(&IIviDriverOperation::get_IoResourceDescriptor), resource_);
    // No logical name was used, so the logical name reads as empty.
    EXPECT_EQ(Text(&IIviDriverOperation::get_LogicalName), L"");

    ASSERT_EQ(driver_->Close(), S_OK);
    EXPECT_FALSE(Initialized());
    // Close leaves no session open on the instrument.
    EXPECT_EQ(dut_->OpenSessions(), 0);
    const auto again = CaptureError(driver_->Close());
    // A second Close is refused with the same code as an uninitialised call, and the report names
    // IIviDriver.
    EXPECT_EQ(static_cast<std::uint32_t>(again.hr), 0x8004701Du);
    EXPECT_EQ(again.guid, IIviDriver::iid);

    // A new Initialize after Close queries the identity again.
    dut_->SetAnswer("*IDN?", "Norvane Technologies,TM390B,SN7,B.02\n");
    ASSERT_EQ(Initialize(resource_, true, false), S_OK);
    EXPECT_EQ(Model(), L"TM390B");
    // This Initialize sends only the identity query.
    EXPECT_THAT(dut_->Commands(), ElementsAre("*IDN?\n"));
}

TEST_F(InitializeTest, IdentityQueryAndResetSendTheirCommands) {
    // The reply pads the model with spaces and puts text after an apostrophe in the revision; the
    // model is read as MQ630A and the revision stops at A.03.
    dut_->SetAnswer("*IDN?", "Norvane Technologies, MQ630A ,SN42,A.03'x,y\n");
    dut_->SetAnswer("*RST;*OPC?", "1\n");
    ASSERT_EQ(Initialize(resource_, true, true), S_OK);
    // The identity query goes before the reset, and the reset waits for the answer to *OPC?.
    EXPECT_THAT(dut_->Commands(), ElementsAre("*IDN?\n", "*RST;*OPC?\n"));
    EXPECT_EQ(Model(), L"MQ630A");
    Bstr text;
    ASSERT_EQ(identity_->get_InstrumentManufacturer(text.Out()), S_OK);
    EXPECT_EQ(text.Str(), L"Norvane Technologies");
    ASSERT_EQ(identity_->get_InstrumentFirmwareRevision(text.Out()), S_OK);
    EXPECT_EQ(text.Str(), L"A.03");          // an apostrophe ends the split
    EXPECT_EQ(dut_->Commands().size(), 2u);  // the identity is read once
}

TEST_F(InitializeTest, FailedIdentityCheckLeavesTheDriverInitialized) {
    // Three failing identity checks: an unknown model, a lowercase model with no further fields,
    // and a read that times out.
    const struct {
        const char* reply;  // nullptr: the read times out
    } cases[] = {
        {"Norvane Technologies,XX100A,SN1,A\n"}, {"Norvane Technologies,mq610a\n"}, {nullptr}};
    for (const auto& c : cases) {
        if (c.reply != nullptr)
            dut_->SetAnswer("*IDN?", c.reply);
        else {
            // An empty answer plus a queued timeout makes the *IDN? read time out.
            dut_->SetAnswer("*IDN?", "");
            dut_->QueueReadTimeout();
        }
        const auto error = CaptureError(Initialize(resource_, true, true));
        EXPECT_EQ(static_cast<std::uint32_t>(error.hr), 0x8004705Eu);
        EXPECT_EQ(error.Description(), "NorvaneSa: Instrument ID query failed.\r");
        EXPECT_EQ(error.guid, IIviDriver::iid);
        // The instrument stays connected after the failed check, so the driver is still
        // initialised.
        EXPECT_TRUE(Initialized());
        const auto second = CaptureError(Initialize(resource_, false, false));
        // Initialize while already initialised is refused with its own code.
        EXPECT_EQ(static_cast<std::uint32_t>(second.hr), 0x80047061u);
        // Closes before the next case, so each case starts uninitialised.
        ASSERT_EQ(driver_->Close(), S_OK);
    }
    // No reset after a failed identity check.
    for (const auto& command : dut_->Commands())
        EXPECT_NE(command, "*RST;*OPC?\n");
}

TEST_F(InitializeTest, FailedResetIsReported) {
    // The read of the reset's *OPC? times out; the reset error is reported, yet the driver stays
    // initialised.
    dut_->QueueReadTimeout();
    const auto error = CaptureError(Initialize(resource_, false, true));
    EXPECT_EQ(static_cast<std::uint32_t>(error.hr), 0x8004705Fu);
    EXPECT_EQ(error.Description(), "NorvaneSa: Instrument reset failed.\r");
    EXPECT_TRUE(Initialized());
}

TEST_F(InitializeTest, FailedOpenLeavesTheDriverUninitialized) {
    const auto error =
        CaptureError(Initialize(L"TCPIP::127.0.0.1::1::SOCKET", false, false, L"RangeCheck=0"));
    EXPECT_EQ(static_cast<std::uint32_t>(error.hr), 0x80040603u);
    EXPECT_FALSE(Initialized());
    // The next Initialize starts over with default settings.
    ASSERT_EQ(Initialize(resource_, false, false), S_OK);
    VARIANT_BOOL rangeCheck = VARIANT_FALSE;
    ASSERT_EQ(operation_->get_RangeCheck(&rangeCheck), S_OK);
    // RangeCheck is true again: the option from the failed Initialize was not kept.
    EXPECT_EQ(rangeCheck, VARIANT_TRUE);
}

TEST_F(InitializeTest, LogicalNameBringsAddressAndSettingsAndOptionsWin) {
    env_.Store().AddSession("MySA", "MySA session", test::ScriptedResource(name_));
    env_.Store().Edit([](iviconfig::ConfigStore& store) {
        auto session = store.driverSessions.Get("MySA session");
        // The session turns caching and range checking off and instrument status queries on.
        session->cache = false;
        session->rangeCheck = false;
        session->queryInstrStatus = true;
    });
    // An answer to *ESR? is prepared because the session turns status queries on.
    dut_->SetAnswer("*ESR?", "0\n");
    // The option string's RangeCheck=1 overrides the session's false, while cache and status keep
    // the session's values.
    ASSERT_EQ(Initialize(L"MySA", false, false, L"RangeCheck=1"), S_OK);
    EXPECT_EQ(Text(&IIviDriverOperation::get_LogicalName), L"MySA");
    EXPECT_EQ(Text(&IIviDriverOperation::get_IoResourceDescriptor), resource_);
    VARIANT_BOOL cache = VARIANT_TRUE;
    VARIANT_BOOL rangeCheck = VARIANT_FALSE;
    VARIANT_BOOL status = VARIANT_FALSE;
    ASSERT_EQ(operation_->get_Cache(&cache), S_OK);
    ASSERT_EQ(operation_->get_RangeCheck(&rangeCheck), S_OK);
    ASSERT_EQ(operation_->get_QueryInstrumentStatus(&status), S_OK);
    EXPECT_EQ(cache, VARIANT_FALSE);
    EXPECT_EQ(rangeCheck, VARIANT_TRUE);
    EXPECT_EQ(status, VARIANT_TRUE);
}

TEST_F(InitializeTest, SimulationUsesThePlaybackEntryOfTheStore) {
    // With Simulate=true, the GPIB address passed in is replaced by the store's playback entry, a
    // PBKSIM descriptor naming the driver's .apr file under the IVI root.
    ASSERT_EQ(Initialize(L"GPIB::99::INSTR", true, true, L"Simulate=true"), S_OK);
    EXPECT_EQ(Text(&IIviDriverOperation::get_IoResourceDescriptor),
              com::Utf8ToWide("PBKSIM::" + env_.IviRoot() +
                              "Drivers\\NorvaneSa\\NorvaneSa.apr::GPIB::10::INSTR"));
    EXPECT_EQ(Model(), L"MQ610A");  // the initial setting "Model"
    ASSERT_EQ(driver_->Close(), S_OK);

    // DriverSetup=Model=mq630a selects the model, which then reads as MQ630A.
    ASSERT_EQ(
        Initialize(L"GPIB::99::INSTR", true, false, L"Simulate=true, DriverSetup=Model=mq630a"),
        S_OK);
    EXPECT_EQ(Model(), L"MQ630A");
    ASSERT_EQ(driver_->Close(), S_OK);

    // An unsupported model fails the identity check at Initialize.
    const auto unknown = CaptureError(
        Initialize(L"GPIB::99::INSTR", true, false, L"Simulate=true, DriverSetup=Model=ZZ1"));
    EXPECT_EQ(static_cast<std::uint32_t>(unknown.hr), 0x8004705Eu);
    ASSERT_EQ(driver_->Close(), S_OK);

    // Without the check at Initialize, the first read of the model reports it. The insert
    // ends with a full stop of its own, so the text ends with two.
    ASSERT_EQ(Initialize(L"GPIB::99::INSTR", false, false, L"Simulate=true, DriverSetup=Model=ZZ1"),
              S_OK);
    Bstr model;
    const auto read = CaptureError(identity_->get_InstrumentModel(model.Out()));
    EXPECT_EQ(static_cast<std::uint32_t>(read.hr), 0x80040603u);
    EXPECT_EQ(read.Description(),
              "NorvaneSa: IO error: Specified model is not supported by this driver..\r");
}

TEST_F(InitializeTest, SimulationFailsWithoutAUsablePlaybackEntry) {
    // DriverSetup=Simulate=Nope names an entry the settings lack, so Initialize fails and the
    // driver stays uninitialised.
    const auto missing = CaptureError(
        Initialize(L"GPIB::99::INSTR", false, false, L"Simulate=1, DriverSetup=Simulate=Nope"));
    EXPECT_EQ(static_cast<std::uint32_t>(missing.hr), 0x80040603u);
    EXPECT_EQ(missing.Description(),
              "NorvaneSa: IO error: Playback entry in configuration store could not be "
              "retrieved..\r");
    EXPECT_FALSE(Initialized());

    // Adds an entry "broken" whose descriptor points at a file that does not exist.
    env_.Store().Edit([](iviconfig::ConfigStore& store) {
        auto settings = store.softwareModules.Get("NorvaneSa")
                            ->dataComponents.Find("Configurable Initial Settings");
        auto broken = iviconfig::DataComponent::Make(iviconfig::DataType::String, "broken");
        broken->stringValue = "PBKSIM::/no/such/file.apr::GPIB::10::INSTR";
        settings->children.Add(broken, settings.get());
    });
    const auto unusable = CaptureError(
        Initialize(L"GPIB::99::INSTR", false, false, L"Simulate=1, DriverSetup=Simulate=Broken"));
    // An entry that is found but cannot be used gives a different description from a missing one.
    EXPECT_EQ(unusable.Description(),
              "NorvaneSa: IO error: Playback entry in configuration store could not be used as "
              "a valid resource descriptor..\r");
    EXPECT_FALSE(Initialized());
}

}  // namespace
}  // namespace norvanesa::driver
