// The HiSLIP server over real loopback connections: set-up and its refusals, program and
// response messages with END and MessageIDs, the interrupted conditions, device clear in
// the middle of a response, the status byte, service requests, remote/local control,
// locks, bad input, and several clients.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simulator/hislip_server.h"
#include "tests/simulator/hislip_test_client.h"
#include "tests/support/simulator_fixture.h"

namespace norvanesa::sim {
namespace {

using hislip::MessageType;
using norvanesa::test::SimulatorFixture;
using testing::HislipTestClient;
using Channel = HislipTestClient::Channel;

// Collects the error codes from the instrument's error queue by sending SYST:ERR? until an entry
// starting with "+0," (no error) comes back. Each entry is cut at its first comma, so
// "-113,\"Undefined header\"" yields "-113". An empty result means the queue held nothing. Each
// query goes through Query, which throws on a time-out, so a silent server ends the loop with an
// exception rather than a hang.
std::vector<std::string> ErrorQueue(HislipTestClient& client) {
    std::vector<std::string> errors;
    for (;;) {
        std::string entry = client.Query("SYST:ERR?");
        if (entry.rfind("+0,", 0) == 0)
            return errors;
        errors.push_back(entry.substr(0, entry.find(',')));
    }
}

// Reads from `channel` until a message of `type` arrives, skipping others.
std::optional<hislip::Message> ReadUntil(Channel& channel, MessageType type) {
    // Returns nullopt on a time-out or end of stream; messages of other types, such as status
    // responses or earlier service requests, are dropped.
    for (;;) {
        auto message = channel.Read();
        if (!message || message->header.Is(type))
            return message;
    }
}

// Client a asks for 2.0 and gets 1.1, the server's highest version. Client b asks for 1.0 and
// keeps it. Each client gets its own session id.
TEST(HislipServer, SetUpNegotiatesVersionSessionAndMessageSize) {
    SimulatorFixture sim;
    HislipTestClient a(sim.hislip_port(), hislip::kVersion2_0);
    HislipTestClient b(sim.hislip_port(), hislip::kVersion1_0);
    EXPECT_EQ(a.version(), hislip::kVersion1_1);  // the lower of the two
    EXPECT_EQ(b.version(), hislip::kVersion1_0);
    EXPECT_NE(a.session_id(), b.session_id());
    EXPECT_EQ(sim.hislip_clients(), 2u);
    // The server answers with its own limit of 1 MiB even though the client offered 64 KiB. The
    // oversized case in the bad-message test relies on this value.
    EXPECT_EQ(a.NegotiateMaximumMessageSize(1 << 16), std::uint64_t{1} << 20);
    EXPECT_EQ(a.Query("*IDN?"), "Norvane Technologies,MQ610A,NV10012345,A.04.00\n");

    // An empty sub-address selects the one device; its name is matched in any case.
    for (const char* subAddress : {"", "HiSLIP0"}) {
        Channel sync(sim.hislip_port(), 5000);
        sync.Send(MessageType::Initialize, 0, hislip::InitializeParameter(0x0100, 0), subAddress);
        EXPECT_NO_THROW(sync.Expect(MessageType::InitializeResponse)) << subAddress;
    }
}

// Every case opens a fresh connection. Each one must get a FatalError with the given code and a
// non-empty text, and the server must then close the connection. Meanwhile `existing` shows that
// other sessions survive the refusals.
TEST(HislipServer, RefusesBadInitializationWithFatalErrors) {
    SimulatorFixture sim;
    HislipTestClient existing(sim.hislip_port());
    struct Case {
        const char* what;
        std::string bytes;
        hislip::FatalCode code;
    };
    // The cases are: a data message before any Initialize; a sub-address the server does not know;
    // AsyncInitialize with an arbitrary session id or with the id of a session that already has
    // its async channel; a prologue other than "HS" in a 16-byte header; and a 5000-byte
    // sub-address.
    const Case cases[] = {
        {"data first", hislip::EncodeMessage(MessageType::DataEnd, 0, 0, "*IDN?\n"),
         hislip::FatalCode::InvalidInitialization},
        {"unknown sub-address",
         hislip::EncodeMessage(MessageType::Initialize, 0, 0x01000000, "inst0"),
         hislip::FatalCode::InvalidInitialization},
        {"async for no session", hislip::EncodeMessage(MessageType::AsyncInitialize, 0, 0xBEEF),
         hislip::FatalCode::InvalidInitialization},
        {"async for a paired session",
         hislip::EncodeMessage(MessageType::AsyncInitialize, 0, existing.session_id()),
         hislip::FatalCode::InvalidInitialization},
        {"bad prologue", "XS" + std::string(14, '\0'), hislip::FatalCode::PoorlyFormedHeader},
        {"huge sub-address",
         hislip::EncodeMessage(MessageType::Initialize, 0, 0x01000000, std::string(5000, 'h')),
         hislip::FatalCode::InvalidInitialization},
    };
    for (const auto& c : cases) {
        Channel channel(sim.hislip_port(), 5000);
        channel.SendBytes(c.bytes);
        const auto reply = channel.Expect(MessageType::FatalError);
        EXPECT_EQ(reply.header.control, static_cast<int>(c.code)) << c.what;
        EXPECT_FALSE(reply.payload.empty()) << c.what;
        EXPECT_TRUE(channel.PeerClosed()) << c.what;
    }

    // A synchronous channel used before its asynchronous channel exists.
    Channel lone(sim.hislip_port(), 5000);
    lone.Send(MessageType::Initialize, 0, hislip::InitializeParameter(0x0100, 0), "hislip0");
    lone.Expect(MessageType::InitializeResponse);
    lone.Send(MessageType::DataEnd, 0, hislip::kFirstMessageId, "*IDN?\n");
    EXPECT_EQ(lone.Expect(MessageType::FatalError).header.control,
              static_cast<int>(hislip::FatalCode::ChannelsNotEstablished));
    EXPECT_TRUE(lone.PeerClosed());
    EXPECT_EQ(existing.Query("*OPC?"), "1\n");  // the other session is untouched
}

TEST(HislipServer, RefusesClientsBeyondTheLimit) {
    // This test builds its own server instead of using the fixture, so it can set maxClients to 1.
    // With port 0 the socket picks a free port, and server.port() reports that port.
    Instrument instrument(InstrumentConfig{});
    HislipServerOptions options;
    options.port = 0;
    options.maxClients = 1;
    HislipServer server(instrument, options);
    server.Start();
    {
        HislipTestClient first(server.port());
        // The connection is accepted, but the second Initialize exceeds the one-client limit and
        // gets the fatal TooManyClients.
        Channel second(server.port(), 5000);
        second.Send(MessageType::Initialize, 0, hislip::InitializeParameter(0x0100, 0));
        EXPECT_EQ(second.Expect(MessageType::FatalError).header.control,
                  static_cast<int>(hislip::FatalCode::TooManyClients));
    }
    // The slot is free again once the first client has gone.
    for (int attempt = 0; server.client_count() != 0 && attempt < 500; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    HislipTestClient third(server.port());
    EXPECT_EQ(third.Query("*OPC?"), "1\n");
}

TEST(HislipServer, ProgramMessagesEndAtDataEndOrLineFeed) {
    SimulatorFixture sim;
    HislipTestClient client(sim.hislip_port());
    // One message over Data and DataEnd, without a line feed: END completes it.
    const std::uint32_t id = hislip::kFirstMessageId;
    // Both parts carry the same MessageID. The text "*IDN?" exists only after the DataEnd without
    // a line feed marks END.
    client.sync().Send(MessageType::Data, 0, id, "*ID");
    client.sync().Send(MessageType::DataEnd, 0, id, "N?");
    const auto reply = client.sync().Expect(MessageType::DataEnd);
    EXPECT_EQ(reply.header.parameter, id);
    EXPECT_EQ(reply.payload, "Norvane Technologies,MQ610A,NV10012345,A.04.00\n");
    // A line feed in a Data message ends the message too; the reply carries its id.
    const std::uint32_t next = hislip::NextMessageId(id);
    // kRmtDelivered is set because the *IDN? response above was read in full.
    client.sync().Send(MessageType::Data, hislip::kRmtDelivered, next, "*OPC?\n");
    EXPECT_EQ(client.sync().Expect(MessageType::DataEnd).header.parameter, next);
    // A block with line feeds inside, sent as DataEnd.
    client.sync().Send(MessageType::DataEnd, hislip::kRmtDelivered, hislip::NextMessageId(next),
                       "DISP:ANN:TITL:DATA #15a\nb\nc");
    // The message before this one has no response, so this one carries no RMT flag.
    client.sync().Send(MessageType::DataEnd, 0, hislip::NextMessageId(hislip::NextMessageId(next)),
                       "SYST:ERR?");
    EXPECT_EQ(client.sync().Expect(MessageType::DataEnd).payload, "-104,\"Data type error\"\n");
}

TEST(HislipServer, LargeResponsesAreSplitToTheClientMaximum) {
    SimulatorFixture sim;
    HislipTestClient client(sim.hislip_port());
    // The maximum counts the 16-byte header, so each payload may hold at most 4096 bytes.
    constexpr std::uint64_t kClientMaximum = 4096 + hislip::kHeaderSize;
    client.NegotiateMaximumMessageSize(kClientMaximum);
    const std::size_t size = 100000;
    const std::uint32_t id = client.Write("DIAG:BLOC? " + std::to_string(size));
    std::string reply;
    int dataMessages = 0;
    for (;;) {
        const auto message = client.sync().Read();
        ASSERT_TRUE(message.has_value());
        ASSERT_LE(message->payload.size(), 4096u);
        ASSERT_EQ(message->header.parameter, id);
        reply += message->payload;
        if (message->header.Is(MessageType::DataEnd))
            break;
        ASSERT_TRUE(message->header.Is(MessageType::Data));
        ++dataMessages;
    }
    // The reply is 8 + 100000 + 1 = 100009 bytes. With 4096 bytes per message, that is 24 full
    // Data messages before the DataEnd that holds the last 1705 bytes.
    EXPECT_GE(dataMessages, 24);
    ASSERT_EQ(reply.size(), 8 + size + 1);  // "#6100000" + data + "\n"
    EXPECT_EQ(reply.substr(0, 8), "#6100000");
    // DIAG:BLOC? fills byte i with i & 0xFF. Checking every 997th byte catches a lost or reordered
    // piece without comparing all 100000 bytes.
    for (std::size_t i = 0; i < size; i += 997)
        ASSERT_EQ(static_cast<unsigned char>(reply[8 + i]), i & 0xFF) << i;
}

TEST(HislipServer, UndeliveredResponsesAreInterrupted) {
    SimulatorFixture sim;
    HislipTestClient client(sim.hislip_port());
    // The next query arrives before the first response could end: Interrupted on both
    // channels for the first, the second is answered.
    const std::uint32_t first = hislip::kFirstMessageId;
    const std::uint32_t second = hislip::NextMessageId(first);
    // Both messages go out in one send, so the second query is already queued before the first
    // response can be sent. By the HiSLIP rules, that interrupts the first query.
    client.sync().SendBytes(hislip::EncodeMessage(MessageType::DataEnd, 0, first, "*IDN?") +
                            hislip::EncodeMessage(MessageType::DataEnd, 0, second, "*OPC?"));
    EXPECT_EQ(client.sync().Expect(MessageType::Interrupted).header.parameter, first);
    EXPECT_EQ(client.async().Expect(MessageType::AsyncInterrupted).header.parameter, first);
    const auto reply = client.sync().Expect(MessageType::DataEnd);
    EXPECT_EQ(reply.header.parameter, second);
    EXPECT_EQ(reply.payload, "1\n");

    // A response that went out but was never delivered (RMT-delivered not set on the next
    // message) is an interrupted query too; one that was delivered is not.
    const std::uint32_t third = hislip::NextMessageId(second);
    client.sync().Send(MessageType::DataEnd, 0, third, "*IDN?");
    // The response is read, and the next message reports its delivery through kRmtDelivered.
    client.sync().Expect(MessageType::DataEnd);
    client.sync().Send(MessageType::DataEnd, hislip::kRmtDelivered, hislip::NextMessageId(third),
                       "*CLS");  // clears the first -410
    client.sync().Send(MessageType::DataEnd, 0, hislip::NextMessageId(hislip::NextMessageId(third)),
                       "*IDN?");
    client.sync().Expect(MessageType::DataEnd);
    // This message has no RMT flag even though the *IDN? response above was sent. The server must
    // therefore treat that response as undelivered and queue -410.
    client.sync().Send(MessageType::DataEnd, 0, 0, "*ESE 0");  // response above not delivered
    client.sync().Send(MessageType::DataEnd, 0, 2, "SYST:ERR?");
    EXPECT_EQ(client.sync().Expect(MessageType::DataEnd).payload.substr(0, 5), "-410,");
}

TEST(HislipServer, DeviceClearAbandonsAResponseInTheMiddle) {
    SimulatorFixture sim;
    HislipTestClient client(sim.hislip_port());
    client.NegotiateMaximumMessageSize(65536 + hislip::kHeaderSize);
    // 32 << 20 is 33554432 bytes: far more than the server can send before the clear arrives.
    const std::size_t size = 32u << 20;
    client.Write("DIAG:BLOC? " + std::to_string(size));
    // Take a few pieces, then clear while the server is still sending.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(client.sync().Expect(MessageType::Data).payload.size() == 65536);
    const std::size_t discarded = client.DeviceClear();
    // DeviceClear counts the payload bytes of the messages that still arrived before
    // DeviceClearAcknowledge. Less than 16 MiB shows the server stopped sending partway through.
    EXPECT_LT(discarded, size / 2);  // the server stopped long before the end
    EXPECT_EQ(client.Query("*OPC?"), "1\n");
    // The abandoned response must not leave a -410 or any other error behind.
    EXPECT_TRUE(ErrorQueue(client).empty());

    // A clear also ends a reply held back by an injected delay, and drops program
    // messages that arrive between AsyncDeviceClear and DeviceClearComplete.
    FaultPlan plan;
    // A fault is injected so that the *IDN? reply is held back, which keeps a response pending
    // when the clear starts.
    plan.faults.push_back(FaultPlan::Parse("delay=60000@*IDN?"));
    sim.instrument().SetFaults(plan);
    client.Write("*IDN?");
    // The clear is done by hand instead of through DeviceClear, so that a program message can be
    // slipped in between the acknowledge and DeviceClearComplete.
    client.async().Send(MessageType::AsyncDeviceClear);
    client.async().Expect(MessageType::AsyncDeviceClearAcknowledge);
    // The MessageID 7 is arbitrary. The message must be dropped anyway, and the reading of *ESE?
    // below proves it.
    client.sync().Send(MessageType::DataEnd, 0, 7, "*ESE 32");
    client.sync().Send(MessageType::DeviceClearComplete, 0);
    EXPECT_EQ(client.sync().Expect(MessageType::DeviceClearAcknowledge).header.control, 0);
    // The fault is removed before the next query, otherwise *IDN?-style delays would not affect
    // *ESE?, but a later *IDN? would be held back.
    sim.instrument().SetFaults(FaultPlan{});
    EXPECT_EQ(client.Query("*ESE?"), "0\n");  // the message sent during the clear was dropped
}

TEST(HislipServer, StatusQueryFollowsTheMessageAvailableRule) {
    SimulatorFixture sim;
    HislipTestClient client(sim.hislip_port());
    // MAV, bit 4 of the status byte, marks a response for this session that has not yet been
    // delivered.
    constexpr std::uint8_t kMav = 0x10;
    EXPECT_EQ(client.StatusQuery() & kMav, 0);  // nothing sent yet
    const std::uint32_t id = client.Write("*IDN?");
    // The response is out but not yet delivered: MAV, for the message the client names.
    EXPECT_EQ(client.StatusQuery() & kMav, kMav);
    // MessageIDs advance by 2, so id - 2 is the message before the query. The pending response
    // belongs to a later message, so the server reports no MAV for that older id.
    client.async().Send(MessageType::AsyncStatusQuery, 0, id - 2);  // an older message
    EXPECT_EQ(client.async().Expect(MessageType::AsyncStatusResponse).header.control & kMav, 0);
    client.ReadResponse();
    // ReadResponse set rmtDelivered_, so this StatusQuery sends kRmtDelivered and clears it. The
    // second query sends no flag, yet still shows no MAV, because the delivery was already
    // recorded.
    EXPECT_EQ(client.StatusQuery() & kMav, 0);  // carries RMT-delivered
    EXPECT_EQ(client.StatusQuery() & kMav, 0);
    // The status byte itself: an error in the queue sets bit 2.
    client.Write("FOO");
    // "FOO" queues -113, and a non-empty error queue sets bit 2 (0x04) of the status byte.
    EXPECT_EQ(client.StatusQuery() & 0x04, 0x04);
}

TEST(HislipServer, ServiceRequestsArriveOnTheAsynchronousChannel) {
    SimulatorFixture sim;
    HislipTestClient client(sim.hislip_port());
    HislipTestClient other(sim.hislip_port());
    // *ESE 60 enables event bits 2 to 5 (4 + 8 + 16 + 32), and *SRE 32 enables the event summary
    // bit. A command error from any client therefore raises a service request.
    EXPECT_EQ(client.Query("*CLS;*ESE 60;*SRE 32;*OPC?"), "1\n");
    // Another client's error raises the request of this one (the status is the instrument's).
    other.Write("FOO");
    const auto request = ReadUntil(client.async(), MessageType::AsyncServiceRequest);
    ASSERT_TRUE(request.has_value());
    // 0x40 is RQS and 0x20 is ESB. The request reaches client's async channel even though the
    // error came from another session.
    EXPECT_EQ(request->header.control & 0x60, 0x60);  // RQS and ESB
    // The serial poll reports RQS once and clears it.
    EXPECT_EQ(client.StatusQuery() & 0x40, 0x40);
    EXPECT_EQ(client.StatusQuery() & 0x40, 0);
    // A condition raised by the instrument itself.
    EXPECT_EQ(client.Query("*CLS;*SRE 8;:STAT:QUES:ENAB 16;*OPC?"), "1\n");
    sim.instrument().SetCondition(StatusRegisterId::QuesTemperature, 1, true);
    const auto raised = ReadUntil(client.async(), MessageType::AsyncServiceRequest);
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->header.control & 0x48, 0x48);
}

TEST(HislipServer, RemoteLocalControlIsAnsweredAndBadCodesAreErrors) {
    SimulatorFixture sim;
    std::mutex logMutex;
    std::vector<std::string> log;
    HislipServerOptions options;
    options.port = 0;
    // The server calls this log from its own threads, so the vector is guarded by logMutex.
    options.log = [&](std::string_view line) {
        std::lock_guard lock(logMutex);
        log.emplace_back(line);
    };
    HislipServer server(sim.instrument(), options);
    server.Start();
    HislipTestClient client(server.port());
    // Every defined remote/local code, from 0 through kLastRemoteLocalCode, must get an
    // AsyncRemoteLocalResponse.
    for (std::uint8_t code = 0; code <= hislip::kLastRemoteLocalCode; ++code) {
        client.async().Send(MessageType::AsyncRemoteLocalControl, code, client.last_id());
        client.async().Expect(MessageType::AsyncRemoteLocalResponse);
    }
    client.async().Send(MessageType::AsyncRemoteLocalControl, 5, client.last_id());
    client.async().Expect(MessageType::AsyncRemoteLocalResponse);
    // Code 7 is not a recognized control code, so the server sends the non-fatal Error
    // UnrecognizedControlCode instead of a response.
    client.async().Send(MessageType::AsyncRemoteLocalControl, 7, client.last_id());
    EXPECT_EQ(client.async().Expect(MessageType::Error).header.control,
              static_cast<int>(hislip::ErrorCode::UnrecognizedControlCode));
    // Stopping the server first ensures that no server thread appends to the log while it is
    // scanned.
    server.Stop();
    std::lock_guard lock(logMutex);
    bool sawLockout = false;
    for (const auto& line : log)
        sawLockout |=
            line.find("remote/local control 5: remote with local lockout") != std::string::npos;
    EXPECT_TRUE(sawLockout);
}

TEST(HislipServer, LocksAreArbitratedBetweenClients) {
    SimulatorFixture sim;
    HislipTestClient a(sim.hislip_port());
    HislipTestClient b(sim.hislip_port());
    // An empty key requests the exclusive lock, and a non-empty key requests a shared lock under
    // that key. The timeout travels in the parameter, and the reply's control byte is the result.
    auto lock = [](HislipTestClient& c, std::string_view key, std::uint32_t timeoutMs) {
        c.async().Send(MessageType::AsyncLock, hislip::kLockRequest, timeoutMs, key);
        return c.async().Expect(MessageType::AsyncLockResponse).header.control;
    };
    auto unlock = [](HislipTestClient& c) {
        c.async().Send(MessageType::AsyncLock, hislip::kLockRelease, c.last_id());
        return c.async().Expect(MessageType::AsyncLockResponse).header.control;
    };
    // The reply's control is 1 while an exclusive lock is granted. Its parameter is the number of
    // sessions that hold a lock.
    auto info = [&] {
        a.async().Send(MessageType::AsyncLockInfo);
        const auto reply = a.async().Expect(MessageType::AsyncLockInfoResponse).header;
        return std::pair<int, std::uint32_t>(reply.control, reply.parameter);
    };
    EXPECT_EQ(unlock(a), hislip::kLockError);  // nothing held
    EXPECT_EQ(lock(a, "", 0), hislip::kLockSuccess);
    EXPECT_EQ(lock(a, "", 0), hislip::kLockError);  // already held
    // b is refused at once because a holds the exclusive lock and b asked for a 0 timeout. The 10
    // ms wait on the next line also runs out.
    EXPECT_EQ(lock(b, "", 0), hislip::kLockFailure);
    EXPECT_EQ(lock(b, "key", 10), hislip::kLockFailure);
    EXPECT_EQ(info(), (std::pair<int, std::uint32_t>(1, 1)));
    EXPECT_EQ(unlock(a), hislip::kLockSuccess);  // exclusive released
    EXPECT_EQ(lock(b, "key", 0), hislip::kLockSuccess);
    // While b holds the shared lock under "key", a request under another key fails, and one under
    // the same key joins it.
    EXPECT_EQ(lock(a, "other", 0), hislip::kLockFailure);
    EXPECT_EQ(lock(a, "key", 0), hislip::kLockSuccess);
    EXPECT_EQ(info(), (std::pair<int, std::uint32_t>(0, 2)));
    // Only a's share is released and b still holds "key", so the result is kLockSharedReleased
    // rather than kLockSuccess.
    EXPECT_EQ(unlock(a), hislip::kLockSharedReleased);

    // A request waits for the lock to come free.
    EXPECT_EQ(lock(a, "", 0), hislip::kLockFailure);  // b shares it
    // a asks for the exclusive lock with a 30000 ms timeout. The server keeps the request open
    // until b's release below frees the lock, and then grants it.
    a.async().Send(MessageType::AsyncLock, hislip::kLockRequest, 30000);
    EXPECT_EQ(unlock(b), hislip::kLockSharedReleased);
    EXPECT_EQ(a.async().Expect(MessageType::AsyncLockResponse).header.control,
              hislip::kLockSuccess);
    // A client that goes releases its locks.
    a.sync().Close();
    EXPECT_TRUE(a.async().PeerClosed());
    EXPECT_EQ(lock(b, "", 5000), hislip::kLockSuccess);
}

TEST(HislipServer, BadMessagesAreAnsweredWithErrorsAndTheSessionCarriesOn) {
    SimulatorFixture sim;
    HislipTestClient client(sim.hislip_port());
    struct Case {
        const char* what;
        bool onSync;
        std::string bytes;
        hislip::ErrorCode code;
    };
    // The payload is one byte over the 1 MiB maximum that the server reported in the set-up test.
    const std::string oversized =
        hislip::EncodeMessage(MessageType::DataEnd, 0, 0, std::string((1 << 20) + 1, 'x'));
    // The cases are: reserved and vendor message types; StartTls, which 1.1 does not have; types
    // sent on the wrong channel; a type only the server may send; an oversized payload; and a size
    // message whose payload is 3 bytes instead of an 8-byte size. All of these must get a
    // non-fatal Error.
    const Case cases[] = {
        {"reserved type", true, hislip::EncodeMessage(static_cast<MessageType>(50), 0, 0, "abc"),
         hislip::ErrorCode::UnrecognizedMessageType},
        {"vendor type", false, hislip::EncodeMessage(static_cast<MessageType>(200), 0, 0),
         hislip::ErrorCode::UnrecognizedVendorMessage},
        {"2.0 type under 1.1", true, hislip::EncodeMessage(MessageType::StartTls, 0, 0),
         hislip::ErrorCode::UnrecognizedMessageType},
        {"async type on sync", true, hislip::EncodeMessage(MessageType::AsyncLockInfo, 0, 0),
         hislip::ErrorCode::UnrecognizedMessageType},
        {"data on async", false, hislip::EncodeMessage(MessageType::DataEnd, 0, 0, "*RST"),
         hislip::ErrorCode::UnrecognizedMessageType},
        {"server type from client", false,
         hislip::EncodeMessage(MessageType::AsyncServiceRequest, 0, 0),
         hislip::ErrorCode::UnrecognizedMessageType},
        {"oversized payload", true, oversized, hislip::ErrorCode::MessageTooLarge},
        {"size of 3 bytes", false,
         hislip::EncodeMessage(MessageType::AsyncMaximumMessageSize, 0, 0, "abc"),
         hislip::ErrorCode::Unidentified},
    };
    for (const auto& c : cases) {
        Channel& channel = c.onSync ? client.sync() : client.async();
        channel.SendBytes(c.bytes);
        const auto reply = channel.Expect(MessageType::Error);
        EXPECT_EQ(reply.header.control, static_cast<int>(c.code)) << c.what;
        EXPECT_FALSE(reply.payload.empty()) << c.what;
        // The session is still in step.
        EXPECT_EQ(client.Query("*OPC?"), "1\n") << c.what;
    }
    // Protocol errors go out as HiSLIP Error messages and must not appear in the SCPI error queue.
    EXPECT_TRUE(ErrorQueue(client).empty());
}

TEST(HislipServer, BrokenStreamsEndTheSessionAndNothingElse) {
    SimulatorFixture sim;
    struct Case {
        const char* what;
        bool onSync;
        std::string bytes;
        bool fatal;  // a FatalError is sent before the connection closes
    };
    std::string absurd = hislip::EncodeMessage(MessageType::Data, 0, 0);
    // Byte 8 is the first byte of the big-endian payload length, so the header announces a payload
    // of about 0x7F << 56 bytes. The server must treat this header as poorly formed instead of
    // waiting for the payload.
    absurd[8] = '\x7F';  // payload length 0x7F00... bytes
    // The "cut" cases send incomplete bytes: 3 of the 16 header bytes, or 18 bytes (the 16-byte
    // header plus 2 of the 3 key bytes). The test then closes its own side, so the server sees the
    // stream end partway through a message.
    const Case cases[] = {
        {"bad prologue on sync", true, "HX" + std::string(14, '\0'), true},
        {"bad prologue on async", false, "GET / HTTP/1.0\r\n\r\n", true},
        {"absurd length", true, absurd, true},
        {"cut mid-header", true, "HS\x06", false},
        {"cut mid-payload", false,
         hislip::EncodeMessage(MessageType::AsyncLock, 1, 0, "key").substr(0, 18), false},
    };
    for (const auto& c : cases) {
        // The client is held through a pointer so that reset() can close both sockets before the
        // next client connects.
        auto client = std::make_unique<HislipTestClient>(sim.hislip_port());
        Channel& channel = c.onSync ? client->sync() : client->async();
        Channel& other = c.onSync ? client->async() : client->sync();
        channel.SendBytes(c.bytes);
        if (c.fatal) {
            EXPECT_EQ(channel.Expect(MessageType::FatalError).header.control,
                      static_cast<int>(hislip::FatalCode::PoorlyFormedHeader))
                << c.what;
            EXPECT_TRUE(channel.PeerClosed()) << c.what;
        } else {
            channel.Close();
        }
        // Whichever channel broke, the server must also close the other channel of the same
        // session.
        EXPECT_TRUE(other.PeerClosed()) << c.what;  // both channels end together
        client.reset();
        // A new session must work after each broken one, which shows the server as a whole carried
        // on.
        HislipTestClient next(sim.hislip_port());
        EXPECT_EQ(next.Query("*OPC?"), "1\n") << c.what;
    }
}

TEST(HislipServer, ClientsShareOneInstrumentWithTheirOwnResponses) {
    SimulatorFixture sim;
    constexpr int kClients = 4;
    constexpr int kQueries = 100;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        // Each thread owns its client, and the harness is shared only through sim, so only the
        // shared failure counter needs to be atomic.
        threads.emplace_back([&, c] {
            HislipTestClient client(sim.hislip_port());
            for (int i = 0; i < kQueries; ++i) {
                // Each client's block sizes fall in its own range: c * 100 plus 0 to 6, for
                // example 200 to 206 for c = 2. A response that went to the wrong session
                // therefore has the wrong length or header.
                const std::size_t size = static_cast<std::size_t>(c * 100 + i % 7);
                const std::string reply = client.Query("DIAG:BLOC? " + std::to_string(size));
                // This builds the header of a definite block: size 203 gives "#3203", and size 5
                // gives "#15".
                const std::string header =
                    "#" + std::to_string(std::to_string(size).size()) + std::to_string(size);
                if (reply.size() != header.size() + size + 1 || reply.rfind(header, 0) != 0)
                    ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace norvanesa::sim
