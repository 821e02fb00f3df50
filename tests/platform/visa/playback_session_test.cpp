// Playback sessions ("PBKSIM::") and the recorder that writes their files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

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

// A uniquely named .apr path in the temp directory that is deleted when the test ends.
class TempFile {
public:
    explicit TempFile(const std::string& stem)
        : path_(std::filesystem::temp_directory_path() /
                (stem + "_" + std::to_string(::getpid()) + ".apr")) {}
    ~TempFile() { std::filesystem::remove(path_); }
    std::string Path() const { return path_.string(); }
    // Binary mode keeps the test's line feeds exact, with no platform newline translation.
    void Write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
    std::string Read() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path path_;
};

// Turns every slash into a backslash, for example "/tmp/a.apr" into "\tmp\a.apr".
std::string WindowsStyle(std::string path) {
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

// The descriptor is "PBKSIM::" plus the file plus the recorded resource. The resource's GPIB
// suffix decides whether remote control is offered.
TEST(PlaybackSession, AnswersByCommandTextInRecordedOrder) {
    TempFile file("nv_playback_match");
    file.Write(
        "> *IDN?\n< Norvane,MQ610A,SN1,A.01\n"
        "> :INIT:CONT 0\n"
        "> SYST:ERR?\n< -113,\"Undefined header\"\n"
        "> SYST:ERR?\n< 0,\"No error\"\n"
        "> @STB\n< 64\n");
    // The descriptor as registration builds it: backslashes, recorded as GPIB.
    auto session = OpenOrFail("PBKSIM::" + WindowsStyle(file.Path()) + "::GPIB::10::INSTR");
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->Capabilities().remoteControl) << "GPIB recording offers REN control";
    std::string reply;
    ASSERT_TRUE(session->Query(Bytes("*idn?\n"), 100, reply).ok());
    EXPECT_EQ(reply, "Norvane,MQ610A,SN1,A.01\n") << "matching ignores case";
    ASSERT_TRUE(Send(*session, ":INIT:CONT 0\n").ok());
    // Only two replies are recorded for SYST:ERR?, so the third query gets the last one again.
    for (const char* expected :
         {"-113,\"Undefined header\"\n", "0,\"No error\"\n", "0,\"No error\"\n"}) {
        ASSERT_TRUE(session->Query(Bytes("SYST:ERR?\n"), 100, reply).ok());
        EXPECT_EQ(reply, expected) << "replies in order, the last one repeats";
    }
    std::uint8_t stb = 0;
    // Answered by the "> @STB" record, not by a query.
    ASSERT_TRUE(session->ReadStatusByte(stb).ok());
    EXPECT_EQ(stb, 64);
    // Succeeds without any instrument because the recording is GPIB.
    EXPECT_TRUE(session->ControlRemote(RemoteMode::AssertLocalLockout).ok());
}

TEST(PlaybackSession, UnmatchedQueryTimesOutLikeASilentInstrument) {
    TempFile file("nv_playback_silent");
    file.Write("> *IDN?\n< id\n");
    auto session = OpenOrFail("PBKSIM::" + file.Path() + "::TCPIP::h::5025::SOCKET");
    // A 30 ms timeout keeps the expected timeout short.
    ASSERT_TRUE(session->SetTimeout(30).ok());
    ASSERT_TRUE(Send(*session, ":FREQ:CENT?\n").ok());
    std::string out;
    ReadEnd reason;
    // No record matches ":FREQ:CENT?", so the read has nothing to return.
    Status status = session->Read(100, out, reason);
    EXPECT_EQ(status.code(), kErrorTimeout);
    EXPECT_NE(status.description().find("no reply"), std::string::npos);
    ASSERT_TRUE(session->SetTimeout(kInfiniteTimeout).ok());
    EXPECT_EQ(session->Read(100, out, reason).code(), kErrorTimeout)
        << "an infinite timeout fails at once instead of hanging";
    EXPECT_FALSE(session->Capabilities().remoteControl) << "a socket recording has no REN";
}

TEST(PlaybackSession, MalformedFileFailsToOpenWithItsLine) {
    TempFile file("nv_playback_broken");
    file.Write("> *IDN?\n< a\n< b\n");
    std::unique_ptr<MessageSession> session;
    Status status =
        OpenMessageSession(TransportRegistry::Global(),
                           "PBKSIM::" + file.Path() + "::GPIB::1::INSTR", 2000, "", session);
    EXPECT_EQ(status.code(), kErrorFileIo);
    EXPECT_NE(status.description().find("line 3"), std::string::npos) << status.description();
}

// A live session is recorded, then replayed: the same commands get the same replies.
TEST(PlaybackSession, RecorderRoundTrip) {
    const std::string data("\x00\n\\\xffZ", 5);
    // An IEEE 488.2 definite-length block: "#1" means one length digit, "5" is the length of
    // `data`.
    const std::string block = "#15" + data + "\n";
    // Unknown commands get no answer, so SILENT? times out. PART? gets a reply without a line
    // feed.
    LoopbackServer server([&](const std::string& line, LoopbackConnection& c) {
        if (line == "*IDN?") {
            c.Send("Norvane,MQ610A,SN1,A.01\n");
        } else if (line == "TRAC?") {
            c.Send(block);
        } else if (line == "*STB?") {
            c.Send("16\n");
        } else if (line == "PART?") {
            c.Send("no terminator");
        }
    });
    TempFile file("nv_playback_record");
    std::string recorded;
    {
        // The Record option is found despite blanks around "=" and another option before it.
        auto live = OpenOrFail(server.SocketResource(), "Mode=x; Record = " + file.Path());
        ASSERT_TRUE(live);
        ASSERT_TRUE(live->SetProtocol(IoProtocol::Strings4882).ok());
        ASSERT_TRUE(live->SetTimeout(100).ok());
        std::string reply;
        ASSERT_TRUE(live->Query(Bytes("*IDN?\n"), 100, reply).ok());
        ASSERT_TRUE(Send(*live, ":INIT:CONT 0\n").ok());
        ASSERT_TRUE(Send(*live, "TRAC?\n").ok());
        VectorSink sink;
        BlockInfo info;
        ASSERT_TRUE(live->ReadBlock({1, false, true, false}, sink, info).ok());
        std::uint8_t stb = 0;
        // The live status-byte read shows up in the file as the "@STB" record with 16.
        ASSERT_TRUE(live->ReadStatusByte(stb).ok());
        ASSERT_TRUE(Send(*live, "PART?\n").ok());
        std::string out;
        ReadEnd reason;
        // Reading 4 bytes takes "no t" only, which the file keeps as a "<<" reply with no line
        // feed added.
        EXPECT_EQ(live->Read(4, out, reason).code(), S_OK);
        ASSERT_TRUE(Send(*live, "SILENT?\n").ok());
        EXPECT_EQ(live->Read(100, out, reason).code(), kErrorTimeout);
    }
    // Read after the live session's block has closed it.
    recorded = file.Read();
    EXPECT_NE(recorded.find("> *IDN?\n< Norvane,MQ610A,SN1,A.01\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("> @STB\n< 16\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("> PART?\n<< no t\n"), std::string::npos) << recorded;

    // The server's own resource is the recorded resource, yet the replay must answer from the file
    // alone.
    auto replay = OpenOrFail("PBKSIM::" + file.Path() + "::" + server.SocketResource());
    ASSERT_TRUE(replay);
    // Short timeout for the replayed SILENT? read, which must time out as it did live.
    ASSERT_TRUE(replay->SetTimeout(20).ok());
    std::string reply;
    ASSERT_TRUE(replay->Query(Bytes("*IDN?\n"), 100, reply).ok());
    EXPECT_EQ(reply, "Norvane,MQ610A,SN1,A.01\n");
    ASSERT_TRUE(Send(*replay, "TRAC?\n").ok());
    VectorSink sink;
    BlockInfo info;
    ASSERT_TRUE(replay->ReadBlock({1, false, true, false}, sink, info).ok());
    EXPECT_EQ(sink.Text(), data);
    std::uint8_t stb = 0;
    ASSERT_TRUE(replay->ReadStatusByte(stb).ok());
    EXPECT_EQ(stb, 16);
    ASSERT_TRUE(Send(*replay, "SILENT?\n").ok());
    std::string out;
    ReadEnd reason;
    EXPECT_EQ(replay->Read(100, out, reason).code(), kErrorTimeout);
    EXPECT_EQ(server.Connections(), 1) << "the replay never touched the instrument";
}

TEST(PlaybackSession, EnvironmentRecordsEverySessionWithItsNumber) {
    LoopbackServer server([](const std::string&, LoopbackConnection& c) { c.Send("ok\n"); });
    auto dir =
        std::filesystem::temp_directory_path() / ("nv_record_env_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv(kRecordEnvironmentVariable, (dir / "session-%n.apr").c_str(), 1);
    {
        auto a = OpenOrFail(server.SocketResource());
        // `b` is opened but never queried, yet its session still produces a file.
        auto b = OpenOrFail(server.SocketResource());
        std::string reply;
        ASSERT_TRUE(a->Query(Bytes("A?\n"), 10, reply).ok());
    }
    ::unsetenv(kRecordEnvironmentVariable);
    int files = 0;
    bool sawQuery = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++files;
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        sawQuery = sawQuery || text.find("> A?\n< ok\n") != std::string::npos;
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(files, 2);
    EXPECT_TRUE(sawQuery);
}

TEST(PlaybackSession, UnwritableRecordingPathFailsTheOpen) {
    // The handler never answers; only the open's failure matters.
    LoopbackServer server([](const std::string&, LoopbackConnection&) {});
    std::unique_ptr<MessageSession> session;
    Status status = OpenMessageSession(TransportRegistry::Global(), server.SocketResource(), 2000,
                                       "Record=/nonexistent/dir/rec.apr", session);
    // An uncreatable recording file fails the open with kErrorFileAccess naming the path.
    EXPECT_EQ(status.code(), kErrorFileAccess);
    EXPECT_NE(status.description().find("/nonexistent/dir/rec.apr"), std::string::npos);
}

}  // namespace
}  // namespace norvanesa::visa
