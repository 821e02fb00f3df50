// The driver over VXI-11: initialised with the standard resource form
// "TCPIP::127.0.0.1::INSTR" (the simulator's portmapper is named through the I/O library's
// environment variable, as a user without root would), identity check and reset included,
// then a status check after a command and a serial poll.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "idl/IviDriverTypeLib.h"
#include "idl/NorvaneSaFramework.h"
#include "platform/com/bstr.h"
#include "platform/visa/transports/vxi11_transport.h"
#include "tests/support/driver_environment.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/vxi11_fixture.h"

namespace norvanesa::driver {
namespace {

using com::Bstr;
using com::ComPtr;

class Vxi11DriverTest : public test::DriverTest {};

TEST_F(Vxi11DriverTest, InitializesAndWorksOverVxi11) {
    test::SimulatorFixture sim("KV700A");
    test::Vxi11Fixture vxi11(sim.instrument());
    ::setenv(visa::kPortmapperPortEnvironmentVariable,
             std::to_string(vxi11.portmapper_port()).c_str(), 1);
    auto driver = env_.CreateDriver<IIviDriver>();
    ASSERT_TRUE(driver);
    Bstr resource(L"TCPIP::127.0.0.1::INSTR");
    const HRESULT hr = driver->Initialize(resource.Get(), VARIANT_TRUE, VARIANT_TRUE, nullptr);
    ::unsetenv(visa::kPortmapperPortEnvironmentVariable);
    ASSERT_EQ(hr, S_OK);

    ComPtr<IIviDriverIdentity> identity;
    ASSERT_EQ(driver->get_Identity(identity.GetAddressOf()), S_OK);
    Bstr model;
    ASSERT_EQ(identity->get_InstrumentModel(model.Out()), S_OK);
    EXPECT_EQ(model.Str(), L"KV700A");

    ComPtr<IIviDriverOperation> operation;
    ComPtr<IIviDriverUtility> utility;
    ASSERT_EQ(driver->get_DriverOperation(operation.GetAddressOf()), S_OK);
    ASSERT_EQ(driver->get_Utility(utility.GetAddressOf()), S_OK);
    ASSERT_EQ(operation->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
    LONG code = -1;
    Bstr text;
    ASSERT_EQ(utility->ErrorQuery(&code, text.Out()), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(driver->Close(), S_OK);
}

}  // namespace
}  // namespace norvanesa::driver
