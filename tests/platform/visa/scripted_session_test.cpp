// A session over the scripted instrument: what the driver's tests rely on.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/visa/scripted/scripted_instrument.h"
#include "tests/platform/visa/session_test_support.h"

namespace norvanesa::visa {
namespace {

using testing::Bytes;
using testing::OpenOrFail;
using testing::ReadText;
using testing::Send;
using testing::VectorSink;

// Gives each test its own scripted instrument, keyed by the running test's name, so queued replies
// and logs never cross between tests.
class ScriptedSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The scripted transport is registered before the open, so the NVSCRIPT prefix can
        // resolve.
        EnableScriptedTransport(TransportRegistry::Global());
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The controller is looked up under the same name the resource string uses below, so the
        // test drives the instrument the session talks to.
        instrument_ = ScriptedInstruments::Global().Get(name_);
        session_ = OpenOrFail("NVSCRIPT::" + name_ + "::INSTR");
        ASSERT_TRUE(session_);
    }
    void TearDown() override {
        // The session is destroyed before its instrument is removed from the global table, so it
        // is never left open against a removed instrument.
        session_.reset();
        ScriptedInstruments::Global().Remove(name_);
    }

    std::string name_;
    std::shared_ptr<ScriptController> instrument_;
    std::unique_ptr<MessageSession> session_;
};

TEST_F(ScriptedSession, RecordsWritesWithTheirEndFlag) {
    std::size_t written = 0;
    ASSERT_TRUE(session_->Write(Bytes(":INIT:CONT 0\n"), written).ok());
    session_->SetSendEndEnabled(false);
    ASSERT_TRUE(session_->Write(Bytes(":TRAC "), written).ok());
    session_->SetSendEndEnabled(true);
    ASSERT_TRUE(session_->Write(Bytes("DATA"), written).ok());
    // Writes() keeps each call with its END flag.
    std::vector<ScriptedWrite> expected = {
        {":INIT:CONT 0\n", true}, {":TRAC ", false}, {"DATA", true}};
    EXPECT_EQ(instrument_->Writes(), expected);
    // Commands() joins pieces up to one sent with END, so ":TRAC " and "DATA" become the single
    // command ":TRAC DATA".
    EXPECT_EQ(instrument_->Commands(), (std::vector<std::string>{":INIT:CONT 0\n", ":TRAC DATA"}));
    EXPECT_EQ(instrument_->OpenSessions(), 1);
}

TEST_F(ScriptedSession, RepliesTimeoutsAndFailuresInQueueOrder) {
    instrument_->QueueReply("first\n");
    instrument_->QueueReadTimeout();
    instrument_->QueueReadFailure(kErrorIo, "bus fault");
    // Each queued entry is consumed by one Read, strictly in order. This reply has END off, so the
    // reply after it continues it.
    instrument_->QueueReply("par", false);
    instrument_->QueueReply("tial\n");
    std::string out;
    ReadEnd reason;
    ASSERT_TRUE(session_->Read(100, out, reason).ok());
    EXPECT_EQ(out, "first\n");
    EXPECT_EQ(reason, ReadEnd::End);
    EXPECT_EQ(session_->Read(100, out, reason).code(), kErrorTimeout);
    Status failure = session_->Read(100, out, reason);
    EXPECT_EQ(failure.code(), kErrorIo);
    EXPECT_EQ(failure.description(), "bus fault");
    EXPECT_EQ(ReadText(*session_), "partial\n") << "a reply without END continues";
    EXPECT_EQ(session_->Read(100, out, reason).code(), kErrorTimeout) << "empty queue";
}

TEST_F(ScriptedSession, AnswersQueueRepliesForMatchingCommands) {
    // The query's "*ESR?\n" matches the answer despite its line feed. The later "*ESR" does not
    // match, so nothing is queued for it.
    instrument_->SetAnswer("*ESR?", "+0\n");
    std::string reply;
    ASSERT_TRUE(session_->Query(Bytes("*ESR?\n"), 100, reply).ok());
    EXPECT_EQ(reply, "+0\n");
    ASSERT_TRUE(Send(*session_, "*ESR").ok());
    std::string out;
    ReadEnd reason;
    EXPECT_EQ(session_->Read(100, out, reason).code(), kErrorTimeout) << "no answer for *ESR";
}

TEST_F(ScriptedSession, StatusByteClearRemoteAndInjectedFailures) {
    // 0x50 is 0x40 plus 0x10. The first poll returns both bits and clears 0x40, so the second poll
    // sees only 0x10.
    instrument_->SetStatusByte(0x50);
    std::uint8_t stb = 0;
    ASSERT_TRUE(session_->ReadStatusByte(stb).ok());
    EXPECT_EQ(stb, 0x50);
    ASSERT_TRUE(session_->ReadStatusByte(stb).ok());
    EXPECT_EQ(stb, 0x10) << "the poll clears the request bit";

    ASSERT_TRUE(session_->ControlRemote(RemoteMode::AssertLocalLockout).ok());
    instrument_->SetRemoteControlSupported(false);
    EXPECT_EQ(session_->ControlRemote(RemoteMode::AddressGoToLocal).code(),
              kErrorUnsupportedOperation);

    instrument_->FailNext(ScriptedOperation::Write, kErrorIo, "write refused");
    EXPECT_EQ(Send(*session_, "X\n").code(), kErrorIo);
    EXPECT_TRUE(Send(*session_, "Y\n").ok()) << "a failure is injected once";
    ASSERT_TRUE(session_->Clear().ok());

    auto log = instrument_->Log();
    // The log holds six entries in call order. Entries 2 and 3 are the two ControlRemote calls,
    // including the one refused as unsupported. The write failed by FailNext is not logged, so
    // "Y\n" lands at index 4.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[2].operation, ScriptedOperation::RemoteControl);
    EXPECT_EQ(log[2].value, 4);
    EXPECT_EQ(log[3].value, 6);
    EXPECT_EQ(log[4].bytes, "Y\n");
    EXPECT_EQ(log[5].operation, ScriptedOperation::Clear);
}

TEST_F(ScriptedSession, BlockFromScriptedReply) {
    // The explicit length 12 keeps the embedded zero bytes, which a C-string constructor would
    // stop at. "#18" gives one length digit and 8 data bytes, followed by the line feed.
    instrument_->QueueReply(std::string("#18?\x80\0\0@\0\0\0\n", 12));
    VectorSink sink;
    BlockInfo info;
    ASSERT_TRUE(session_->ReadBlock({4, false, true, true}, sink, info).ok());
    ASSERT_EQ(sink.data.size(), 8u);
    float values[2];
    // memcpy reads the floats from the byte vector without a pointer cast. The expected values
    // come out only if the session delivered the data in host order.
    std::memcpy(values, sink.data.data(), 8);
    EXPECT_EQ(values[0], 1.0f);  // 3F800000 big-endian
    EXPECT_EQ(values[1], 2.0f);  // 40000000 big-endian
}

TEST_F(ScriptedSession, IndefiniteBlockEndsAtEnd) {
    // "#0" opens a block with no length. The first line feed is data, and the block ends at the
    // reply's END.
    instrument_->QueueReply("#0a\nb\n");
    VectorSink sink;
    BlockInfo info;
    ASSERT_TRUE(session_->ReadBlock({1, false, false, false}, sink, info).ok());
    EXPECT_EQ(sink.Text(), "a\nb") << "line feeds inside are data; the one with END is not";
    EXPECT_TRUE(info.indefinite);
}

}  // namespace
}  // namespace norvanesa::visa
