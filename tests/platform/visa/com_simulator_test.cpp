// End to end against the simulated analyzer on loopback: a query and a binary block
// through the COM interfaces, then the same session recorded and replayed from its file;
// the same over HiSLIP with the status byte and remote/local control.
#include <gmock/gmock.h>

#include <filesystem>

#include "platform/com/variant.h"
#include "tests/platform/visa/com_test_support.h"
#include "tests/support/simulator_fixture.h"

namespace norvanesa::visa {
namespace {

using testing::Bstr;
using testing::CaptureError;
using testing::ComPtr;
using testing::ComSessionTest;

struct Exchange {
    std::wstring identity;
    std::vector<BYTE> screen;
};

// "*IDN?" and a screen image (an IEEE block) through IMessage and IFormattedIO488.
Exchange Talk(IMessage* message) {
    Exchange result;
    LONG written = 0;
    Bstr idn(L"*IDN?\n");
    EXPECT_EQ(message->WriteString(idn.Get(), &written), S_OK);
    Bstr reply;
    EXPECT_EQ(message->ReadString(200, reply.Out()), S_OK) << CaptureError(E_FAIL).Description();
    result.identity = reply.Str();

    ComPtr<IFormattedIO488> io;
    EXPECT_EQ(
        CoCreateInstance(CLSID_FormattedIO488, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&io)),
        S_OK);
    if (!io) {
        return result;
    }
    io->putref_IO(message);
    Bstr dump(L"HCOP:SDUM:DATA? BMP\n");
    EXPECT_EQ(io->WriteString(dump.Get(), VARIANT_TRUE), S_OK);
    com::Variant block;
    HRESULT hr = io->ReadIEEEBlock(BinaryType_UI1, VARIANT_TRUE, VARIANT_TRUE, &block);
    EXPECT_EQ(hr, S_OK) << CaptureError(hr).Description();
    if (SUCCEEDED(hr)) {
        auto* bytes = static_cast<BYTE*>(block.parray->pvData);
        result.screen.assign(bytes, bytes + block.parray->rgsabound[0].cElements);
    }
    return result;
}

TEST_F(ComSessionTest, SimulatedAnalyzerLiveThenReplayed) {
    norvanesa::test::SimulatorFixture sim("KV700A");
    std::string file = registry_.Folder() + "/session.apr";

    Exchange live;
    {
        ComPtr<IMessage> message = Open(sim.resource(), L"Record=" + testing::Wide(file));
        ASSERT_TRUE(message);
        live = Talk(message.Get());
    }
    EXPECT_THAT(live.identity, ::testing::HasSubstr(L"KV700A"));
    ASSERT_GE(live.screen.size(), 2u);
    EXPECT_EQ(live.screen[0], 'B');
    EXPECT_EQ(live.screen[1], 'M');

    sim.Stop();  // the replay must not need the instrument
    ComPtr<IMessage> replay = Open("PBKSIM::" + file + "::" + sim.resource());
    ASSERT_TRUE(replay);
    Exchange replayed = Talk(replay.Get());
    EXPECT_EQ(replayed.identity, live.identity);
    EXPECT_EQ(replayed.screen, live.screen);
}

TEST_F(ComSessionTest, SimulatedAnalyzerOverHislip) {
    norvanesa::test::SimulatorFixture sim("KV700A");
    const std::string resource =
        "TCPIP::127.0.0.1::hislip0," + std::to_string(sim.hislip_port()) + "::INSTR";
    ComPtr<IMessage> message = Open(resource);
    ASSERT_TRUE(message);
    const Exchange exchange = Talk(message.Get());
    EXPECT_THAT(exchange.identity, ::testing::HasSubstr(L"KV700A"));
    ASSERT_GE(exchange.screen.size(), 2u);
    EXPECT_EQ(exchange.screen[0], 'B');

    LONG written = 0;
    Bstr faulty(L"FOO\n");
    ASSERT_EQ(message->WriteString(faulty.Get(), &written), S_OK);
    SHORT statusByte = 0;
    ASSERT_EQ(message->ReadSTB(&statusByte), S_OK);
    EXPECT_EQ(statusByte & 0x04, 0x04);  // the error queue, by serial poll

    ComPtr<IGpib> gpib;
    ASSERT_EQ(message.As(&gpib), S_OK);
    EXPECT_EQ(gpib->ControlREN(GPIB_REN_ADDRESS_AND_LLO), S_OK);
    EXPECT_EQ(gpib->ControlREN(GPIB_REN_GTL), S_OK);
}

}  // namespace
}  // namespace norvanesa::visa
