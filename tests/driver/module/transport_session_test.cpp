// The driver over each LAN transport of the I/O library against the simulated analyzer:
// Initialize with identity check and reset, the status check after commands (which needs
// the event status register), the error queue, and Close. The same calls must behave the
// same whichever protocol carries them.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "idl/IviDriverTypeLib.h"
#include "platform/com/bstr.h"
#include "platform/com/text.h"
#include "tests/support/driver_environment.h"
#include "tests/support/simulator_fixture.h"

namespace norvanesa::driver {
namespace {

using com::Bstr;
using com::ComPtr;

struct Transport {
    const char* name;
    std::function<std::string(const test::SimulatorFixture&)> resource;
};
void PrintTo(const Transport& transport, std::ostream* os) {
    *os << transport.name;
}

class TransportSessionTest : public test::DriverTest,
                             public ::testing::WithParamInterface<Transport> {};

TEST_P(TransportSessionTest, InitializeQueryResetAndClose) {
    test::SimulatorFixture sim("TM390B");
    ComPtr<IIviDriver> driver = env_.CreateDriver<IIviDriver>();
    ASSERT_TRUE(driver);
    Bstr resource(com::Utf8ToWide(GetParam().resource(sim)));
    ASSERT_EQ(driver->Initialize(resource.Get(), VARIANT_TRUE, VARIANT_TRUE, nullptr), S_OK);

    ComPtr<IIviDriverIdentity> identity;
    ComPtr<IIviDriverOperation> operation;
    ComPtr<IIviDriverUtility> utility;
    ASSERT_EQ(driver->get_Identity(identity.GetAddressOf()), S_OK);
    ASSERT_EQ(driver->get_DriverOperation(operation.GetAddressOf()), S_OK);
    ASSERT_EQ(driver->get_Utility(utility.GetAddressOf()), S_OK);

    Bstr text;
    ASSERT_EQ(identity->get_InstrumentModel(text.Out()), S_OK);
    EXPECT_EQ(text.Str(), L"TM390B");
    ASSERT_EQ(operation->get_IoResourceDescriptor(text.Out()), S_OK);
    EXPECT_EQ(text.Str(), resource.Str());

    // With the status check on, every command is followed by "*ESR?"; a clean reset and
    // an empty error queue must still succeed.
    ASSERT_EQ(operation->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
    ASSERT_EQ(utility->Reset(), S_OK);
    LONG code = -1;
    ASSERT_EQ(utility->ErrorQuery(&code, text.Out()), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text.Str(), L"No error");

    ASSERT_EQ(driver->Close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Lan, TransportSessionTest,
    ::testing::Values(
        Transport{"Socket", [](const test::SimulatorFixture& s) { return s.resource(); }},
        Transport{"Hislip", [](const test::SimulatorFixture& s) { return s.hislip_resource(); }}),
    [](const ::testing::TestParamInfo<Transport>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvanesa::driver
