// A session over the raw socket transport against a loopback peer: what goes on the wire,
// how replies end, timeouts, device clear, status byte, blocks and bad peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/platform/visa/loopback_server.h"
#include "tests/platform/visa/session_test_support.h"

namespace norvanesa::visa {
namespace {

using testing::Bytes;
using testing::LoopbackConnection;
using testing::LoopbackServer;
using testing::OpenOrFail;
using testing::ReadText;
using testing::Send;
using testing::VectorSink;

// Answers "*IDN?" and "ECHO? x" and stays silent otherwise.
void Instrument(const std::string& line, LoopbackConnection& c) {
    // Lines are compared without their line feed: the test writes "*IDN?\n" and this match is on
    // "*IDN?". Any other line gets no reply.
    if (line == "*IDN?") {
        c.Send("Norvane,MQ610A,SN1,A.01\n");
    } else if (line.rfind("ECHO? ", 0) == 0) {
        c.Send(line.substr(6) + "\n");
    }
}

TEST(SocketSession, BytesOnTheWireAreExactlyWhatIsWritten) {
    LoopbackServer server(Instrument);
    auto session = OpenOrFail(server.SocketResource());
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->SendEndEnabled());
    // Socket sessions start with END on for writes and the termination character on for reads.
    EXPECT_TRUE(session->TermCharEnabled()) << "socket replies end with their line feed";
    std::size_t written = 0;
    ASSERT_TRUE(session->Write(Bytes("*CLS"), written).ok());
    // written counts only the four bytes given; no terminator is appended.
    EXPECT_EQ(written, 4u);
    // A 3000-byte payload checks that a long write reaches the peer whole and in order with the
    // writes around it.
    std::string big(3000, 'A');
    ASSERT_TRUE(Send(*session, ":DISP:TEXT " + big + "\n").ok());
    ASSERT_TRUE(Send(*session, "*IDN?\n").ok());
    EXPECT_EQ(ReadText(*session), "Norvane,MQ610A,SN1,A.01\n");
    // No terminator is added by the library and END has no bytes on a socket.
    EXPECT_EQ(server.Received(), "*CLS:DISP:TEXT " + big + "\n*IDN?\n");
}

TEST(SocketSession, ReadStopsAtLineFeedAndCountKeepsTheRest) {
    LoopbackServer server([](const std::string& line, LoopbackConnection& c) {
        if (line == "Q1") {
            c.Send("0123456789\r\n");
        } else if (line == "Q2") {
            c.Send("second\n");
        }
    });
    auto session = OpenOrFail(server.SocketResource());
    ASSERT_TRUE(Send(*session, "Q1\n").ok());
    std::string out;
    ReadEnd reason;
    // A count of 4 stops after "0123" with reason Count. LastStatus reports kSuccessMaxCount
    // rather than plain success, and "456789\r\n" stays buffered for the next read.
    ASSERT_TRUE(session->Read(4, out, reason).ok());
    EXPECT_EQ(out, "0123");
    EXPECT_EQ(reason, ReadEnd::Count);
    EXPECT_EQ(session->LastStatus(), kSuccessMaxCount);
    ASSERT_TRUE(session->Read(100, out, reason).ok());
    EXPECT_EQ(out, "456789\r\n") << "the carriage return stays";
    EXPECT_EQ(reason, ReadEnd::TermChar);

    // A new command drops what is left of the previous reply.
    ASSERT_TRUE(Send(*session, "Q1\n").ok());
    // Reading 2 bytes leaves "23456789\r\n" unread. Sending Q2 must discard it, or the next read
    // would return that text instead of "second\n".
    ASSERT_TRUE(session->Read(2, out, reason).ok());
    ASSERT_TRUE(Send(*session, "Q2\n").ok());
    EXPECT_EQ(ReadText(*session), "second\n");
}

TEST(SocketSession, ReplyWithoutTerminatorTimesOut) {
    LoopbackServer server([](const std::string&, LoopbackConnection& c) { c.Send("no end"); });
    auto session = OpenOrFail(server.SocketResource());
    // The 100 ms timeout keeps the test short, and the description must name it as "100 ms".
    ASSERT_TRUE(session->SetTimeout(100).ok());
    ASSERT_TRUE(Send(*session, "Q\n").ok());
    std::string out;
    ReadEnd reason;
    Status status = session->Read(100, out, reason);
    EXPECT_EQ(status.code(), kErrorTimeout);
    EXPECT_NE(status.description().find("100 ms"), std::string::npos) << status.description();
    // The partial "no end" is not handed back on a timeout.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(session->LastStatus(), kErrorTimeout);
}

TEST(SocketSession, PeerClosingMidReplyIsAnIoError) {
    LoopbackServer server([](const std::string&, LoopbackConnection& c) {
        c.Send("partial rep");
        // The peer sends part of a reply and then closes, so the read finds the end of stream
        // before any line feed.
        c.Close();
    });
    auto session = OpenOrFail(server.SocketResource());
    ASSERT_TRUE(Send(*session, "Q\n").ok());
    std::string out;
    ReadEnd reason;
    Status status = session->Read(100, out, reason);
    EXPECT_EQ(status.code(), kErrorIo);
    EXPECT_NE(status.description().find("closed the connection"), std::string::npos)
        << status.description();
    // The connection stays broken, with the same clear error.
    EXPECT_EQ(Send(*session, "Q\n").code(), kErrorIo);
}

// The SLOW? reply is held until the read has timed out. The test then waits until it has been
// sent, so "stale\n" is surely in the socket before FAST? goes out, and the session must discard
// it.
TEST(SocketSession, QueryAfterTimeoutNeverReturnsTheLateReply) {
    std::promise<void> lateReplySent;
    std::promise<void> releaseLate;
    auto release = releaseLate.get_future().share();
    LoopbackServer server([&](const std::string& line, LoopbackConnection& c) {
        if (line == "SLOW?") {
            release.wait();
            c.Send("stale\n");
            lateReplySent.set_value();
        } else if (line == "FAST?") {
            c.Send("fresh\n");
        }
    });
    auto session = OpenOrFail(server.SocketResource());
    // The 50 ms timeout ends the read of the held reply quickly.
    ASSERT_TRUE(session->SetTimeout(50).ok());
    ASSERT_TRUE(Send(*session, "SLOW?\n").ok());
    std::string out;
    ReadEnd reason;
    EXPECT_EQ(session->Read(100, out, reason).code(), kErrorTimeout);
    releaseLate.set_value();
    lateReplySent.get_future().wait();
    // The timeout goes back to 2000 ms so the FAST? reply cannot time out under load.
    ASSERT_TRUE(session->SetTimeout(2000).ok());
    ASSERT_TRUE(Send(*session, "FAST?\n").ok());
    EXPECT_EQ(ReadText(*session), "fresh\n");
}

TEST(SocketSession, DeviceClearDropsBufferedInput) {
    // Both lines arrive together. The first read stops at the first line feed, which leaves
    // "two\n" buffered for Clear to drop.
    LoopbackServer server([](const std::string&, LoopbackConnection& c) { c.Send("one\ntwo\n"); });
    auto session = OpenOrFail(server.SocketResource());
    ASSERT_TRUE(Send(*session, "Q\n").ok());
    EXPECT_EQ(ReadText(*session), "one\n");
    ASSERT_TRUE(session->Clear().ok());
    ASSERT_TRUE(session->SetTimeout(50).ok());
    std::string out;
    ReadEnd reason;
    EXPECT_EQ(session->Read(100, out, reason).code(), kErrorTimeout);
    EXPECT_EQ(server.Received(), "Q\n") << "device clear on a socket sends nothing";
}

TEST(SocketSession, StatusByteAndTriggerNeedTheStringsProtocol) {
    std::atomic<int> stbReply{0};
    LoopbackServer server([&](const std::string& line, LoopbackConnection& c) {
        if (line == "*STB?") {
            // The first reply carries a sign and CR LF; it must still parse to 80.
            c.Send(stbReply.load() == 0 ? "+80\r\n" : "garbage\n");
        }
    });
    auto session = OpenOrFail(server.SocketResource());
    std::uint8_t stb = 0xFF;
    // Under the default protocol a socket session offers no status byte, trigger or remote
    // control.
    EXPECT_EQ(session->ReadStatusByte(stb).code(), kErrorUnsupportedOperation);
    EXPECT_EQ(session->AssertTrigger().code(), kErrorUnsupportedOperation);
    EXPECT_EQ(session->ControlRemote(RemoteMode::AssertLocalLockout).code(),
              kErrorUnsupportedOperation);
    EXPECT_EQ(session->SetProtocol(IoProtocol::Hs488).code(), kErrorUnsupportedAttributeState);

    // With Strings4882, ReadStatusByte writes "*STB?" and AssertTrigger writes "*TRG", each with a
    // line feed, as the final Received check shows.
    ASSERT_TRUE(session->SetProtocol(IoProtocol::Strings4882).ok());
    ASSERT_TRUE(session->ReadStatusByte(stb).ok());
    EXPECT_EQ(stb, 80);
    ASSERT_TRUE(session->AssertTrigger().ok());
    // Once the peer answers "garbage", the poll fails with kErrorIo and its description quotes the
    // reply.
    stbReply = 1;
    Status bad = session->ReadStatusByte(stb);
    EXPECT_EQ(bad.code(), kErrorIo);
    EXPECT_NE(bad.description().find("garbage"), std::string::npos);
    EXPECT_EQ(server.Received(), "*STB?\n*TRG\n*STB?\n");
}

// Four threads send 50 queries each over one session. A token per query shows whether any thread
// received another thread's reply.
TEST(SocketSession, QueriesFromManyThreadsGetTheirOwnReplies) {
    LoopbackServer server(Instrument);
    auto session = OpenOrFail(server.SocketResource());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::string token = std::to_string(t) + "-" + std::to_string(i);
                std::string reply;
                Status status = session->Query(Bytes("ECHO? " + token + "\n"), 100, reply);
                if (!status.ok() || reply != token + "\n") {
                    // An atomic counter, because all four threads update it.
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// ---- blocks -----------------------------------------------------------------------------

struct BlockCase {
    // Row label, shown in failures by SCOPED_TRACE.
    const char* name;
    std::string reply;  // what the peer sends after "BLK?"
    BlockRequest request;
    // Expected status code; mentions is checked only when this is not S_OK.
    HRESULT code;
    std::string data;  // expected block data on success
    const char* mentions;
};

std::vector<BlockCase> BlockCases() {
    // The explicit length 6 keeps the zero byte. The line feeds inside must be taken as data,
    // because the definite header gives the length.
    std::string withNewlines("a\nb\n\0c", 6);
    // Header arithmetic: "#16" is one digit giving 6 bytes, and "#10" gives an empty block.
    // "#210abc" announces 10 bytes but sends 3 without closing, so it ends in a timeout.
    // "#15abcde" gives 5 bytes, which is not a whole number of 4-byte elements.
    return {
        {"definite with line feeds inside",
         "#16" + withNewlines + "\n",
         {1, false, true, false},
         S_OK,
         withNewlines,
         ""},
        {"seek past a prefix", "RESULT #13xyz\n", {1, true, true, false}, S_OK, "xyz", ""},
        {"empty definite block", "#10\n", {1, false, true, false}, S_OK, "", ""},
        {"indefinite to the line feed", "#0abc\n", {1, false, false, false}, S_OK, "abc", ""},
        {"big-endian 16-bit elements swapped",
         "#14\x01\x02\x03\x04\n",
         {2, false, true, true},
         S_OK,
         "\x02\x01\x04\x03",
         ""},
        {"no hash without seek",
         "1,2,3\n",
         {1, false, true, false},
         kErrorIo,
         "",
         "starting with '#'"},
        {"non-digit length", "#3a12\n", {1, false, true, false}, kErrorIo, "", "'a'"},
        {"non-digit digit count", "#x12\n", {1, false, true, false}, kErrorIo, "", "'x'"},
        {"odd byte count for 4-byte reals",
         "#15abcde\n",
         {4, false, true, false},
         kErrorIo,
         "",
         "4-byte elements"},
        {"length beyond the data",
         "#210abc",
         {1, false, true, false},
         kErrorTimeout,
         "",
         "10 bytes (3 received)"},
    };
}

// Each row gets its own server and session, so a row that fails leaves no unread bytes for the
// next.
TEST(SocketSession, BlockReads) {
    for (const BlockCase& row : BlockCases()) {
        SCOPED_TRACE(row.name);
        // The handler holds row by reference. That is sound because the server is destroyed at the
        // end of each iteration, before row moves on.
        LoopbackServer server([&](const std::string& line, LoopbackConnection& c) {
            if (line == "BLK?") {
                c.Send(row.reply);
            }
        });
        auto session = OpenOrFail(server.SocketResource());
        // The 100 ms timeout keeps the truncated-length row from waiting long.
        ASSERT_TRUE(session->SetTimeout(100).ok());
        ASSERT_TRUE(Send(*session, "BLK?\n").ok());
        VectorSink sink;
        BlockInfo info;
        Status status = session->ReadBlock(row.request, sink, info);
        EXPECT_EQ(status.code(), row.code) << status.description();
        if (row.code == S_OK) {
            EXPECT_EQ(sink.Text(), row.data);
            EXPECT_EQ(info.bytes, row.data.size());
        } else {
            EXPECT_NE(status.description().find(row.mentions), std::string::npos)
                << status.description();
        }
    }
}

// The peer claims a huge length, sends a thousand bytes and closes. The read must fail naming both
// counts, and the sink must never be asked to allocate, so the header's claim alone never sizes a
// buffer.
TEST(SocketSession, HeaderClaimingAGigabyteAllocatesOnlyWhatArrives) {
    LoopbackServer server([](const std::string&, LoopbackConnection& c) {
        c.Send("#9999999999" + std::string(1000, 'x'));
        c.Close();
    });
    auto session = OpenOrFail(server.SocketResource());
    ASSERT_TRUE(Send(*session, "BLK?\n").ok());
    VectorSink sink;
    BlockInfo info;
    Status status = session->ReadBlock({1, false, true, false}, sink, info);
    EXPECT_EQ(status.code(), kErrorIo);
    EXPECT_NE(status.description().find("999999999 bytes (1000 received)"), std::string::npos)
        << status.description();
    EXPECT_TRUE(sink.allocations.empty()) << "the array is made only once the data is complete";
}

TEST(SocketSession, MegabyteBlockAndTheNextQuery) {
    // Byte values vary with position, so a dropped, repeated or misplaced byte changes the
    // comparison.
    std::string payload(1 << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 7 + (i >> 8));
    }
    LoopbackServer server([&](const std::string& line, LoopbackConnection& c) {
        if (line == "BLK?") {
            // 1 << 20 is 1048576, which has seven digits, hence "#7".
            c.Send("#7" + std::to_string(payload.size()) + payload + "\n");
        } else if (line == "*IDN?") {
            c.Send("after\n");
        }
    });
    auto session = OpenOrFail(server.SocketResource());
    ASSERT_TRUE(Send(*session, "BLK?\n").ok());
    VectorSink sink;
    BlockInfo info;
    ASSERT_TRUE(session->ReadBlock({1, false, true, false}, sink, info).ok());
    EXPECT_TRUE(sink.Text() == payload);
    // Exactly one allocation, of the full block size.
    EXPECT_EQ(sink.allocations, std::vector<std::size_t>{payload.size()});
    ASSERT_TRUE(Send(*session, "*IDN?\n").ok());
    EXPECT_EQ(ReadText(*session), "after\n") << "flush-to-END consumed the block's line feed";
}

// ---- opening --------------------------------------------------------------------------

TEST(SocketSession, OpenFailuresSayWhy) {
    // A resource to open, the code the open must fail with, and a phrase its description must
    // contain.
    struct Row {
        std::string resource;
        HRESULT code;
        const char* mentions;
    };
    // The reasons in turn: a port with no listener refuses the connect, a ".invalid" name never
    // resolves, and 70000 is over 65535 so parsing fails first. GPIB and USBTMC have no transport
    // here, and the playback file does not exist.
    const Row rows[] = {
        {"TCPIP0::127.0.0.1::" + std::to_string(LoopbackServer::UnusedPort()) + "::SOCKET",
         kErrorResourceNotFound, "refused"},
        {"TCPIP0::no-such-host.invalid::5025::SOCKET", kErrorResourceNotFound, "resolve"},
        {"TCPIP0::127.0.0.1::70000::SOCKET", kErrorInvalidResourceName, "70000"},
        {"GPIB0::10::INSTR", kErrorResourceNotFound, "GPIB is not available"},
        {"USB::1::2::S::INSTR", kErrorResourceNotFound, "no USBTMC transport"},
        {"PBKSIM::/nonexistent/x.apr::GPIB::1::INSTR", kErrorResourceNotFound,
         "/nonexistent/x.apr"},
    };
    for (const Row& row : rows) {
        std::unique_ptr<MessageSession> session;
        Status status =
            OpenMessageSession(TransportRegistry::Global(), row.resource, 2000, "", session);
        EXPECT_EQ(status.code(), row.code) << row.resource << ": " << status.description();
        EXPECT_NE(status.description().find(row.mentions), std::string::npos)
            << status.description();
        // A failed open leaves the output pointer empty.
        EXPECT_FALSE(session);
    }
}

// A listener whose accept queue is full drops new connection requests, so a connect to it
// hangs: the open timeout must end it.
TEST(SocketSession, OpenTimeoutEndsAConnectThatHangs) {
    // Listens on a loopback port and fills its accept queue. The port starts as 0 from the zeroed
    // address, so the system picks one and getsockname reads it back.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    // Non-blocking connects return at once while still pending, so their results are ignored. Four
    // of them fill a queue opened with backlog 0.
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    std::unique_ptr<MessageSession> session;
    // A 200 ms open timeout bounds the hanging connect.
    Status status = OpenMessageSession(
        TransportRegistry::Global(),
        "TCPIP0::127.0.0.1::" + std::to_string(ntohs(addr.sin_port)) + "::SOCKET", 200, "",
        session);
    EXPECT_EQ(status.code(), kErrorTimeout) << status.description();
    EXPECT_NE(status.description().find("open timeout"), std::string::npos);
    // The fillers and listener are closed only after the open has returned.
    for (int fd : fillers) {
        ::close(fd);
    }
    ::close(listener);
}

TEST(SocketSession, ClosedSessionRefusesOperations) {
    LoopbackServer server(Instrument);
    auto session = OpenOrFail(server.SocketResource());
    session->Close();
    std::uint8_t stb;
    EXPECT_EQ(Send(*session, "*IDN?\n").code(), kErrorInvalidObject);
    EXPECT_EQ(session->ReadStatusByte(stb).code(), kErrorInvalidObject);
    // SetTimeout(-5) fails as an unsupported attribute state rather than kErrorInvalidObject.
    EXPECT_EQ(session->SetTimeout(-5).code(), kErrorUnsupportedAttributeState);
}

}  // namespace
}  // namespace norvanesa::visa
