// The simulator's VXI-11 server and portmapper over real loopback connections, driven call
// by call with a small client: links and device names, END / termination character / count
// reads, the maximum receive size, timeouts, device clear, abort, locks, service requests
// over the interrupt channel, and peers that send garbage or vanish.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/oncrpc/portmap_client.h"
#include "platform/oncrpc/record_marking.h"
#include "platform/oncrpc/rpc_message.h"
#include "tests/simulator/vxi11_test_client.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/vxi11_fixture.h"

namespace norvanesa::sim {
namespace {

using norvanesa::test::SimulatorFixture;
using norvanesa::test::Vxi11Fixture;
using testing::InterruptListener;
using testing::Vxi11TestClient;
namespace vxi11 = oncrpc::vxi11;
namespace pm = oncrpc::portmap;

oncrpc::Wait Within(int ms) {
    return oncrpc::Wait{oncrpc::Clock::now() + std::chrono::milliseconds(ms), -1};
}

FaultPlan Faults(std::initializer_list<const char*> items) {
    FaultPlan plan;
    for (const char* item : items)
        plan.faults.push_back(FaultPlan::Parse(item));
    return plan;
}

TEST(Vxi11Server, LinksReachTheirDevicesByName) {
    InstrumentConfig second;
    second.serial = "SECOND";
    SimulatorFixture sim;
    Instrument other(second);
    Vxi11Fixture vxi11({&sim.instrument(), &other}, {});
    Vxi11TestClient client(vxi11.port());

    const auto link = client.CreateLink("inst0");
    ASSERT_EQ(link.error, vxi11::kNoError);
    EXPECT_EQ(link.abortPort, vxi11.abort_port());
    EXPECT_EQ(link.maxRecvSize, 1u << 20);
    EXPECT_EQ(client.Query(link.lid, "*IDN?"), "Norvane Technologies,MQ610A,NV10012345,A.04.00\n");
    const std::int32_t upper = client.Link("INST1");
    EXPECT_EQ(client.Query(upper, "*IDN?"), "Norvane Technologies,MQ610A,SECOND,A.04.00\n");

    for (const char* unknown : {"inst2", "inst01", "inst", "gpib0,5", "hislip0", "", "inst-1"}) {
        const auto refused = client.CreateLink(unknown);
        EXPECT_EQ(refused.error, vxi11::kDeviceNotAccessible) << "'" << unknown << "'";
    }

    // Links of one device share its settings and error queue, not their responses.
    Vxi11TestClient another(vxi11.port());
    const std::int32_t peer = another.Link("inst0");
    ASSERT_EQ(client.Write(link.lid, "*IDN?\n").error, vxi11::kNoError);
    EXPECT_EQ(another.Query(peer, "DISP:ENAB 0;:DISP:ENAB?"), "0\n");
    EXPECT_EQ(client.Read(link.lid).data, "Norvane Technologies,MQ610A,NV10012345,A.04.00\n");
    EXPECT_EQ(client.Query(link.lid, "DISP:ENAB?"), "0\n");
    EXPECT_EQ(another.Query(peer, "SYST:ERR?"), "+0,\"No error\"\n");

    EXPECT_EQ(client.Destroy(link.lid), vxi11::kNoError);
    EXPECT_EQ(client.Destroy(link.lid), vxi11::kInvalidLinkIdentifier);
    EXPECT_EQ(client.Write(link.lid, "*CLS\n").error, vxi11::kInvalidLinkIdentifier);
    EXPECT_EQ(client.Read(link.lid).error, vxi11::kInvalidLinkIdentifier);
    EXPECT_EQ(client.ReadStb(link.lid).error, vxi11::kInvalidLinkIdentifier);
    // Another connection's link is not this connection's to use.
    EXPECT_EQ(client.Read(peer).error, vxi11::kInvalidLinkIdentifier);
}

TEST(Vxi11Server, WritesAreBoundByTheMaximumReceiveSize) {
    SimulatorFixture sim;
    Vxi11Fixture vxi11(sim.instrument(), {.maxRecvSize = 64, .portmapper = false});
    Vxi11TestClient client(vxi11.port());
    const std::int32_t lid = client.Link();

    const std::string tooLong = "DISP:ANN:TITL:DATA \"" + std::string(50, 'x') + "\"\n";
    const auto refused = client.Write(lid, tooLong);
    EXPECT_EQ(refused.error, vxi11::kParameterError);
    EXPECT_EQ(refused.size, 0u);

    // The same message in chunks of at most 64 bytes, END on the last one only.
    const std::string title(55, 't');
    const std::string message = "DISP:ANN:TITL:DATA \"" + title + "\"";
    for (std::size_t at = 0; at < message.size(); at += 64) {
        const std::string chunk = message.substr(at, 64);
        const bool last = at + 64 >= message.size();
        const auto w = client.Write(lid, chunk, last ? vxi11::kFlagEnd : 0);
        ASSERT_EQ(w.error, vxi11::kNoError);
        EXPECT_EQ(w.size, chunk.size());
    }
    EXPECT_EQ(client.Query(lid, "DISP:ANN:TITL:DATA?"), "\"" + title + "\"\n");
    EXPECT_EQ(client.Query(lid, "SYST:ERR?"), "+0,\"No error\"\n");
}

TEST(Vxi11Server, ReadsEndOnEndTerminationCharacterOrCount) {
    SimulatorFixture sim;
    Vxi11Fixture vxi11(sim.instrument());
    Vxi11TestClient client(vxi11.port());
    const std::int32_t lid = client.Link();

    // A block of 300 bytes (byte i = i % 256, so it holds a line feed at offset 10) read
    // three ways. Header "#3300" is 5 bytes; the response ends with "\n" and END.
    const std::string header = "#3300";
    std::string block;
    for (int i = 0; i < 300; ++i)
        block += static_cast<char>(i % 256);
    const std::string response = header + block + "\n";

    // By count: 100 bytes at a time, REQCNT on each, END with the last.
    ASSERT_EQ(client.Write(lid, "DIAG:BLOC? 300\n", 0).error, vxi11::kNoError);
    std::string got;
    for (;;) {
        const auto r = client.Read(lid, 100);
        ASSERT_EQ(r.error, vxi11::kNoError);
        got += r.data;
        if (r.reason & vxi11::kReasonEnd) {
            EXPECT_EQ(r.reason & vxi11::kReasonRequestCount, r.data.size() == 100 ? 1 : 0);
            break;
        }
        EXPECT_EQ(r.reason, vxi11::kReasonRequestCount);
    }
    EXPECT_EQ(got, response);

    // With the termination character set, a read stops after the first line feed; what
    // follows comes with the next read, up to the next line feed.
    ASSERT_EQ(client.Write(lid, "DIAG:BLOC? 300").error, vxi11::kNoError);
    const auto first = client.Read(lid, 4096, vxi11::kFlagTermCharSet, '\n');
    ASSERT_EQ(first.error, vxi11::kNoError);
    EXPECT_EQ(first.reason, vxi11::kReasonTermChar);
    EXPECT_EQ(first.data, response.substr(0, header.size() + 11));
    const auto second = client.Read(lid, 4096, vxi11::kFlagTermCharSet, '\n');
    EXPECT_EQ(second.reason, vxi11::kReasonTermChar);
    EXPECT_EQ(second.data, response.substr(header.size() + 11, 256));
    const auto rest = client.Read(lid, 4096, vxi11::kFlagTermCharSet, '\n');
    EXPECT_EQ(rest.reason, vxi11::kReasonTermChar | vxi11::kReasonEnd);
    EXPECT_EQ(first.data + second.data + rest.data, response);

    // Termination character and count at once, and a zero-byte request.
    ASSERT_EQ(client.Write(lid, "*IDN?").error, vxi11::kNoError);
    const auto three = client.Read(lid, 3, vxi11::kFlagTermCharSet, 'r');
    EXPECT_EQ(three.data, "Nor");
    EXPECT_EQ(three.reason, vxi11::kReasonRequestCount | vxi11::kReasonTermChar);
    const auto none = client.Read(lid, 0);
    EXPECT_EQ(none.data, "");
    EXPECT_EQ(none.reason, vxi11::kReasonRequestCount);
    EXPECT_EQ(client.Read(lid).data, "vane Technologies,MQ610A,NV10012345,A.04.00\n");
}

TEST(Vxi11Server, TimeoutsDeviceClearAndAbort) {
    SimulatorFixture sim;
    Vxi11Fixture vxi11(sim.instrument());
    Vxi11TestClient client(vxi11.port());
    const std::int32_t lid = client.Link();

    // Nothing asked: the read fails at once and the instrument queues -420.
    EXPECT_EQ(client.Read(lid, 100, 0, 0, 30000).error, vxi11::kIoTimeout);
    EXPECT_EQ(client.Query(lid, "SYST:ERR?"), "-420,\"Query UNTERMINATED\"\n");

    // A query that is never answered times out after the read's own I/O timeout.
    sim.instrument().SetFaults(Faults({"silent@*IDN?"}));
    ASSERT_EQ(client.Write(lid, "*IDN?").error, vxi11::kNoError);
    EXPECT_EQ(client.Read(lid, 100, 0, 0, 50).error, vxi11::kIoTimeout);

    // device_abort ends a read that would wait a long time.
    ASSERT_EQ(client.Write(lid, "*IDN?").error, vxi11::kNoError);
    std::atomic<bool> done{false};
    std::thread aborter([&] {
        // An abort only hits a call in progress: repeat until the read has ended.
        while (!done.load()) {
            EXPECT_EQ(Vxi11TestClient::Abort(vxi11.abort_port(), lid), vxi11::kNoError);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto aborted = client.Read(lid, 100, 0, 0, 60000);
    done = true;
    aborter.join();
    EXPECT_EQ(aborted.error, vxi11::kAbort);
    EXPECT_EQ(Vxi11TestClient::Abort(vxi11.abort_port(), 999999), vxi11::kInvalidLinkIdentifier);

    // A response held back longer than the call's timeout: device_write still answers, the
    // read times out, device_clear discards the late response, and the next query gets its
    // own answer, not the stale one.
    sim.instrument().SetFaults(Faults({"delay=60000@*IDN?"}));
    ASSERT_EQ(client.Write(lid, "*IDN?", vxi11::kFlagEnd, 50).error, vxi11::kNoError);
    EXPECT_EQ(client.Read(lid, 100, 0, 0, 50).error, vxi11::kIoTimeout);
    EXPECT_EQ(client.Generic(vxi11::kDeviceClear, lid), vxi11::kNoError);
    sim.instrument().SetFaults({});
    EXPECT_EQ(client.Query(lid, "*OPC?"), "1\n");
    EXPECT_EQ(client.Query(lid, "*ESE 4;*ESE?"), "4\n");

    // Stopping the server ends a read that would wait a minute (the test would hang else).
    sim.instrument().SetFaults(Faults({"silent@*IDN?"}));
    ASSERT_EQ(client.Write(lid, "*IDN?").error, vxi11::kNoError);
    std::thread reader([&] {
        try {
            EXPECT_NE(client.Read(lid, 100, 0, 0, 60000).error, vxi11::kNoError);
        } catch (const std::runtime_error&) {
            // the connection closed before the reply: as good
        }
    });
    vxi11.Stop();
    reader.join();
}

TEST(Vxi11Server, LocksKeepOtherLinksOut) {
    SimulatorFixture sim;
    Vxi11Fixture vxi11(sim.instrument());
    Vxi11TestClient owner(vxi11.port());
    Vxi11TestClient other(vxi11.port());
    const std::int32_t a = owner.Link();
    const std::int32_t b = other.Link();

    EXPECT_EQ(other.Unlock(b), vxi11::kNoLockHeldByThisLink);
    ASSERT_EQ(owner.Lock(a), vxi11::kNoError);
    EXPECT_EQ(owner.Lock(a), vxi11::kDeviceLockedByAnotherLink) << "a second lock by the holder";
    EXPECT_EQ(other.Lock(b, vxi11::kFlagWaitLock, 20), vxi11::kDeviceLockedByAnotherLink);
    EXPECT_EQ(other.Write(b, "*CLS\n").error, vxi11::kDeviceLockedByAnotherLink);
    EXPECT_EQ(other.Write(b, "*CLS\n", vxi11::kFlagEnd | vxi11::kFlagWaitLock, 1000, 20).error,
              vxi11::kDeviceLockedByAnotherLink);
    EXPECT_EQ(other.Read(b).error, vxi11::kDeviceLockedByAnotherLink);
    EXPECT_EQ(other.ReadStb(b).error, vxi11::kDeviceLockedByAnotherLink);
    EXPECT_EQ(other.Generic(vxi11::kDeviceClear, b), vxi11::kDeviceLockedByAnotherLink);
    EXPECT_EQ(other.CreateLink("inst0", true, 20).error, vxi11::kDeviceLockedByAnotherLink);
    EXPECT_EQ(owner.Query(a, "*OPC?"), "1\n") << "the holder still works";

    // A waiting link gets the lock once the holder lets go.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(owner.Unlock(a), vxi11::kNoError);
    });
    EXPECT_EQ(other.Lock(b, vxi11::kFlagWaitLock, 30000), vxi11::kNoError);
    release.join();
    EXPECT_EQ(owner.Write(a, "*CLS\n").error, vxi11::kDeviceLockedByAnotherLink);

    // A lock dies with its link's connection.
    {
        Vxi11TestClient leaving(vxi11.port());
        EXPECT_EQ(other.Unlock(b), vxi11::kNoError);
        const auto locked = leaving.CreateLink("inst0", true, 1000);
        ASSERT_EQ(locked.error, vxi11::kNoError);
        EXPECT_EQ(owner.Lock(a), vxi11::kDeviceLockedByAnotherLink);
    }
    EXPECT_EQ(owner.Lock(a, vxi11::kFlagWaitLock, 30000), vxi11::kNoError);
}

TEST(Vxi11Server, ServiceRequestsArriveOnTheInterruptChannel) {
    SimulatorFixture sim;
    Vxi11Fixture vxi11(sim.instrument());
    Vxi11TestClient client(vxi11.port());
    InterruptListener listener;
    const std::int32_t lid = client.Link();
    const std::int32_t quiet = client.Link();

    EXPECT_EQ(client.DestroyInterruptChannel(), vxi11::kChannelNotEstablished);
    EXPECT_EQ(client.CreateInterruptChannel(listener.port(), vxi11::kFamilyUdp),
              vxi11::kOperationNotSupported);
    ASSERT_EQ(client.CreateInterruptChannel(listener.port()), vxi11::kNoError);
    EXPECT_EQ(client.CreateInterruptChannel(listener.port()), vxi11::kChannelAlreadyEstablished);
    ASSERT_EQ(client.EnableSrq(lid, true, "link-a"), vxi11::kNoError);
    EXPECT_EQ(client.EnableSrq(999999, true, "x"), vxi11::kInvalidLinkIdentifier);

    // Message available raises a request for the link with the response only.
    ASSERT_EQ(client.Write(lid, "*SRE 16").error, vxi11::kNoError);
    ASSERT_EQ(client.Write(quiet, "*SRE 16").error, vxi11::kNoError);
    ASSERT_EQ(client.Write(lid, "*IDN?").error, vxi11::kNoError);
    const auto handles = listener.WaitFor(1);
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(handles[0], "link-a");
    // The serial poll shows RQS and MAV and clears RQS.
    const auto poll = client.ReadStb(lid);
    ASSERT_EQ(poll.error, vxi11::kNoError);
    EXPECT_EQ(poll.stb, 0x50);
    EXPECT_EQ(client.ReadStb(lid).stb, 0x10);
    EXPECT_EQ(client.Read(lid).reason, vxi11::kReasonEnd);
    EXPECT_EQ(client.ReadStb(lid).stb, 0x00);

    // Disabled: the next response raises nothing on the channel.
    ASSERT_EQ(client.EnableSrq(lid, false, ""), vxi11::kNoError);
    ASSERT_EQ(client.Query(lid, "*OPC?"), "1\n");
    ASSERT_EQ(client.EnableSrq(lid, true, "again"), vxi11::kNoError);
    ASSERT_EQ(client.Query(lid, "*OPC?"), "1\n");
    const auto later = listener.WaitFor(2);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1], "again");
    EXPECT_EQ(client.DestroyInterruptChannel(), vxi11::kNoError);
}

TEST(Vxi11Server, RemoteAndLocalFollowTheCalls) {
    SimulatorFixture sim;
    Vxi11Fixture vxi11(sim.instrument());
    Vxi11TestClient client(vxi11.port());
    const std::int32_t lid = client.Link();
    Session& session = vxi11.server().FindLink(lid)->session();
    EXPECT_EQ(session.remote_state(), RemoteState::Local);
    EXPECT_EQ(client.Generic(vxi11::kDeviceRemote, lid), vxi11::kNoError);
    EXPECT_EQ(session.remote_state(), RemoteState::Remote);
    EXPECT_EQ(client.Generic(vxi11::kDeviceLocal, lid), vxi11::kNoError);
    EXPECT_EQ(session.remote_state(), RemoteState::Local);
    EXPECT_EQ(client.Generic(vxi11::kDeviceTrigger, lid), vxi11::kNoError);
    EXPECT_EQ(client.Query(lid, "SYST:ERR?"), "+0,\"No error\"\n");
}

// Sends raw bytes on a fresh core connection and reports what came back.
struct RawExchange {
    bool closed = false;
    oncrpc::ReplyHeader reply;
    bool replied = false;
};

RawExchange SendRaw(std::uint16_t port, const oncrpc::Bytes& bytes) {
    oncrpc::RpcClient client;
    EXPECT_TRUE(client.Connect("127.0.0.1", port, Within(5000)).ok());
    oncrpc::RecordStream stream(::dup(client.fd()), 1 << 20);
    RawExchange result;
    EXPECT_TRUE(stream.Send(bytes, Within(5000)).ok());
    const auto received = stream.Receive(Within(10000));
    if (received.code() == oncrpc::RpcErrc::Closed) {
        result.closed = true;
    } else if (received.ok()) {
        oncrpc::XdrReader reader(stream.record());
        result.replied = oncrpc::DecodeReply(reader, result.reply);
    }
    return result;
}

oncrpc::Bytes Record(std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                     const oncrpc::Bytes& args) {
    oncrpc::Bytes record;
    oncrpc::BeginRecord(record);
    oncrpc::XdrWriter writer(record);
    oncrpc::EncodeCall(writer, {77, program, version, procedure});
    record.insert(record.end(), args.begin(), args.end());
    oncrpc::EndRecord(record);
    return record;
}

TEST(Vxi11Server, BadInputGetsRpcErrorsOrAClosedConnection) {
    SimulatorFixture sim;
    Vxi11Fixture vxi11(sim.instrument());
    struct Case {
        const char* name;
        oncrpc::Bytes bytes;
        bool closes;
        oncrpc::AcceptStat stat;
    };
    const oncrpc::Bytes cutLink = {0, 0, 0, 1, 0, 0};  // create_link arguments cut short
    oncrpc::Bytes notACall(16, 0xAB);
    oncrpc::BeginRecord(notACall);
    notACall.resize(12, 0);
    oncrpc::XdrWriter::Store(notACall.data() + 8, 1);  // message type REPLY
    oncrpc::EndRecord(notACall);
    const Case cases[] = {
        {"arguments cut short", Record(vxi11::kCoreProgram, 1, vxi11::kCreateLink, cutLink), false,
         oncrpc::AcceptStat::GarbageArgs},
        {"unknown procedure", Record(vxi11::kCoreProgram, 1, 21, {}), false,
         oncrpc::AcceptStat::ProcUnavail},
        {"wrong version", Record(vxi11::kCoreProgram, 2, vxi11::kCreateLink, {}), false,
         oncrpc::AcceptStat::ProgMismatch},
        {"wrong program", Record(vxi11::kAbortProgram, 1, vxi11::kDeviceAbort, {}), false,
         oncrpc::AcceptStat::ProgUnavail},
        {"not a call", notACall, true, {}},
        {"a fragment of 2 GiB", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, true, {}},
    };
    for (const auto& c : cases) {
        const RawExchange result = SendRaw(vxi11.port(), c.bytes);
        EXPECT_EQ(result.closed, c.closes) << c.name;
        if (!c.closes) {
            ASSERT_TRUE(result.replied) << c.name;
            EXPECT_EQ(result.reply.acceptStat, c.stat) << c.name;
        }
    }
    // A client that leaves in the middle of a call, or after creating links, leaves the
    // server serving others.
    {
        oncrpc::RpcClient half;
        ASSERT_TRUE(half.Connect("127.0.0.1", vxi11.port(), Within(5000)).ok());
        const oncrpc::Bytes start = {0x80, 0, 1, 0, 0, 0, 0, 1};
        ASSERT_EQ(::send(half.fd(), start.data(), start.size(), MSG_NOSIGNAL), 8);
    }
    {
        Vxi11TestClient gone(vxi11.port());
        gone.Link();
        ASSERT_EQ(gone.Write(gone.Link(), "*IDN?").error, vxi11::kNoError);
    }
    Vxi11TestClient client(vxi11.port());
    const std::int32_t lid = client.Link();
    EXPECT_EQ(client.Query(lid, "*OPC?"), "1\n");
    // The bus commands of a GPIB gateway are not offered.
    oncrpc::XdrWriter writer =
        client.rpc().BeginCall(vxi11::kCoreProgram, vxi11::kVersion, vxi11::kDeviceDocmd);
    oncrpc::Encode(writer.buffer(),
                   vxi11::DeviceDocmdParms{lid, 0, 1000, 0, 0x020000, false, 1, {}});
    oncrpc::XdrReader results;
    ASSERT_TRUE(client.rpc().Call(Within(5000), results).ok());
    vxi11::DeviceDocmdResp docmd;
    ASSERT_TRUE(oncrpc::Decode(results, docmd));
    EXPECT_EQ(docmd.error, vxi11::kOperationNotSupported);
}

TEST(PortmapServer, AnswersGetPortOverTcpAndUdpAndSendsOtherVersionsBack) {
    SimulatorFixture sim;
    Vxi11Fixture vxi11(sim.instrument());
    std::uint16_t port = 0;
    ASSERT_TRUE(pm::GetPort("127.0.0.1", vxi11.portmapper_port(), vxi11::kCoreProgram, 1,
                            pm::kProtocolTcp, Within(5000), port)
                    .ok());
    EXPECT_EQ(port, vxi11.port());
    const auto missing = pm::GetPort("127.0.0.1", vxi11.portmapper_port(), vxi11::kCoreProgram, 1,
                                     pm::kProtocolUdp, Within(5000), port);
    EXPECT_EQ(missing.code(), oncrpc::RpcErrc::Rejected);
    bool accepted = true;
    ASSERT_TRUE(pm::Set("127.0.0.1", vxi11.portmapper_port(), {1234, 1, pm::kProtocolTcp, 99},
                        Within(5000), accepted)
                    .ok());
    EXPECT_FALSE(accepted) << "the table belongs to the simulator";

    // rpcbind version 4 (what libtirpc asks first) is told to use version 2.
    const RawExchange v4 =
        SendRaw(vxi11.portmapper_port(), Record(pm::kProgram, 4, pm::kGetPort, {}));
    ASSERT_TRUE(v4.replied);
    EXPECT_EQ(v4.reply.acceptStat, oncrpc::AcceptStat::ProgMismatch);
    EXPECT_EQ(v4.reply.low, 2u);
    EXPECT_EQ(v4.reply.high, 2u);

    // The same query as one UDP datagram.
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(vxi11.portmapper_port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    oncrpc::Bytes datagram = Record(pm::kProgram, 2, pm::kGetPort, {});
    datagram.erase(datagram.begin(), datagram.begin() + 4);  // no record mark on UDP
    oncrpc::Encode(datagram, pm::Mapping{vxi11::kCoreProgram, 1, pm::kProtocolTcp, 0});
    ASSERT_EQ(::sendto(udp, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to),
              static_cast<ssize_t>(datagram.size()));
    timeval tv{10, 0};
    ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::uint8_t answer[64];
    const ssize_t n = ::recv(udp, answer, sizeof answer, 0);
    ::close(udp);
    ASSERT_GT(n, 0);
    oncrpc::XdrReader reader(std::span<const std::uint8_t>(answer, static_cast<std::size_t>(n)));
    oncrpc::ReplyHeader header;
    std::uint32_t udpAnswer = 0;
    ASSERT_TRUE(oncrpc::DecodeReply(reader, header) && reader(udpAnswer));
    EXPECT_EQ(header.xid, 77u);
    EXPECT_EQ(udpAnswer, vxi11.port());
}

}  // namespace
}  // namespace norvanesa::sim
