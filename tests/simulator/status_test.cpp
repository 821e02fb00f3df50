// The status system: transition filters, summaries from the sub-registers up to the status
// byte, the error queue, the event status register, and service requests per client.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "simulator/error_queue.h"
#include "simulator/scpi_error.h"
#include "simulator/status_register.h"
#include "tests/simulator/engine_harness.h"

namespace norvanesa::sim {
namespace {

using testing::EngineHarness;

TEST(StatusRegister, TransitionFiltersDecideWhatLatches) {
    struct Case {
        std::uint16_t ptr, ntr, from, to, event;
    };
    const Case cases[] = {
        {0x7FFF, 0, 0, 1, 1},       // default: rising edges latch
        {0x7FFF, 0, 1, 0, 0},       // ... falling edges do not
        {0, 1, 0, 1, 0},            // negative filter only
        {0, 1, 1, 0, 1},            //
        {0, 0, 0, 1, 0},            // both filters off: nothing latches
        {3, 3, 1, 2, 3},            // bit 0 falls and bit 1 rises in one step
        {0x7FFF, 0x7FFF, 5, 5, 0},  // no change, no event
    };
    for (const auto& c : cases) {
        StatusRegister r;
        r.SetCondition(c.from);
        r.TakeEvent();
        r.SetPositiveFilter(c.ptr);
        r.SetNegativeFilter(c.ntr);
        r.SetCondition(c.to);
        EXPECT_EQ(r.event(), c.event) << c.ptr << "/" << c.ntr << " " << c.from << "->" << c.to;
        EXPECT_EQ(r.condition(), c.to);
    }
}

TEST(StatusSystem, QuestionableSummaryReachesTheStatusByteThroughEachLevel) {
    EngineHarness sim("MQ610A");
    sim.Send("*CLS");
    sim.Send("DIAG:STAT:COND \"QUES:TEMP\",1");
    EXPECT_EQ(sim.Send("STAT:QUES:TEMP:COND?"), "1");
    EXPECT_EQ(sim.Send("STAT:QUES:COND?"), "16");
    EXPECT_EQ(sim.Send("*STB?"), "0");  // QUES enable is 0 after power-on
    EXPECT_EQ(sim.Send("STAT:QUES:ENAB 16;*STB?"), "8");
    EXPECT_EQ(sim.Send("STAT:QUES:EVEN?"), "16");  // destructive read ...
    EXPECT_EQ(sim.Send("*STB?"), "0");             // ... so the summary falls
    EXPECT_EQ(sim.Send("STAT:QUES:COND?"), "16");  // the condition stays

    // A sub-register enable of 0 keeps its condition from reaching QUES.
    sim.Send("STAT:QUES:POW:ENAB 0;:DIAG:STAT:COND \"QUES:POW\",2");
    EXPECT_EQ(sim.Send("STAT:QUES:COND?"), "16");
    EXPECT_EQ(sim.Send("STAT:QUES:POW:EVEN?"), "2");

    // Two levels: INT:SIGN reports into INT bit 0, INT into QUES bit 9.
    sim.Send("DIAG:STAT:COND \"QUES:INT:SIGN\",4");
    EXPECT_EQ(sim.Send("STAT:QUES:INT:COND?"), "1");
    EXPECT_EQ(sim.Send("STAT:QUES:COND?"), std::to_string(16 + 512));
    EXPECT_EQ(sim.Errors(), std::vector<int>{});
}

TEST(StatusSystem, ParentNegativeFilterSeesTheSummaryFall) {
    EngineHarness sim;
    sim.Send("STAT:QUES:PTR 0;NTR 16;:DIAG:STAT:COND \"QUES:TEMP\",1");
    EXPECT_EQ(sim.Send("STAT:QUES:EVEN?"), "0");  // rising edge filtered out
    EXPECT_EQ(sim.Send("STAT:QUES:TEMP:EVEN?"), "1");
    // Reading the TEMP event dropped its summary: QUES bit 4 fell and latched.
    EXPECT_EQ(sim.Send("STAT:QUES:EVEN?"), "16");
}

TEST(StatusSystem, OperationRegisterRecordsCalibrationAndSweeping) {
    EngineHarness sim;
    EXPECT_EQ(sim.Send("STAT:OPER:COND?"), "8");  // continuous sweep after power-on
    sim.Send("STAT:OPER:EVEN?");
    sim.Send("CAL");
    EXPECT_EQ(sim.Send("STAT:OPER:EVEN?"), "1");  // CALibrating rose and fell
    EXPECT_EQ(sim.Send("STAT:OPER:COND?"), "8");
    sim.Send("STAT:OPER:PTR 0;NTR 9;:INIT:CONT 0;:CAL:ALL");
    EXPECT_EQ(sim.Send("STAT:OPER:EVEN?;COND?"), "9;0");
    sim.Send("STAT:OPER:ENAB 1;:CAL");
    EXPECT_EQ(sim.Send("*STB?"), "128");
}

TEST(StatusSystem, ClearAndPresetTouchWhatTheyShould) {
    EngineHarness sim;
    sim.Send("*ESE 60;*SRE 48;STAT:QUES:ENAB 7;PTR 5;NTR 3;:STAT:QUES:CAL:ENAB 9;:FOO");
    sim.Send("DIAG:STAT:COND \"QUES:CAL\",1");
    sim.Send("*CLS");
    // *CLS: events, event status and error queue cleared; enables and filters kept.
    EXPECT_EQ(sim.Send("*ESR?;STAT:QUES:EVEN?;CAL:EVEN?"), "0;0;0");
    EXPECT_EQ(sim.Send("SYST:ERR:COUN?"), "0");
    EXPECT_EQ(sim.Send("*ESE?;*SRE?;:STAT:QUES:ENAB?;PTR?;NTR?"), "60;48;7;5;3");
    EXPECT_EQ(sim.Send("STAT:QUES:CAL:COND?"), "1");
    // STAT:PRES: top-level enables 0, sub-register enables all ones, filters preset.
    sim.Send("DIAG:STAT:COND \"QUES:CAL\",3");
    sim.Send("STAT:PRES");
    EXPECT_EQ(sim.Send("STAT:QUES:ENAB?;PTR?;NTR?;:STAT:OPER:ENAB?"), "0;32767;0;0");
    EXPECT_EQ(sim.Send("STAT:QUES:CAL:ENAB?;:STAT:QUES:TEMP:ENAB?"), "32767;32767");
    EXPECT_EQ(sim.Send("*ESE?;*SRE?"), "60;48");
    EXPECT_EQ(sim.Send("STAT:QUES:CAL:EVEN?"), "2");  // events survive a preset
}

TEST(StatusSystem, EventStatusRegister) {
    EngineHarness sim;
    EXPECT_EQ(sim.Send("*ESR?"), "128");  // power on
    EXPECT_EQ(sim.Send("*ESR?"), "0");
    struct Case {
        const char* message;
        int bit;
    };
    const Case cases[] = {
        {"FOO", 32},           // command error
        {"*ESE 300", 16},      // execution error
        {"DIAG:ERR -350", 8},  // device-dependent error
        {"DIAG:ERR 7", 8},     //
        {"DIAG:ERR -410", 4},  // query error
        {"*OPC", 1},           //
    };
    for (const auto& c : cases) {
        sim.Send(c.message);
        EXPECT_EQ(sim.Send("*ESR?"), std::to_string(c.bit)) << c.message;
    }
    // ESB and MSS in *STB?, MAV while a response of the same message is pending.
    sim.Send("*CLS;*ESE 32;*SRE 32;FOO");
    EXPECT_EQ(sim.Send("*STB?"), std::to_string(32 + 64 + 4));
    const std::string idn = sim.Send("*IDN?");
    EXPECT_EQ(sim.Send("*CLS;*IDN?;*STB?"), idn + ";16");
}

TEST(ErrorQueue, OverflowReplacesTheNewestEntry) {
    ErrorQueue queue(4);
    for (int code : {-101, -102, -103, -104, -105, -106})
        queue.Push(code);
    std::vector<int> codes;
    while (!queue.empty())
        codes.push_back(queue.Pop().code);
    EXPECT_EQ(codes, (std::vector<int>{-101, -102, -103, -350}));
    EXPECT_EQ(ErrorQueue::Format(queue.Pop()), "+0,\"No error\"");

    ErrorQueue longText(2);
    longText.Push(-100, std::string(400, 'x'));
    EXPECT_EQ(longText.Pop().text.size(), 255u);
}

TEST(ErrorQueue, OverflowThroughScpi) {
    InstrumentConfig config;
    config.errorQueueCapacity = 3;
    EngineHarness sim(config);
    sim.Send("A;B;C;D;E");
    EXPECT_EQ(sim.Send("SYST:ERR?;ERR?;ERR?;ERR?"),
              "-113,\"Undefined header\";-113,\"Undefined header\";-350,\"Queue overflow\";"
              "+0,\"No error\"");
}

TEST(ErrorText, StandardNumbersAndClasses) {
    EXPECT_EQ(ErrorText(-113), "Undefined header");
    EXPECT_EQ(ErrorText(-410), "Query INTERRUPTED");
    EXPECT_EQ(ErrorText(-420), "Query UNTERMINATED");
    EXPECT_EQ(ErrorText(-199), "Command error");  // unlisted: its class
    EXPECT_EQ(ErrorText(-257), "Execution error");
    EXPECT_EQ(ErrorText(42), "Device specific error");
}

TEST(ServiceRequest, RaisedOnceOnEachRisingSummaryAndClearedByThePoll) {
    Instrument instrument(InstrumentConfig{});
    Session session(instrument, ResponseDelivery::OnRead);
    std::vector<int> requests;
    session.SetServiceRequestHandler([&](std::uint8_t stb) { requests.push_back(stb); });
    auto send = [&](const char* text) { session.Write(std::string(text) + "\n", false); };

    send("*CLS;*ESE 32;*SRE 32");
    EXPECT_TRUE(requests.empty());
    send("FOO");  // command error -> ESB -> summary under *SRE rises
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0] & 0x60, 0x60);
    send("BAR");  // summary already high: no second request
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(session.ReadStatusByte() & 0x40, 0x40);  // the poll reports RQS ...
    EXPECT_EQ(session.ReadStatusByte() & 0x40, 0);     // ... and clears it
    send("*ESR?");                                     // reading ESR drops the summary
    char buffer[64];
    session.Read(buffer, sizeof buffer);
    send("FOO");
    EXPECT_EQ(requests.size(), 2u);

    // A change made outside any message (the hardware) raises it too.
    send("*CLS;*SRE 8;:STAT:QUES:ENAB 16");
    instrument.SetCondition(StatusRegisterId::QuesTemperature, 1, true);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2] & 0x48, 0x48);
}

TEST(ServiceRequest, MessageAvailableIsPerClient) {
    Instrument instrument(InstrumentConfig{});
    Session a(instrument, ResponseDelivery::OnRead);
    Session b(instrument, ResponseDelivery::OnRead);
    std::atomic<int> requestsA{0}, requestsB{0};
    a.SetServiceRequestHandler([&](std::uint8_t) { ++requestsA; });
    b.SetServiceRequestHandler([&](std::uint8_t) { ++requestsB; });
    a.Write("*SRE 16\n", true);
    a.Write("*IDN?\n", true);  // only A has a response waiting
    EXPECT_EQ(requestsA.load(), 1);
    EXPECT_EQ(requestsB.load(), 0);
    EXPECT_EQ(a.ReadStatusByte() & 0x50, 0x50);
    EXPECT_EQ(b.ReadStatusByte() & 0x10, 0);
}

}  // namespace
}  // namespace norvanesa::sim
