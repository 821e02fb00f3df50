// Sessions over the HiSLIP transport: against the simulator over loopback (queries, large
// blocks, END, device clear with a reply pending, service requests, the status byte,
// remote/local, two clients and locks) and against a scripted peer for what a good server
// never sends (stale replies, garbage, errors, cut connections).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/visa/transports/hislip_transport.h"
#include "simulator/hislip_server.h"
#include "tests/platform/visa/hislip_peer.h"
#include "tests/platform/visa/session_test_support.h"
#include "tests/support/simulator_fixture.h"

namespace norvanesa::visa {
namespace {

using hislip::MessageType;
using norvanesa::test::SimulatorFixture;
using testing::Bytes;
using testing::HislipPeer;
using testing::OpenOrFail;
using testing::ReadText;
using testing::Send;
using testing::VectorSink;

// Asks with a 1 MiB reply limit. A failure is recorded without stopping the test, so later checks
// still run on whatever reply came back.
std::string QueryText(MessageSession& session, std::string_view command) {
    std::string reply;
    Status status = session.Query(Bytes(command), 1 << 20, reply);
    EXPECT_TRUE(status.ok()) << command << ": " << status.description();
    return reply;
}

// Opens the transport directly, without a MessageSession, to reach calls such as Lock. The
// static_cast relies on HislipTransport::Open producing a HislipTransport. On failure the released
// pointer is null, and so is the result.
std::unique_ptr<HislipTransport> OpenTransport(const std::string& resource) {
    ResourceName name;
    std::unique_ptr<Transport> transport;
    EXPECT_TRUE(TransportRegistry::Global().Parse(resource, name).ok());
    Status status = HislipTransport::Open(name, {Deadline::After(2000)}, transport);
    EXPECT_TRUE(status.ok()) << status.description();
    return std::unique_ptr<HislipTransport>(static_cast<HislipTransport*>(transport.release()));
}

// Counts service requests delivered from the transport's side and lets the test wait up to 10
// seconds for a given count.
class SignalSink final : public ServiceRequestSink {
public:
    void OnServiceRequest() override {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool WaitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(HislipSession, QueriesTheSimulator) {
    SimulatorFixture sim;
    auto session = OpenOrFail(sim.hislip_resource());
    ASSERT_TRUE(session);
    const auto capabilities = session->Capabilities();
    EXPECT_TRUE(capabilities.end && capabilities.remoteControl && capabilities.serviceRequests);
    // HiSLIP marks the end of a reply with END, so a new session starts with the termination
    // character off.
    EXPECT_FALSE(session->TermCharEnabled()) << "replies end with END";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(QueryText(*session, "*IDN?"), "Norvane Technologies,MQ610A,NV10012345,A.04.00\n");
    }
    // Commands and queries in turn leave no interrupted-query errors behind.
    ASSERT_TRUE(Send(*session, "*ESE 4").ok());
    // Reading the value back shows that the preceding command took effect before the query ran.
    EXPECT_EQ(QueryText(*session, "*ESE?"), "4\n");
    // An empty error queue shows that alternating commands and queries left no interrupted-query
    // error behind.
    EXPECT_EQ(QueryText(*session, "SYST:ERR?"), "+0,\"No error\"\n");
    // The resource name in any case, the port after the device name.
    auto other =
        OpenOrFail("tcpip0::127.0.0.1::HISLIP0," + std::to_string(sim.hislip_port()) + "::instr");
    ASSERT_TRUE(other);
    EXPECT_EQ(QueryText(*other, "*OPC?"), "1\n");
}

TEST(HislipSession, BlocksAndPartialReadsEndWhereTheMessageEnds) {
    SimulatorFixture sim;
    auto session = OpenOrFail(sim.hislip_resource());
    ASSERT_TRUE(session);
    // 20 MiB: more than one message of the size the client accepts.
    const std::size_t size = 20u << 20;
    // The simulator fills byte i of the block with i & 0xFF, which the sampling loop below checks.
    ASSERT_TRUE(Send(*session, "DIAG:BLOC? " + std::to_string(size)).ok());
    // 20 MiB over loopback can take longer than the default timeout.
    ASSERT_TRUE(session->SetTimeout(20000).ok());
    VectorSink sink;
    BlockInfo info;
    BlockRequest request;
    // flushToEnd makes ReadBlock consume through END, so no tail is left for the next read.
    request.flushToEnd = true;
    Status status = session->ReadBlock(request, sink, info);
    ASSERT_TRUE(status.ok()) << status.description();
    ASSERT_EQ(sink.data.size(), size);
    // A step of 4093 is 253 modulo 256, so the samples fall on varying low-byte values.
    for (std::size_t i = 0; i < size; i += 4093) {
        ASSERT_EQ(std::to_integer<std::size_t>(sink.data[i]), i & 0xFF) << i;
    }

    // A read by count leaves the rest; END comes with the last byte.
    ASSERT_TRUE(Send(*session, "*IDN?").ok());
    std::string piece;
    ReadEnd reason;
    // A count of 5 stops before END, giving reason Count. The next read gets the remaining 42
    // bytes together with END.
    ASSERT_TRUE(session->Read(5, piece, reason).ok());
    EXPECT_EQ(piece, "Norva");
    EXPECT_EQ(reason, ReadEnd::Count);
    ASSERT_TRUE(session->Read(1000, piece, reason).ok());
    EXPECT_EQ(piece, "ne Technologies,MQ610A,NV10012345,A.04.00\n");
    EXPECT_EQ(reason, ReadEnd::End);
    // With the termination character on, a line feed inside block data stops the read.
    session->SetTermCharEnabled(true);
    ASSERT_TRUE(Send(*session, "DIAG:BLOC? 20").ok());
    ASSERT_TRUE(session->Read(1000, piece, reason).ok());
    EXPECT_EQ(reason, ReadEnd::TermChar);
    // Block bytes take the values 0..19, and byte 10 is the line feed, so the read stops after the
    // 4-byte header and 11 data bytes.
    EXPECT_EQ(piece.size(), 4u + 11);  // "#220" and bytes 0..10
    ASSERT_TRUE(session->Read(1000, piece, reason).ok());
    EXPECT_EQ(reason, ReadEnd::End);
    // The other 9 data bytes, 11..19, plus the reply's closing newline.
    EXPECT_EQ(piece.size(), 9u + 1);
}

TEST(HislipSession, WritesAreSplitToTheServerMaximumWithFreshMessageIds) {
    // A server maximum of 256 plus the header size lets each message carry at most 256 payload
    // bytes.
    HislipPeer peer(testing::EchoScript, 256 + hislip::kHeaderSize);
    auto session = OpenOrFail(peer.Resource());
    ASSERT_TRUE(session);
    // The client announces its own maximum during set-up, and the peer's asynchronous thread
    // records it.
    EXPECT_EQ(peer.ClientMaximum(), HislipTransport::kMaximumMessageSize);
    EXPECT_EQ(QueryText(*session, "A"), "A\n");
    // 600 bytes without END become Data messages of 256, 256 and 88 bytes. The following 100 bytes
    // with END go as a single DataEnd.
    ASSERT_TRUE(session->WriteWithEnd(Bytes(std::string(600, 'x')), false).ok());
    ASSERT_TRUE(session->WriteWithEnd(Bytes(std::string(100, 'y')), true).ok());
    EXPECT_EQ(ReadText(*session, 2000), std::string(100, 'y') + "\n");  // the peer echoes DataEnd
    const auto received = peer.Received();
    struct Expected {
        MessageType type;
        std::uint8_t control;
        std::size_t size;
    };
    // Only the first message after a reply was read carries kRmtDelivered; the later Data messages
    // do not.
    const Expected expected[] = {
        {MessageType::DataEnd, 0, 1},
        {MessageType::Data, hislip::kRmtDelivered, 256},  // the reply to "A" was read
        {MessageType::Data, 0, 256},
        {MessageType::Data, 0, 88},
        {MessageType::DataEnd, 0, 100},
    };
    ASSERT_EQ(received.size(), std::size(expected));
    // Every message, Data or DataEnd alike, takes the next id, beginning at kFirstMessageId.
    std::uint32_t id = hislip::kFirstMessageId;
    for (std::size_t i = 0; i < received.size(); ++i, id = hislip::NextMessageId(id)) {
        EXPECT_TRUE(received[i].header.Is(expected[i].type)) << i;
        EXPECT_EQ(received[i].header.control, expected[i].control) << i;
        EXPECT_EQ(received[i].payload.size(), expected[i].size) << i;
        EXPECT_EQ(received[i].header.parameter, id) << i;
    }
}

TEST(HislipSession, RepliesToEarlierMessagesAreDropped) {
    HislipPeer peer([](const hislip::Message& m, HislipPeer::Link& link) {
        if (!m.header.Is(MessageType::DataEnd)) {
            return;
        }
        // A late reply to the message before, then this reply in two pieces, the first
        // tied to no message.
        link.Send(MessageType::DataEnd, 0, m.header.parameter - 2, "stale\n");
        link.Send(MessageType::Data, 0, hislip::kUnboundMessageId, "re: ");
        link.Send(MessageType::DataEnd, 0, m.header.parameter, m.payload + "\n");
    });
    auto session = OpenOrFail(peer.Resource());
    ASSERT_TRUE(session);
    // The client drops the stale DataEnd, keeps the unbound "re: " and joins it with the DataEnd
    // that matches this query.
    EXPECT_EQ(QueryText(*session, "one"), "re: one\n");
    EXPECT_EQ(QueryText(*session, "two"), "re: two\n");
}

TEST(HislipSession, DeviceClearWhileALongReplyIsPending) {
    SimulatorFixture sim;
    auto session = OpenOrFail(sim.hislip_resource());
    ASSERT_TRUE(session);
    // More than one message of the size the client accepts; generous time for slow builds.
    ASSERT_TRUE(session->SetTimeout(30000).ok());
    // 24 MiB is more than one message the client accepts, so much of the reply is still unsent
    // after the small read.
    ASSERT_TRUE(Send(*session, "DIAG:BLOC? " + std::to_string(24u << 20)).ok());
    std::string piece;
    ReadEnd reason;
    ASSERT_TRUE(session->Read(1000, piece, reason).ok());
    // Clear must discard the pending remainder; otherwise the next query would read block data
    // instead of "1\n".
    Status status = session->Clear();
    ASSERT_TRUE(status.ok()) << status.description();
    EXPECT_EQ(QueryText(*session, "*OPC?"), "1\n");

    // A reply held back past the timeout: the read times out, the clear ends the wait, and
    // the late reply never answers a later query.
    sim::FaultPlan plan;
    // The reply is held back for 60 seconds, far past the 300 ms timeout set below.
    plan.faults.push_back(sim::FaultPlan::Parse("delay=60000@*IDN?"));
    sim.instrument().SetFaults(plan);
    ASSERT_TRUE(session->SetTimeout(300).ok());
    status = session->Query(Bytes("*IDN?"), 1000, piece);
    EXPECT_EQ(status.code(), kErrorTimeout);
    // kErrorTimeout is the value 0x80040015, the same code the COM test expects for a timeout.
    EXPECT_EQ(status.code(), static_cast<HRESULT>(0x80040015u));
    // The clear gets more time than the 300 ms that was set for the query.
    ASSERT_TRUE(session->SetTimeout(5000).ok());
    status = session->Clear();
    ASSERT_TRUE(status.ok()) << status.description();
    sim.instrument().SetFaults(sim::FaultPlan{});
    EXPECT_EQ(QueryText(*session, "*OPC?"), "1\n");
    // An empty error queue shows that the timed-out query and the clear left no error behind.
    EXPECT_EQ(QueryText(*session, "SYST:ERR?"), "+0,\"No error\"\n");
}

TEST(HislipSession, ServiceRequestReachesTheInstalledSink) {
    SimulatorFixture sim;
    auto session = OpenOrFail(sim.hislip_resource());
    // The error that raises the request comes from a second client, so the notice has to reach the
    // first session through its service-request path, not through a reply.
    auto other = OpenOrFail(sim.hislip_resource());
    ASSERT_TRUE(session && other);
    SignalSink sink;
    ASSERT_TRUE(session->EnableServiceRequests(&sink).ok());
    // *ESE 60 enables event-status bits 2 through 5, and *SRE 32 enables requests on ESB. *OPC?
    // returns only after both are in effect, before the other client sends anything.
    EXPECT_EQ(QueryText(*session, "*CLS;*ESE 60;*SRE 32;*OPC?"), "1\n");
    ASSERT_TRUE(Send(*other, "FOO").ok());  // a command error raises ESB
    ASSERT_TRUE(sink.WaitFor(1));
    std::uint8_t statusByte = 0;
    ASSERT_TRUE(session->ReadStatusByte(statusByte).ok());
    // 0x40 is RQS and 0x20 is ESB, and both must be set.
    EXPECT_EQ(statusByte & 0x60, 0x60);  // RQS and ESB
    ASSERT_TRUE(session->ReadStatusByte(statusByte).ok());
    EXPECT_EQ(statusByte & 0x40, 0);  // the poll cleared RQS
    // Null removes the sink before it goes out of scope at the end of the test.
    ASSERT_TRUE(session->EnableServiceRequests(nullptr).ok());
}

TEST(HislipSession, StatusByteFollowsTheMessageAvailableRule) {
    SimulatorFixture sim;
    auto session = OpenOrFail(sim.hislip_resource());
    ASSERT_TRUE(session);
    std::uint8_t statusByte = 0xFF;
    ASSERT_TRUE(session->ReadStatusByte(statusByte).ok());
    // A fresh session with nothing pending reads 0.
    EXPECT_EQ(statusByte, 0);
    ASSERT_TRUE(Send(*session, "*IDN?").ok());
    ASSERT_TRUE(session->ReadStatusByte(statusByte).ok());
    // MAV (0x10) is set while the *IDN? reply waits unread.
    EXPECT_EQ(statusByte & 0x10, 0x10);
    ReadText(*session);
    ASSERT_TRUE(session->ReadStatusByte(statusByte).ok());
    EXPECT_EQ(statusByte & 0x10, 0);
    ASSERT_TRUE(Send(*session, "FOO").ok());
    ASSERT_TRUE(session->ReadStatusByte(statusByte).ok());
    // FOO yields no reply, so MAV is clear and only 0x04 is set.
    EXPECT_EQ(statusByte, 0x04);  // error queue
}

TEST(HislipSession, RemoteLocalControlReachesTheInstrument) {
    // A server of its own, rather than the fixture, lets the test capture the server's log lines.
    sim::Instrument instrument(sim::InstrumentConfig{});
    std::mutex logMutex;
    std::vector<std::string> log;
    sim::HislipServerOptions options;
    options.port = 0;
    options.log = [&](std::string_view line) {
        std::lock_guard lock(logMutex);
        log.emplace_back(line);
    };
    sim::HislipServer server(instrument, options);
    server.Start();
    auto session =
        OpenOrFail("TCPIP::127.0.0.1::hislip0," + std::to_string(server.port()) + "::INSTR");
    ASSERT_TRUE(session);
    for (int mode = 0; mode <= 6; ++mode) {
        Status status = session->ControlRemote(static_cast<RemoteMode>(mode));
        EXPECT_TRUE(status.ok()) << mode << ": " << status.description();
    }
    ASSERT_TRUE(session->ControlRemote(RemoteMode::AssertAddressLocalLockout).ok());
    // 9 is outside the modes accepted above and is refused.
    EXPECT_FALSE(session->ControlRemote(static_cast<RemoteMode>(9)).ok());
    // The session is closed and the server stopped before the log is read, so no further lines can
    // arrive during the count.
    session.reset();
    server.Stop();
    std::lock_guard lock(logMutex);
    int lockouts = 0;
    for (const auto& line : log) {
        lockouts +=
            line.find("remote/local control 5: remote with local lockout") != std::string::npos;
    }
    // Both mode 5 in the loop and AssertAddressLocalLockout log control 5, which gives two lines.
    EXPECT_EQ(lockouts, 2);
}

TEST(HislipSession, TwoClientsShareTheInstrumentAndItsLock) {
    SimulatorFixture sim;
    auto a = OpenTransport(sim.hislip_resource());
    auto b = OpenTransport(sim.hislip_resource());
    ASSERT_TRUE(a && b);
    const Deadline soon = Deadline::After(5000);
    // While a holds the lock, b is refused both with the same arguments and with key "shared" and
    // a 50 ms wait.
    ASSERT_TRUE(a->Lock("", 0, soon).ok());
    Status status = b->Lock("", 0, soon);
    EXPECT_EQ(status.code(), kErrorResourceLocked) << status.description();
    EXPECT_EQ(b->Lock("shared", 50, soon).code(), kErrorResourceLocked);
    ASSERT_TRUE(a->Unlock(soon).ok());
    // A second unlock finds no lock to release.
    EXPECT_EQ(a->Unlock(soon).code(), kErrorSessionNotLocked);
    // Two sessions that both ask with key "shared" are both granted the lock.
    ASSERT_TRUE(b->Lock("shared", 0, soon).ok());
    ASSERT_TRUE(a->Lock("shared", 0, soon).ok());
    a.reset();
    b.reset();

    // Queries from two sessions at once each get their own replies.
    auto first = OpenOrFail(sim.hislip_resource());
    auto second = OpenOrFail(sim.hislip_resource());
    ASSERT_TRUE(first && second);
    // Each query asks for a block of base + i % 5 bytes, and the reply must begin with "#", the
    // digit count and the size, so 502 gives "#3502". The sizes 10..14 and 500..504 never match,
    // so a reply delivered to the wrong session fails the prefix check.
    auto run = [](MessageSession& session, int base, int& failures) {
        for (int i = 0; i < 100; ++i) {
            const std::string size = std::to_string(base + i % 5);
            std::string reply;
            if (!session.Query(Bytes("DIAG:BLOC? " + size), 1 << 16, reply).ok() ||
                reply.rfind("#" + std::to_string(size.size()) + size, 0) != 0) {
                ++failures;
            }
        }
    };
    int failuresA = 0;
    int failuresB = 0;
    // The second session queries on its own thread while the first runs here, so the two sets of
    // queries overlap.
    std::thread other([&] { run(*second, 500, failuresB); });
    run(*first, 10, failuresA);
    other.join();
    EXPECT_EQ(failuresA + failuresB, 0);
}

TEST(HislipSession, BadServersGiveClearErrors) {
    struct Case {
        const char* what;
        HislipPeer::Script reply;
        HRESULT code;
        const char* mentions;
        bool sessionSurvives;
    };
    auto dataEnd = [](std::uint32_t id, std::string_view text) {
        return hislip::EncodeMessage(MessageType::DataEnd, 0, id, text);
    };
    // Each case gives what the peer sends instead of a reply to "bad", the expected code, text the
    // description must contain, and whether the session still answers afterwards.
    const Case cases[] = {
        {"bad prologue",
         [](const hislip::Message&, HislipPeer::Link& link) {
             link.SendSync("HX" + std::string(14, '\0'));
         },
         kErrorIo, "prologue", false},
        {"absurd length",
         [](const hislip::Message& m, HislipPeer::Link& link) {
             std::string bytes = hislip::EncodeMessage(MessageType::DataEnd, 0, m.header.parameter);
             // Byte 8 is the highest byte of the length field, so setting it makes the length
             // absurd.
             bytes[8] = '\x01';
             link.SendSync(bytes);
         },
         kErrorIo, "absurd", false},
        {"fatal error",
         [](const hislip::Message&, HislipPeer::Link& link) {
             link.Send(MessageType::FatalError, 1, 0, "lost step");
         },
         kErrorIo, "lost step", false},
        {"error",
         [](const hislip::Message&, HislipPeer::Link& link) {
             link.Send(MessageType::Error, 4, 0, "your message is too large");
         },
         kErrorIo, "too large", true},
        {"interrupted",
         [](const hislip::Message& m, HislipPeer::Link& link) {
             link.Send(MessageType::Interrupted, 0, m.header.parameter);
             // The interrupt notice for the same message id goes out on both channels.
             link.SendAsync(
                 hislip::EncodeMessage(MessageType::AsyncInterrupted, 0, m.header.parameter));
         },
         kErrorAbort, "Interrupted", true},
        {"oversized payload",
         [dataEnd](const hislip::Message& m, HislipPeer::Link& link) {
             // The payload is one byte over the client's maximum and is followed by a good
             // DataEnd. The client reports the oversized payload, yet the connection stays usable.
             link.Send(MessageType::Data, 0, m.header.parameter,
                       std::string(HislipTransport::kMaximumMessageSize + 1, 'z'));
             link.SendSync(dataEnd(m.header.parameter, "tail\n"));
         },
         kErrorIo, "more than", true},
        {"cut mid-message",
         [dataEnd](const hislip::Message& m, HislipPeer::Link& link) {
             // 40 bytes are the 16-byte header and 24 of the 100 payload bytes, after which both
             // channels are cut.
             link.SendSync(dataEnd(m.header.parameter, std::string(100, 'c')).substr(0, 40));
             link.Cut();
         },
         kErrorIo, "closed", false},
        {"silence", [](const hislip::Message&, HislipPeer::Link&) {}, kErrorTimeout, "timeout",
         true},
    };
    for (const auto& c : cases) {
        bool misbehaved = false;
        // misbehaved limits the bad reply to the first "bad" query. Every other message is echoed.
        HislipPeer peer([&](const hislip::Message& m, HislipPeer::Link& link) {
            if (m.header.Is(MessageType::DataEnd) && m.payload == "bad" && !misbehaved) {
                misbehaved = true;
                c.reply(m, link);
            } else {
                testing::EchoScript(m, link);
            }
        });
        auto session = OpenOrFail(peer.Resource());
        ASSERT_TRUE(session) << c.what;
        // Short only where the timeout is the point; slow builds need time for the rest.
        ASSERT_TRUE(session->SetTimeout(c.code == kErrorTimeout ? 300 : 10000).ok());
        std::string reply;
        Status status = session->Query(Bytes("bad"), 1000, reply);
        EXPECT_EQ(status.code(), c.code) << c.what << ": " << status.description();
        EXPECT_NE(status.description().find(c.mentions), std::string::npos)
            << c.what << ": " << status.description();
        if (c.sessionSurvives) {
            if (c.code == kErrorTimeout) {
                // After the timeout, a clear resets the session before the check query.
                EXPECT_TRUE(session->Clear().ok()) << c.what;
            }
            EXPECT_EQ(QueryText(*session, "good"), "good\n") << c.what;
        } else {
            // Cases that break the connection must make the next query fail as well.
            EXPECT_FALSE(session->Query(Bytes("good"), 1000, reply).ok()) << c.what;
        }
    }
}

TEST(HislipSession, UnknownMessagesAreReportedToTheServerAndSkipped) {
    HislipPeer peer([](const hislip::Message& m, HislipPeer::Link& link) {
        if (m.header.Is(MessageType::DataEnd)) {
            // Type 99 is not a known message type. The client must skip it, still return the "ok"
            // reply, and report it with an Error.
            link.Send(static_cast<MessageType>(99), 0, 0, "whatever");
            link.Send(MessageType::DataEnd, 0, m.header.parameter, "ok\n");
        }
    });
    auto session = OpenOrFail(peer.Resource());
    ASSERT_TRUE(session);
    EXPECT_EQ(QueryText(*session, "q"), "ok\n");
    // The peer handles its messages in order: once this reply is back, it has the Error
    // the client sent before the query.
    EXPECT_EQ(QueryText(*session, "q"), "ok\n");
    bool complained = false;
    for (const auto& m : peer.Received()) {
        complained |= m.header.Is(MessageType::Error) &&
                      m.header.control ==
                          static_cast<std::uint8_t>(hislip::ErrorCode::UnrecognizedMessageType);
    }
    EXPECT_TRUE(complained);
}

TEST(HislipSession, OpenFailuresSayWhy) {
    SimulatorFixture sim;
    std::unique_ptr<MessageSession> session;
    // The device name hislip3 on the simulator's port is refused, and the error names the device.
    Status status = OpenMessageSession(
        TransportRegistry::Global(),
        "TCPIP::127.0.0.1::hislip3," + std::to_string(sim.hislip_port()) + "::INSTR", 2000, {},
        session);
    EXPECT_EQ(status.code(), kErrorResourceNotFound);
    EXPECT_NE(status.description().find("hislip3"), std::string::npos) << status.description();

    // With the simulator stopped nothing listens on the port, and opening gives the same not-found
    // code.
    sim.Stop();
    status =
        OpenMessageSession(TransportRegistry::Global(), sim.hislip_resource(), 2000, {}, session);
    EXPECT_EQ(status.code(), kErrorResourceNotFound) << status.description();
}

}  // namespace
}  // namespace norvanesa::visa
