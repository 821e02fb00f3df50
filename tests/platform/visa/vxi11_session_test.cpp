// Sessions over the VXI-11 transport against the simulator's VXI-11 server, found through
// its portmapper: queries, writes longer than the link's maximum receive size, reads ending
// on END, termination character or count, timeouts, device clear, the status byte, service
// requests over the interrupt channel, locks, unknown devices; and against a stub
// instrument that stalls, vanishes or sends too much.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/oncrpc/record_marking.h"
#include "platform/oncrpc/record_stream.h"
#include "platform/oncrpc/rpc_client.h"
#include "platform/oncrpc/rpc_message.h"
#include "platform/oncrpc/vxi11_messages.h"
#include "platform/visa/transports/vxi11_transport.h"
#include "simulator/portmap_server.h"
#include "simulator/tcp_service.h"
#include "tests/platform/visa/session_test_support.h"
#include "tests/support/simulator_fixture.h"
#include "tests/support/vxi11_fixture.h"

namespace norvanesa::visa {
namespace {

using testing::Bytes;
using testing::ReadText;
using testing::Send;
using testing::VectorSink;
namespace vxi11 = oncrpc::vxi11;
namespace pm = oncrpc::portmap;

sim::FaultPlan Faults(std::initializer_list<const char*> items) {
    sim::FaultPlan plan;
    for (const char* item : items)
        plan.faults.push_back(sim::FaultPlan::Parse(item));
    return plan;
}

// The simulated analyzer on its raw socket and over VXI-11 with its own portmapper.
struct Analyzer {
    explicit Analyzer(std::uint32_t maxRecvSize = 1u << 20)
        : vxi11(sim.instrument(), {.maxRecvSize = maxRecvSize, .portmapper = true}) {}

    std::string Options() const {
        return "PortmapperPort=" + std::to_string(vxi11.portmapper_port());
    }
    Status Open(const std::string& resource, std::unique_ptr<MessageSession>& out) const {
        return OpenMessageSession(TransportRegistry::Global(), resource, 2000, Options(), out);
    }
    std::unique_ptr<MessageSession> Open(const std::string& resource = "TCPIP::127.0.0.1::INSTR") {
        std::unique_ptr<MessageSession> session;
        const Status status = Open(resource, session);
        EXPECT_TRUE(status.ok()) << status.description();
        return session;
    }

    test::SimulatorFixture sim;
    test::Vxi11Fixture vxi11;
};

std::string Query(MessageSession& session, std::string_view command) {
    std::string reply;
    const Status status = session.Query(Bytes(command), 1 << 20, reply);
    EXPECT_TRUE(status.ok()) << command << ": " << status.description();
    return reply;
}

TEST(Vxi11Session, QueriesWritesAndReadsOfEveryLength) {
    Analyzer analyzer(1024);
    auto session = analyzer.Open("TCPIP0::127.0.0.1::inst0::INSTR");
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->Capabilities().end);
    EXPECT_FALSE(session->TermCharEnabled()) << "VXI-11 replies end with END";
    EXPECT_EQ(Query(*session, "*IDN?\n"), "Norvane Technologies,MQ610A,NV10012345,A.04.00\n");

    // One program message of 6000 bytes goes out in pieces of the link's 1024 bytes, END on
    // the last: the instrument sees a single message (a piece over the limit would fail).
    std::string message;
    while (message.size() < 6000)
        message += ":DISP:ENAB 1;";
    message += ":DISP:ENAB 0\n";
    ASSERT_TRUE(Send(*session, message).ok());
    EXPECT_EQ(Query(*session, "DISP:ENAB?;:SYST:ERR?\n"), "0;+0,\"No error\"\n");

    // A block of 1 MiB read whole, and a short reply read by count.
    ASSERT_TRUE(Send(*session, "DIAG:BLOC? 1048576\n").ok());
    VectorSink sink;
    BlockInfo info;
    ASSERT_TRUE(session->ReadBlock({.flushToEnd = true}, sink, info).ok());
    ASSERT_EQ(info.bytes, 1u << 20);
    for (std::size_t i = 0; i < info.bytes; i += 4099)
        ASSERT_EQ(static_cast<unsigned>(sink.data[i]), i % 256) << i;
    ASSERT_TRUE(Send(*session, "*IDN?\n").ok());
    std::string part;
    ReadEnd reason;
    ASSERT_TRUE(session->Read(8, part, reason).ok());
    EXPECT_EQ(part, "Norvane ");
    EXPECT_EQ(reason, ReadEnd::Count);
    // Another call between the pieces (its reply takes the receive buffer) keeps the rest,
    // and the status byte still tells of the message whose rest the client holds.
    std::uint8_t stb = 0;
    ASSERT_TRUE(session->ReadStatusByte(stb).ok());
    EXPECT_EQ(stb & 0x10, 0x10) << "MAV while part of the reply is unread";
    ASSERT_TRUE(session->Read(1000, part, reason).ok());
    EXPECT_EQ(part, "Technologies,MQ610A,NV10012345,A.04.00\n");
    EXPECT_EQ(reason, ReadEnd::End);
    // What a short read left over never answers the next message.
    ASSERT_TRUE(Send(*session, "*IDN?\n").ok());
    ASSERT_TRUE(session->Read(1, part, reason).ok());
    EXPECT_EQ(part, "N");
    EXPECT_EQ(Query(*session, "*OPC?\n"), "1\n");

    // With the termination character on, a read stops at the first line feed, here the one
    // inside the block (byte 10 of the data, after the 5-byte header "#3300").
    session->SetTermCharEnabled(true);
    ASSERT_TRUE(Send(*session, "DIAG:BLOC? 300\n").ok());
    ASSERT_TRUE(session->Read(1000, part, reason).ok());
    EXPECT_EQ(part.size(), 5u + 11u);
    EXPECT_EQ(reason, ReadEnd::TermChar);
    std::string next;
    ASSERT_TRUE(session->Read(1000, next, reason).ok());
    EXPECT_EQ(next.size(), 256u) << "up to the next line feed in the data";
    EXPECT_EQ(reason, ReadEnd::TermChar);
    session->SetTermCharEnabled(false);
    std::string rest;
    ASSERT_TRUE(session->ReadToEnd(rest).ok());
    EXPECT_EQ(part.size() + next.size() + rest.size(), 5u + 300u + 1u);
    EXPECT_EQ(rest.back(), '\n');
}

TEST(Vxi11Session, TimeoutsAreReportedAndDeviceClearRecovers) {
    Analyzer analyzer;
    auto session = analyzer.Open();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->SetTimeout(100).ok());

    // A query whose answer never comes: VISA's timeout code with the instrument's reason.
    analyzer.sim.instrument().SetFaults(Faults({"silent@*IDN?"}));
    std::string reply;
    Status status = session->Query(Bytes("*IDN?\n"), 100, reply);
    EXPECT_EQ(status.code(), kErrorTimeout);
    EXPECT_EQ(static_cast<std::uint32_t>(status.code()), 0x80040015u);
    EXPECT_NE(status.description().find("error 15 (I/O timeout)"), std::string::npos)
        << status.description();

    // A late answer: the query times out, device clear drops the answer, and the next query
    // gets its own reply rather than the stale one.
    analyzer.sim.instrument().SetFaults(Faults({"delay=60000@*IDN?"}));
    EXPECT_EQ(session->Query(Bytes("*IDN?\n"), 100, reply).code(), kErrorTimeout);
    ASSERT_TRUE(session->Clear().ok());
    analyzer.sim.instrument().SetFaults({});
    ASSERT_TRUE(session->SetTimeout(5000).ok());
    EXPECT_EQ(Query(*session, "*ESE 36;*ESE?\n"), "36\n");
    EXPECT_EQ(Query(*session, "SYST:ERR?\n"), "+0,\"No error\"\n");
}

class CountingSink final : public ServiceRequestSink {
public:
    void OnServiceRequest() override {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        arrived_.notify_all();
    }
    // Waits (with a generous bound) for `n` requests; returns how many came.
    int WaitFor(int n) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
        return count_;
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    int count_ = 0;
};

TEST(Vxi11Session, StatusByteAndServiceRequestsThroughTheInterruptChannel) {
    Analyzer analyzer;
    auto session = analyzer.Open();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->Capabilities().serviceRequests);

    ASSERT_TRUE(Send(*session, "*SRE 16\n").ok());
    ASSERT_TRUE(Send(*session, "*IDN?\n").ok());
    std::uint8_t stb = 0;
    ASSERT_TRUE(session->ReadStatusByte(stb).ok());
    EXPECT_EQ(stb, 0x50) << "MAV and RQS";
    ASSERT_TRUE(session->ReadStatusByte(stb).ok());
    EXPECT_EQ(stb, 0x10) << "the poll cleared RQS";
    ASSERT_TRUE(session->Clear().ok());
    ASSERT_TRUE(session->ReadStatusByte(stb).ok());
    EXPECT_EQ(stb, 0x00) << "device clear dropped the response";

    CountingSink sink;
    ASSERT_TRUE(session->EnableServiceRequests(&sink).ok());
    ASSERT_TRUE(Send(*session, "*IDN?\n").ok());
    EXPECT_EQ(sink.WaitFor(1), 1);
    ASSERT_TRUE(session->ReadStatusByte(stb).ok());
    EXPECT_EQ(stb, 0x50);
    EXPECT_FALSE(ReadText(*session).empty());
    Query(*session, "*OPC?\n");
    EXPECT_EQ(sink.WaitFor(2), 2);

    // Once disabled, the instrument sends nothing more: the count stays.
    ASSERT_TRUE(session->EnableServiceRequests(nullptr).ok());
    Query(*session, "*OPC?\n");
    ASSERT_TRUE(session->EnableServiceRequests(&sink).ok());
    Query(*session, "*OPC?\n");
    EXPECT_EQ(sink.WaitFor(3), 3);
    session.reset();  // closes with service requests enabled
}

// A second VXI-11 client of the test's own, holding the device lock.
struct LockHolder {
    explicit LockHolder(std::uint16_t port) {
        EXPECT_TRUE(client.Connect("127.0.0.1", port, {}).ok());
        oncrpc::XdrWriter args = client.BeginCall(vxi11::kCoreProgram, 1, vxi11::kCreateLink);
        oncrpc::Encode(args.buffer(), vxi11::CreateLinkParms{1, true, 1000, {"inst0"}});
        oncrpc::XdrReader results;
        vxi11::CreateLinkResp resp;
        EXPECT_TRUE(client.Call({}, results).ok() && oncrpc::Decode(results, resp));
        EXPECT_EQ(resp.error, 0);
    }
    oncrpc::RpcClient client;
};

TEST(Vxi11Session, RemoteControlTriggerAndLocks) {
    Analyzer analyzer;
    auto session = analyzer.Open();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->ControlRemote(RemoteMode::AssertAddress).ok());
    EXPECT_TRUE(session->ControlRemote(RemoteMode::AddressGoToLocal).ok());
    EXPECT_EQ(session->ControlRemote(RemoteMode::AssertLocalLockout).code(),
              kErrorUnsupportedOperation);
    EXPECT_TRUE(session->AssertTrigger().ok());

    ASSERT_TRUE(session->SetTimeout(50).ok());
    {
        LockHolder other(analyzer.vxi11.port());
        const Status locked = session->WriteWithEnd(Bytes("*CLS\n"), true);
        EXPECT_EQ(locked.code(), kErrorResourceLocked) << locked.description();
        std::uint8_t stb;
        EXPECT_EQ(session->ReadStatusByte(stb).code(), kErrorResourceLocked);
    }
    // The holder's connection is gone, and its lock with it.
    ASSERT_TRUE(session->SetTimeout(5000).ok());
    EXPECT_EQ(Query(*session, "*OPC?\n"), "1\n");
}

TEST(Vxi11Session, UnknownDevicesAndMissingServersFailToOpen) {
    Analyzer analyzer;
    std::unique_ptr<MessageSession> session;
    for (const char* resource :
         {"TCPIP::127.0.0.1::inst3::INSTR", "TCPIP::127.0.0.1::gpib0,5::INSTR"}) {
        const Status status = analyzer.Open(resource, session);
        EXPECT_EQ(status.code(), kErrorResourceNotFound) << resource;
        EXPECT_NE(status.description().find("has no device"), std::string::npos)
            << status.description();
    }
    // Nothing answers on the portmapper port: the message says where it looked.
    analyzer.vxi11.Stop();
    Status status = analyzer.Open("TCPIP::127.0.0.1::INSTR", session);
    EXPECT_EQ(status.code(), kErrorResourceNotFound);
    EXPECT_NE(status.description().find("portmapper at 127.0.0.1:" +
                                        std::to_string(analyzer.vxi11.portmapper_port())),
              std::string::npos)
        << status.description();

    // The environment names the portmapper port when the option text does not.
    Analyzer other;
    ::setenv(kPortmapperPortEnvironmentVariable,
             std::to_string(other.vxi11.portmapper_port()).c_str(), 1);
    status = OpenMessageSession(TransportRegistry::Global(), "TCPIP::127.0.0.1::INSTR", 2000, "",
                                session);
    EXPECT_TRUE(status.ok()) << status.description();
    session.reset();
    ::setenv(kPortmapperPortEnvironmentVariable, "11x", 1);
    status = OpenMessageSession(TransportRegistry::Global(), "TCPIP::127.0.0.1::INSTR", 2000, "",
                                session);
    EXPECT_EQ(status.code(), kErrorInvalidParameter);
    ::unsetenv(kPortmapperPortEnvironmentVariable);
}

// An instrument of the test's own making: a VXI-11 core and abort channel that answer
// create_link and device_write as expected and device_read as the test says.
class StubInstrument {
public:
    enum class ReadReply { Normal, StallUntilAbort, CloseConnection, TooMuch };

    explicit StubInstrument(ReadReply behaviour)
        : behaviour_(behaviour),
          core_({"stub core"}, [this](int fd, int, std::uint64_t) { ServeCore(fd); }),
          abort_({"stub abort"}, [this](int fd, int, std::uint64_t) { ServeAbort(fd); }),
          portmapper_(sim::PortmapServerOptions{.port = 0, .udp = false, .log = {}}) {
        core_.Start();
        abort_.Start();
        portmapper_.Map({vxi11::kCoreProgram, 1, pm::kProtocolTcp, core_.port()});
        portmapper_.Start();
    }
    ~StubInstrument() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        portmapper_.Stop();
        core_.Stop();
        abort_.Stop();
    }
    std::string Options() const { return "PortmapperPort=" + std::to_string(portmapper_.port()); }
    int aborts() {
        std::lock_guard lock(mutex_);
        return aborts_;
    }
    void Behave(ReadReply behaviour) {
        std::lock_guard lock(mutex_);
        behaviour_ = behaviour;
    }

private:
    template <class T>
    static void Reply(oncrpc::RecordStream& stream, std::uint32_t xid, const T& results) {
        oncrpc::Bytes record;
        oncrpc::BeginRecord(record);
        oncrpc::XdrWriter writer(record);
        oncrpc::EncodeAcceptedReply(writer, xid, oncrpc::AcceptStat::Success);
        oncrpc::Encode(record, results);
        oncrpc::EndRecord(record);
        (void)stream.Send(record, {});
    }

    void ServeCore(int fd) {
        oncrpc::RecordStream stream(fd, 1 << 20);
        while (stream.Receive({}).ok()) {
            oncrpc::XdrReader args(stream.record());
            oncrpc::CallHeader call;
            if (oncrpc::DecodeCall(args, call) != oncrpc::CallCheck::Ok)
                break;
            if (call.procedure == vxi11::kCreateLink) {
                Reply(stream, call.xid, vxi11::CreateLinkResp{0, 1, abort_.port(), 4096});
            } else if (call.procedure == vxi11::kDeviceWrite) {
                vxi11::DeviceWriteParms parms;
                oncrpc::Decode(args, parms);
                Reply(
                    stream, call.xid,
                    vxi11::DeviceWriteResp{0, static_cast<std::uint32_t>(parms.data.bytes.size())});
            } else if (call.procedure == vxi11::kDeviceRead) {
                vxi11::DeviceReadParms parms;
                oncrpc::Decode(args, parms);
                std::unique_lock lock(mutex_);
                const ReadReply behaviour = behaviour_;
                if (behaviour == ReadReply::CloseConnection)
                    break;
                if (behaviour == ReadReply::StallUntilAbort) {
                    const int before = aborts_;
                    changed_.wait(lock, [&] { return aborts_ > before || stopping_; });
                    Reply(stream, call.xid, vxi11::DeviceReadResp{vxi11::kAbort, 0, {}});
                    continue;
                }
                lock.unlock();
                const std::string data = behaviour == ReadReply::TooMuch
                                             ? std::string(parms.requestSize + 1, 'x')
                                             : "stub\n";
                Reply(stream, call.xid,
                      vxi11::DeviceReadResp{
                          0,
                          vxi11::kReasonEnd,
                          {{reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}}});
            } else {
                Reply(stream, call.xid, vxi11::DeviceError{0});
            }
        }
        stream.Release();
    }

    void ServeAbort(int fd) {
        oncrpc::RecordStream stream(fd, 4096);
        while (stream.Receive({}).ok()) {
            oncrpc::XdrReader args(stream.record());
            oncrpc::CallHeader call;
            if (oncrpc::DecodeCall(args, call) != oncrpc::CallCheck::Ok)
                break;
            {
                std::lock_guard lock(mutex_);
                ++aborts_;
            }
            changed_.notify_all();
            Reply(stream, call.xid, vxi11::DeviceError{0});
        }
        stream.Release();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    ReadReply behaviour_;
    int aborts_ = 0;
    bool stopping_ = false;
    sim::TcpService core_;
    sim::TcpService abort_;
    sim::PortmapServer portmapper_;
};

TEST(Vxi11Session, StalledCallsAreAbortedAndBadInstrumentsFailCleanly) {
    StubInstrument stub(StubInstrument::ReadReply::StallUntilAbort);
    std::unique_ptr<MessageSession> session;
    ASSERT_TRUE(OpenMessageSession(TransportRegistry::Global(), "TCPIP::127.0.0.1::INSTR", 2000,
                                   stub.Options(), session)
                    .ok());
    ASSERT_TRUE(session->SetTimeout(100).ok());
    std::string reply;
    // The read is never answered within its time: device_abort ends it, and the session
    // stays in step with the instrument.
    Status status = session->Query(Bytes("Q?\n"), 100, reply);
    EXPECT_EQ(status.code(), kErrorTimeout);
    EXPECT_NE(status.description().find("aborted"), std::string::npos) << status.description();
    EXPECT_EQ(stub.aborts(), 1);
    stub.Behave(StubInstrument::ReadReply::Normal);
    ASSERT_TRUE(session->SetTimeout(5000).ok());
    EXPECT_EQ(Query(*session, "Q?\n"), "stub\n");

    // More data than asked for is refused, not copied past the buffer.
    stub.Behave(StubInstrument::ReadReply::TooMuch);
    std::string part;
    ReadEnd reason;
    ASSERT_TRUE(Send(*session, "Q?\n").ok());
    EXPECT_EQ(session->Read(100, part, reason).code(), kErrorIo);

    // The instrument leaves in the middle of a read: the connection is lost, for good.
    stub.Behave(StubInstrument::ReadReply::CloseConnection);
    status = session->Query(Bytes("Q?\n"), 100, reply);
    EXPECT_EQ(status.code(), kErrorConnectionLost) << status.description();
    EXPECT_EQ(session->WriteWithEnd(Bytes("Q?\n"), true).code(), kErrorConnectionLost);
}

}  // namespace
}  // namespace norvanesa::visa
