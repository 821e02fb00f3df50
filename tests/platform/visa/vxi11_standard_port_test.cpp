// A VISA session opened through COM with the standard resource "TCPIP::127.0.0.1::INSTR",
// which finds the simulator's VXI-11 server through the portmapper on port 111: the
// simulator's own portmapper there when this process may bind the port, else a registration
// with the portmapper already running there (a system rpcbind). Skipped, with the reason,
// when neither is possible.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/oncrpc/portmap_client.h"
#include "platform/oncrpc/vxi11_messages.h"
#include "simulator/portmap_server.h"
#include "tests/platform/visa/com_test_support.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/vxi11_fixture.h"

namespace norvanesa::visa {
namespace {

using testing::Bstr;
using testing::CaptureError;
using testing::ComPtr;
using testing::ComSessionTest;
namespace pm = oncrpc::portmap;

// Makes port 111 answer for `corePort` one way or the other, and undoes it.
class StandardPortmapper {
public:
    explicit StandardPortmapper(std::uint16_t corePort)
        : mapping_{oncrpc::vxi11::kCoreProgram, oncrpc::vxi11::kVersion, pm::kProtocolTcp,
                   corePort} {
        try {
            own_ = std::make_unique<sim::PortmapServer>(sim::PortmapServerOptions{});
            own_->Map(mapping_);
            own_->Start();
            how_ = "the simulator's own portmapper on port 111";
            return;
        } catch (const std::exception& e) {
            own_.reset();
            reason_ = std::string("port 111 cannot be bound (") + e.what() + ")";
        }
        bool accepted = false;
        (void)pm::Unset("127.0.0.1", pm::kDefaultPort, mapping_, Within(), accepted);
        const auto status = pm::Set("127.0.0.1", pm::kDefaultPort, mapping_, Within(), accepted);
        registered_ = status.ok() && accepted;
        if (registered_)
            how_ = "a registration with the portmapper running on port 111";
        else
            reason_ += " and no portmapper there takes a registration (" +
                       (status.ok() ? std::string("refused") : status.message()) + ")";
    }
    ~StandardPortmapper() {
        bool accepted = false;
        if (registered_)
            (void)pm::Unset("127.0.0.1", pm::kDefaultPort, mapping_, Within(), accepted);
    }
    bool ready() const { return own_ != nullptr || registered_; }
    const std::string& how() const { return how_; }
    const std::string& reason() const { return reason_; }

private:
    static oncrpc::Wait Within() { return {oncrpc::Clock::now() + std::chrono::seconds(2), -1}; }

    pm::Mapping mapping_;
    std::unique_ptr<sim::PortmapServer> own_;
    bool registered_ = false;
    std::string how_;
    std::string reason_;
};

TEST_F(ComSessionTest, StandardVxi11ResourceQueriesTheSimulator) {
    norvanesa::test::SimulatorFixture sim("KV700A");
    norvanesa::test::Vxi11Fixture vxi11(sim.instrument(),
                                        {.maxRecvSize = 1u << 20, .portmapper = false});
    StandardPortmapper portmapper(vxi11.port());
    if (!portmapper.ready())
        GTEST_SKIP() << "nothing can answer on 127.0.0.1:111: " << portmapper.reason();
    RecordProperty("portmapper", portmapper.how());

    ComPtr<IMessage> message = Open("TCPIP::127.0.0.1::INSTR");
    ASSERT_TRUE(message);
    LONG written = 0;
    Bstr idn(L"*IDN?\n");
    ASSERT_EQ(message->WriteString(idn.Get(), &written), S_OK);
    Bstr reply;
    ASSERT_EQ(message->ReadString(200, reply.Out()), S_OK) << CaptureError(E_FAIL).Description();
    EXPECT_EQ(reply.Str(), L"Norvane Technologies,KV700A,NV10012345,A.04.00\n");
    SHORT stb = -1;
    ASSERT_EQ(message->ReadSTB(&stb), S_OK);
    EXPECT_EQ(stb, 0);
}

}  // namespace
}  // namespace norvanesa::visa
