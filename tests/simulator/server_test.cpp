// The raw socket server through real loopback connections: round trips, pipelining, large
// blocks, several clients over one instrument, and every injected fault.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/simulator/raw_client.h"
#include "tests/support/simulator_fixture.h"

namespace norvanesa::sim {
namespace {

using norvanesa::test::SimulatorFixture;
using testing::RawClient;

// Builds a FaultPlan from spec strings through FaultPlan::Parse, which throws invalid_argument on
// a bad spec.
FaultPlan Faults(std::initializer_list<const char*> items) {
    FaultPlan plan;
    for (const char* item : items)
        plan.faults.push_back(FaultPlan::Parse(item));
    return plan;
}

TEST(SocketServer, AnswersQueriesAndPipelinedMessages) {
    SimulatorFixture sim("TM330B");
    EXPECT_EQ(sim.resource(), "TCPIP::127.0.0.1::" + std::to_string(sim.port()) + "::SOCKET");
    RawClient client(sim.port());
    EXPECT_EQ(client.Query("*IDN?"), "Norvane Technologies,TM330B,NV10012345,A.04.00");
    // CR LF is accepted as a terminator, FOO queues -113, and "SYST:ERR?;ERR?" reads two errors in
    // one reply joined by ';', the second from the now empty queue.
    client.Send("*ESE 8\r\n*ESE?\nFOO\nSYST:ERR?;ERR?\n");
    EXPECT_EQ(client.ReadLine(), "8");
    EXPECT_EQ(client.ReadLine(), "-113,\"Undefined header\";+0,\"No error\"");
}

TEST(SocketServer, LargeBlocksArriveIntact) {
    SimulatorFixture sim;
    RawClient client(sim.port());
    // 8 << 20 is an 8 MiB block (8388608 bytes).
    const std::size_t size = 8u << 20;
    client.Send("DIAG:BLOC? " + std::to_string(size) + "\n");
    const auto block = client.ReadBlock();
    ASSERT_TRUE(block.has_value());
    ASSERT_EQ(block->size(), size);
    // Samples every 4099th byte, each expected to equal its index & 0xFF; for example, byte 4099
    // should be 3.
    for (std::size_t i = 0; i < size; i += 4099)
        ASSERT_EQ(static_cast<unsigned char>((*block)[i]), i & 0xFF) << i;
    // A block sent to the simulator may carry line feeds.
    client.Send("DISP:ANN:TITL:DATA #15a\nb\nc;:SYST:ERR?\n");
    // The header "#15" says one length digit and five bytes, so the line feeds inside the block do
    // not end the message and the SYST:ERR? after it still runs.
    EXPECT_EQ(client.ReadLine(), "-104,\"Data type error\"");
}

TEST(SocketServer, ClientsShareOneInstrumentWithTheirOwnQueues) {
    SimulatorFixture sim;
    constexpr int kClients = 4;
    constexpr int kQueries = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            RawClient client(sim.port());
            for (int i = 0; i < kQueries; ++i) {
                // Every client asks for a block of its own size: a reply that went to the
                // wrong client, or bytes of two replies mixed, show up as a wrong size.
                const std::size_t size = static_cast<std::size_t>(c * 100 + i % 7);
                client.Send("DIAG:BLOC? " + std::to_string(size) + "\n");
                const auto block = client.ReadBlock();
                // Threads only count failures in the atomic; the main thread checks the count
                // after join.
                if (!block || block->size() != size)
                    ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);

    RawClient a(sim.port());
    RawClient b(sim.port());
    // A's reply to *OPC? arrives before B sends its query, so B sees A's setting.
    EXPECT_EQ(a.Query("DISP:ENAB 0;*OPC?"), "1");  // *OPC? orders A before B
    EXPECT_EQ(b.Query("DISP:ENAB?"), "0");         // settings are shared
    EXPECT_EQ(a.Query("FOO;*OPC?"), "1");
    EXPECT_EQ(b.Query("SYST:ERR?"), "-113,\"Undefined header\"");  // so is the error queue
}

TEST(SocketServer, RefusesClientsBeyondTheLimit) {
    Instrument instrument(InstrumentConfig{});
    SocketServerOptions options;
    options.port = 0;
    options.maxClients = 1;
    SocketServer server(instrument, options);
    server.Start();
    RawClient first(server.port());
    // With maxClients 1 the second connect still succeeds, since the constructor does not throw,
    // but the server then closes it while the first client keeps working.
    EXPECT_EQ(first.Query("*OPC?"), "1");
    RawClient second(server.port());
    EXPECT_TRUE(second.PeerClosed());
    EXPECT_EQ(first.Query("*OPC?"), "1");
}

TEST(SocketServer, StopClosesOpenConnections) {
    SimulatorFixture sim;
    RawClient client(sim.port());
    EXPECT_EQ(client.Query("*OPC?"), "1");
    sim.Stop();
    EXPECT_TRUE(client.PeerClosed());
}

TEST(SocketServer, VerboseLogShowsMessagesBothWays) {
    Instrument instrument(InstrumentConfig{});
    std::mutex mutex;
    std::vector<std::string> lines;
    SocketServerOptions options;
    options.port = 0;
    // The mutex guards lines because the log callback may run on server threads.
    options.log = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    };
    SocketServer server(instrument, options);
    server.Start();
    {
        RawClient client(server.port());
        client.Query("DIAG:BLOC? 300");
    }
    server.Stop();
    std::string all;
    for (const auto& line : lines)
        all += line + "\n";
    EXPECT_NE(all.find("<- DIAG:BLOC? 300"), std::string::npos) << all;
    // A block reply is logged as its header, a byte count and an escaped line feed, not the raw
    // bytes.
    EXPECT_NE(all.find("-> #3300<300 bytes>\\n"), std::string::npos) << all;
}

TEST(Faults, DelayHoldsTheReplyBack) {
    SimulatorFixture sim;
    sim.instrument().SetFaults(Faults({"delay=3000@*IDN?"}));
    // The 10000 ms client time-out outlasts the 3000 ms delay, which applies only to *IDN?.
    RawClient client(sim.port(), 10000);
    client.Send("*OPC?\n");
    EXPECT_EQ(client.ReadLine(), "1");  // other replies are not delayed
    client.Send("*IDN?\n");
    EXPECT_FALSE(client.DataWithin(100));
    EXPECT_EQ(client.ReadLine().value_or("").substr(0, 20), "Norvane Technologies");
}

TEST(Faults, StopDoesNotWaitOutADelayedReply) {
    SimulatorFixture sim;
    sim.instrument().SetFaults(Faults({"delay=600000"}));
    RawClient client(sim.port());
    client.Send("*IDN?\n");
    // Spins until generation leaves 0, meaning the query has run and its reply is being held back.
    while (sim.instrument().Status().generation == 0)  // until the query has executed
        std::this_thread::yield();
    sim.Stop();  // would hang for ten minutes if the delay were not cancelled
    EXPECT_TRUE(client.PeerClosed());
}

TEST(Faults, DropClosesTheConnectionAfterTheByteBudget) {
    SimulatorFixture sim;
    sim.instrument().SetFaults(Faults({"drop=100"}));
    RawClient client(sim.port());
    client.Send("DIAG:BLOC? 1000\n");
    // With drop=100 exactly 100 bytes arrive: the "#41000" header of the 1000-byte block and the
    // start of its data, then the close.
    const std::string got = client.ReadBytes(2000);
    EXPECT_EQ(got.size(), 100u);
    EXPECT_EQ(got.substr(0, 6), "#41000");
    EXPECT_TRUE(client.PeerClosed());
}

TEST(Faults, SilentQueryIsNeverAnswered) {
    SimulatorFixture sim;
    sim.instrument().SetFaults(Faults({"silent@*IDN?"}));
    RawClient client(sim.port());
    client.Send("*IDN?\n*OPC?\n");
    EXPECT_EQ(client.ReadLine(), "1");  // the first reply is that of *OPC?
}

TEST(Faults, GarbageReplaceTheReply) {
    SimulatorFixture sim;
    sim.instrument().SetFaults(Faults({"garbage@SYST:ERR?"}));
    RawClient client(sim.port());
    // The fault names SYST:ERR? but the query spells out ERROR, so matching goes by the command
    // and not its spelling; the garbage is a single non-empty line and later replies are normal.
    const std::string reply = client.Query("SYST:ERROR?");
    EXPECT_NE(reply, "+0,\"No error\"");
    EXPECT_FALSE(reply.empty());
    EXPECT_EQ(reply.find('\n'), std::string::npos);
    EXPECT_EQ(client.Query("*OPC?"), "1");
}

TEST(Faults, LyingBlockHeaderClaimsMoreThanFollows) {
    SimulatorFixture sim;
    sim.instrument().SetFaults(Faults({"lying-block@DIAG:BLOC?"}));
    // The 300 ms time-out keeps ReadBytes short: the header claims 1034 bytes, but only 6 + 10
    // data + 1 line feed = 17 arrive.
    RawClient client(sim.port(), 300);
    client.Send("DIAG:BLOC? 10\n");
    const std::string got = client.ReadBytes(2000);
    EXPECT_EQ(got.substr(0, 6), "#41034");
    EXPECT_EQ(got.size(), 6u + 10u + 1u);

    sim.instrument().SetFaults(Faults({"lying-block=999999999@*IDN?"}));
    client.Send("*IDN?\n");
    // With the value 999999999 the header is "#9" followed by that nine-digit claim, 11 bytes in
    // all.
    EXPECT_EQ(client.ReadBytes(11), "#9999999999");
}

TEST(Faults, InjectedErrorIsQueuedAfterTheCommand) {
    SimulatorFixture sim;
    sim.instrument().SetFaults(Faults({"error=-221@DISPlay:ENABle"}));
    RawClient client(sim.port());
    // 128 is the power-on bit; after the faulted setting, bit 16 (execution error) is set and -221
    // is queued with an "injected" suffix.
    EXPECT_EQ(client.Query("*ESR?"), "128");                     // power on
    EXPECT_EQ(client.Query("DISP:ENAB 0;ENAB?;*ESR?"), "0;16");  // execution error bit
    EXPECT_EQ(client.Query("SYST:ERR?"), "-221,\"Settings conflict;injected\"");
    EXPECT_EQ(client.Query("DISP:ENAB?;:SYST:ERR?"), "0;+0,\"No error\"");  // query form is not
}

TEST(Faults, ParsingAndResolving) {
    // Rejected: a non-numeric delay, drop with a header, error without one, a value on silent, and
    // an unknown kind; Describe gives back a parsed spec in its input form.
    EXPECT_THROW(FaultPlan::Parse("delay=abc"), std::invalid_argument);
    EXPECT_THROW(FaultPlan::Parse("drop=5@*IDN?"), std::invalid_argument);
    EXPECT_THROW(FaultPlan::Parse("error=-113"), std::invalid_argument);
    EXPECT_THROW(FaultPlan::Parse("silent=3"), std::invalid_argument);
    EXPECT_THROW(FaultPlan::Parse("explode"), std::invalid_argument);
    EXPECT_EQ(FaultPlan::Describe(FaultPlan::Parse("lying-block=5@HCOP:SDUM:DATA?")),
              "lying-block=5@HCOP:SDUM:DATA?");
    InstrumentConfig config;
    config.model = "TM310B";
    Instrument tlm(config);
    // A header this model does not have is refused, not silently ignored.
    EXPECT_THROW(tlm.SetFaults(Faults({"silent@SENS:ROSC:SOUR?"})), std::invalid_argument);
    EXPECT_NO_THROW(tlm.SetFaults(Faults({"silent@*IDN?"})));
}

}  // namespace
}  // namespace norvanesa::sim
