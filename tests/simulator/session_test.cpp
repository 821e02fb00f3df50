// The Session seam as the END-based transports use it: reads in pieces, the IEEE 488.2
// interrupted and unterminated conditions, device clear and remote/local control.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "simulator/session.h"
#include "tests/simulator/engine_harness.h"

namespace norvanesa::sim {
namespace {

// Sends SYST:ERR? until the queue reports code 0 and returns the other codes in the order they
// were popped; std::stoi parses only the leading signed integer, so both "-410,..." and "+0,..."
// replies convert.
std::vector<int> DrainErrors(Instrument& instrument) {
    std::vector<int> codes;
    for (;;) {
        const int code = std::stoi(instrument.Execute("SYST:ERR?").response);
        if (code == 0)
            return codes;
        codes.push_back(code);
    }
}

// The 47-byte reply comes through a 10-byte buffer in five reads (10, 10, 10, 10, 7), which is why
// more than four reads are expected; the loop also stops on an empty read so it cannot spin if END
// never arrives.
TEST(Session, ReadsAResponseInPiecesWithEndOnTheLastByte) {
    Instrument instrument(InstrumentConfig{});
    Session session(instrument);
    session.Write("*IDN?", true);  // END without a line feed completes the message
    std::string reply;
    char buffer[10];
    Session::ReadResult r;
    int reads = 0;
    do {
        r = session.Read(buffer, sizeof buffer);
        reply.append(buffer, r.count);
        ++reads;
    } while (!r.end && r.count > 0);
    EXPECT_TRUE(r.end);
    EXPECT_GT(reads, 4);
    EXPECT_EQ(reply, "Norvane Technologies,MQ610A,NV10012345,A.04.00\n");
    EXPECT_TRUE(DrainErrors(instrument).empty());
}

// A second complete message arriving while the first response is still unread discards that
// response and queues -410, so the single read sees only the "1\n" from *OPC?.
TEST(Session, NewMessageBeforeTheResponseIsReadInterruptsIt) {
    Instrument instrument(InstrumentConfig{});
    Session session(instrument);
    session.Write("*IDN?\n", true);
    session.Write("*OPC?\n", true);  // the *IDN? reply is discarded
    char buffer[64];
    const auto r = session.Read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, r.count), "1\n");
    EXPECT_EQ(DrainErrors(instrument), std::vector<int>{-410});
}

// *CLS produces no response, so the read returns zero bytes with the unterminated flag set and the
// instrument queues -420 (Query UNTERMINATED).
TEST(Session, ReadWithoutAQueryIsUnterminated) {
    Instrument instrument(InstrumentConfig{});
    Session session(instrument);
    session.Write("*CLS\n", true);
    char buffer[16];
    const auto r = session.Read(buffer, sizeof buffer);
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(r.unterminated);
    EXPECT_EQ(DrainErrors(instrument), std::vector<int>{-420});
}

// With Stream delivery, responses pile up for TakeOutput instead of waiting for a Read, so
// pipelined queries raise no -410. *ESE 4 adds nothing to the output, and SYST:ERR? reports no
// error.
TEST(Session, StreamDeliveryAnswersPipelinedQueriesInOrder) {
    Instrument instrument(InstrumentConfig{});
    Session session(instrument, ResponseDelivery::Stream);
    session.Write("*OPC?\n*ESE 4\n*ESE?\nSYST:ERR?\n", false);
    EXPECT_EQ(session.TakeOutput(), "1\n4\n+0,\"No error\"\n");
    EXPECT_TRUE(DrainErrors(instrument).empty());
}

// The clear discards the unread *IDN? reply and the partial input. DISP:ENAB 0 therefore never
// executes, and the leftover "N?" is framed as a message of its own.
TEST(Session, DeviceClearDropsPartialInputAndUnreadOutput) {
    Instrument instrument(InstrumentConfig{});
    Session session(instrument);
    session.Write("*IDN?\n", true);
    session.Write("DISP:ENAB 0;*ID", false);  // a half-received message
    session.DeviceClear();
    EXPECT_FALSE(session.HasOutput());
    session.Write("N?\n", true);  // only the tail arrives after the clear
    session.Write("*OPC?\n", true);
    char buffer[64];
    const auto r = session.Read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, r.count), "1\n");
    EXPECT_TRUE(instrument.settings().displayEnabled);
    // "N?" is no command; nothing was interrupted, because the clear emptied the output.
    EXPECT_EQ(DrainErrors(instrument), std::vector<int>{-113});
}

// The fault plan holds the response for 60000 ms, so the writer thread stays blocked inside Write;
// only DeviceClear cutting that delay short lets join return promptly.
TEST(Session, DeviceClearCancelsAnInjectedDelay) {
    InstrumentConfig config;
    config.faults.faults.push_back(FaultPlan::Parse("delay=60000"));
    Instrument instrument(config);
    Session session(instrument);
    std::thread writer([&] { session.Write("*IDN?\n", true); });
    // Wait until the message has executed and the delay began, then clear.
    while (instrument.Status().generation == 0 && !session.HasOutput())
        std::this_thread::yield();
    session.DeviceClear();
    writer.join();  // returns long before the minute is up
    EXPECT_FALSE(session.HasOutput());
}

// The table shows that GoToLocal keeps a lockout, and that only deasserting REN clears it and
// returns the state to plain Local.
TEST(Session, RemoteLocalStateMachine) {
    struct Step {
        RemoteControl control;
        RemoteState expected;
    };
    const Step steps[] = {
        {RemoteControl::AssertRenAddress, RemoteState::Remote},
        {RemoteControl::GoToLocal, RemoteState::Local},
        {RemoteControl::AssertRenLocalLockout, RemoteState::LocalWithLockout},
        {RemoteControl::AssertRenAddress, RemoteState::RemoteWithLockout},
        {RemoteControl::GoToLocal, RemoteState::LocalWithLockout},
        {RemoteControl::DeassertRenGoToLocal, RemoteState::Local},
        {RemoteControl::AssertRenAddressLocalLockout, RemoteState::RemoteWithLockout},
        {RemoteControl::DeassertRen, RemoteState::Local},
    };
    Instrument instrument(InstrumentConfig{});
    Session session(instrument);
    EXPECT_EQ(session.remote_state(), RemoteState::Local);
    for (const auto& step : steps) {
        session.ControlRemote(step.control);
        EXPECT_EQ(session.remote_state(), step.expected) << static_cast<int>(step.control);
    }
    // With REN deasserted a message leaves the device local; asserted, it goes remote.
    session.Write("*CLS\n", true);
    EXPECT_EQ(session.remote_state(), RemoteState::Local);
    // Once REN is asserted, the next message moves the session from Local to Remote.
    session.ControlRemote(RemoteControl::AssertRen);
    session.Write("*CLS\n", true);
    EXPECT_EQ(session.remote_state(), RemoteState::Remote);
}

// The input is ten bytes past the framer's limit. The overlong message is not executed and only
// -363 is queued, and framing recovers at the next line feed, so *OPC? still answers "1\n".
TEST(Session, OverlongMessageIsReportedAsInputOverrun) {
    InstrumentConfig config;
    Instrument instrument(config);
    Session session(instrument, ResponseDelivery::Stream);
    const std::string huge(MessageFramer::kDefaultLimit + 10, 'A');
    session.Write(huge, false);
    session.Write("\n*OPC?\n", false);
    EXPECT_EQ(session.TakeOutput(), "1\n");
    EXPECT_EQ(DrainErrors(instrument), std::vector<int>{-363});
}

}  // namespace
}  // namespace norvanesa::sim
