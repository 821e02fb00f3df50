// The message engine: framing of the byte stream, IEEE 488.2 / SCPI parsing, header path
// rules and parameter conversions, checked as tables of input and expected reply and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulator/command_context.h"
#include "simulator/command_tree.h"
#include "simulator/message_framer.h"
#include "simulator/scpi_error.h"
#include "tests/simulator/engine_harness.h"

namespace norvanesa::sim {
namespace {

using testing::EngineHarness;

// chunks are fed to the framer one read at a time, and endOnLast marks END on the final chunk
// only. messages lists the texts the framer must emit, in order.
struct FramerCase {
    const char* name;
    std::vector<std::string> chunks;
    bool endOnLast;
    std::vector<std::string> messages;
};

TEST(MessageFramer, SplitsTheStreamIntoMessages) {
    // Block data is counted by length, so line feeds inside it do not end a message. Examples:
    // "#15a\nbcd" holds 5 bytes, and "#210" holds 10 bytes ("\n\n\n" plus 7 digits). A line feed
    // still ends the message inside a block header, inside quotes, or in the indefinite "#0" form.
    const FramerCase cases[] = {
        {"one message", {"*IDN?\n"}, false, {"*IDN?"}},
        {"split across reads", {"*ID", "N?\n"}, false, {"*IDN?"}},
        {"two in one read", {"A\nB\n"}, false, {"A", "B"}},
        {"no terminator yet", {"A"}, false, {}},
        {"line feed inside block data", {"X #15a\nbcd\n"}, false, {"X #15a\nbcd"}},
        {"block split across reads",
         {"X #2", "10", "\n\n\n", "0123456\n"},
         false,
         {"X #210\n\n\n0123456"}},
        {"line feed inside a block header ends the message", {"X #31\nY\n"}, false, {"X #31", "Y"}},
        {"line feed inside quotes ends the message", {"X \"a\nb\"\n"}, false, {"X \"a", "b\""}},
        {"'#' inside quotes is no block", {"X \"#15\"\nY\n"}, false, {"X \"#15\"", "Y"}},
        {"indefinite block ends at the line feed", {"X #0ab\n"}, false, {"X #0ab"}},
        {"non-decimal number is no block", {"X #H1F\n"}, false, {"X #H1F"}},
        {"END completes a message", {"ABC"}, true, {"ABC"}},
        {"END after a line feed adds nothing", {"A\n"}, true, {"A"}},
        {"END inside block data", {"X #15ab"}, true, {"X #15ab"}},
    };
    for (const auto& c : cases) {
        MessageFramer framer;
        std::vector<FramedMessage> out;
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            framer.Append(c.chunks[i], c.endOnLast && i + 1 == c.chunks.size(), out);
        std::vector<std::string> texts;
        for (const auto& m : out) {
            EXPECT_FALSE(m.overrun) << c.name;
            texts.push_back(m.text);
        }
        EXPECT_EQ(texts, c.messages) << c.name;
    }
}

TEST(MessageFramer, DiscardsAnOverlongMessageAndResynchronises) {
    // The limit is 16 bytes. After 10 + 10 = 20 bytes the message is too long, so the framer
    // discards it up to the next line feed. It reports one overrun entry with empty text, and "OK"
    // follows normally.
    MessageFramer framer(16);
    std::vector<FramedMessage> out;
    framer.Append("0123456789", false, out);
    framer.Append("ABCDEFGHIJ", false, out);  // past the limit: discarded from here
    framer.Append("KLMN\nOK\n", false, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].overrun);
    EXPECT_TRUE(out[0].text.empty());
    EXPECT_EQ(out[1].text, "OK");
    EXPECT_FALSE(out[1].overrun);
}

TEST(MessageFramer, DoesNotWaitForABlockLongerThanTheLimit) {
    MessageFramer framer(1024);
    std::vector<FramedMessage> out;
    // The block header announces 999999999 bytes, more than the 1024-byte limit. The framer
    // therefore ends the message at the line feed instead of waiting for the data, so "NEXT" is
    // still framed.
    framer.Append("X #9999999999\nNEXT\n", false, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].text, "NEXT");
}

struct EngineCase {
    const char* input;
    std::string reply;
    std::vector<int> errors;
};

const std::string kIdn = "Norvane Technologies,MQ610A,NV10012345,A.04.00";

TEST(MessageEngine, ConformanceTable) {
    // Each row gives the reply text, without its line feed, and the SCPI error codes left in the
    // queue. For example, "*ESE #Q41" is 4 × 8 + 1 = 33. "*SRE 255" reads back 191 because bit 6
    // (64) cannot be enabled. ".005GHZ" is 5e6 Hz. "ABCDEFGHIJKLM" has 13 characters, one more
    // than a mnemonic may have.
    const EngineCase cases[] = {
        // Headers: forms, case, white space, queries.
        {"*IDN?", kIdn, {}},
        {"*idn?", kIdn, {}},
        {"  *IDN?  ", kIdn, {}},
        {"*IDN?\r", kIdn, {}},
        {"SYST:ERR?", "+0,\"No error\"", {}},
        {":SYSTEM:ERROR:NEXT?", "+0,\"No error\"", {}},
        {"syst:err:next?", "+0,\"No error\"", {}},
        {"SYST:ERRO?", "", {-113}},
        {"FOO:BAR", "", {-113}},
        {"*IDN", "", {-113}},
        {"*IDN? 1", "", {-108}},
        {"*IDN?;*OPC?", kIdn + ";1", {}},
        {"*RST;;*OPC?", "1", {}},
        {"ABCDEFGHIJKLM?", "", {-112}},
        {"DISP1:ENAB?", "", {-113}},
        {":", "", {-102}},
        // Path rules: compound headers keep the path, ':' returns to the root, common
        // commands leave the path alone, [:SENSe] is optional.
        {"SENS:ROSC:SOUR EXT;SOUR?", "EXT", {}},
        {"ROSC:SOUR EXT;:ROSC:SOUR?", "EXT", {}},
        {"ROSC:SOUR EXT;:SOUR?", "", {-113}},
        {"ROSC:SOUR EXT;*OPC;SOUR?", "EXT", {}},
        {"HCOP:DEV:COL NO;:HCOP:IMAG:COL 0;COL?;:HCOP:DEV:COL?", "0;NO", {}},
        // Errors stay inside their unit.
        {"FOO;*OPC?", "1", {-113}},
        {"*IDN?;FOO;SYST:ERR?", kIdn + ";-113,\"Undefined header\"", {}},
        // Numbers, units, MIN/MAX, non-decimal forms.
        {"ROSC:EXT:FREQ 5 MHZ;FREQ?", "5.00000000000E+06", {}},
        {"ROSC:EXT:FREQ 5000 kHz;FREQ?", "5.00000000000E+06", {}},
        {"ROSC:EXT:FREQ 5e6;FREQ?", "5.00000000000E+06", {}},
        {"ROSC:EXT:FREQ +5.0E+06HZ;FREQ?", "5.00000000000E+06", {}},
        {"ROSC:EXT:FREQ .005GHZ;FREQ?", "5.00000000000E+06", {}},
        {"ROSC:EXT:FREQ MAX;FREQ?", "5.00000000000E+07", {}},
        {"ROSC:EXT:FREQ 10 DBM", "", {-131}},
        {"ROSC:EXT:FREQ 100 MHZ", "", {-222}},
        {"ROSC:EXT:FREQ ON", "", {-104}},
        {"ROSC:EXT:FREQ \"10\"", "", {-104}},
        {"ROSC:EXT:FREQ 1.2.3", "", {-103}},
        {"*ESE #H21;*ESE?", "33", {}},
        {"*ESE #Q41;*ESE?", "33", {}},
        {"*ESE #B100001;*ESE?", "33", {}},
        {"*ESE #HXYZ", "", {-120}},
        {"*ESE 32.4;*ESE?", "32", {}},
        {"*ESE 256", "", {-222}},
        {"*SRE 255;*SRE?", "191", {}},
        {"STAT:QUES:ENAB 65535;ENAB?", "32767", {}},
        // Booleans.
        {"DISP:ENAB OFF;ENAB?", "0", {}},
        {"DISP:ENAB 0;ENAB 2;ENAB?", "1", {}},
        {"DISP:ENAB 0.4;ENAB?", "0", {}},
        {"DISP:ENAB MAYBE", "", {-224}},
        {"DISP:ENAB 1 HZ", "", {-138}},
        {"DISP:ENAB", "", {-109}},
        {"DISP:ENAB 1,0", "", {-108}},
        // Strings and blocks.
        {"DISP:ANN:TITL:DATA \"It\"\"s\";DATA?", "\"It\"\"s\"", {}},
        {"DISP:ANN:TITL:DATA 'a;b';DATA?", "\"a;b\"", {}},
        {"DISP:ANN:TITL:DATA \"open", "", {-151}},
        {"DISP:ANN:TITL:DATA 5", "", {-104}},
        {"DISP:ENAB #15abcde", "", {-104}},
        {"DIAG:BLOC? 4", std::string("#14\x00\x01\x02\x03", 7), {}},
        {"DIAG:BLOC? 0", "#10", {}},
        // Syntax.
        {"DISP:ENAB,1", "", {-102}},
        {"DISP:ENAB 1 0", "", {-103}},
        {"DISP:ENAB 1,", "", {-102}},
        {"DISP:ENAB (1)", "", {-178}},
        {"DISP:ENAB @", "", {-101}},
        {"DISP:ENAB ABCDEFGHIJKLM", "", {-144}},
        // Error queue texts.
        {"DIAG:ERR -222,\"detail\";:SYST:ERR?", "-222,\"Data out of range;detail\"", {}},
        {"DIAG:ERR 5;:SYST:ERR?", "+5,\"Device specific error\"", {}},
        {"DIAG:ERR -100,\"say \"\"hi\"\"\";:SYST:ERR?",
         "-100,\"Command error;say \"\"hi\"\"\"",
         {}},
        {"FOO;FOO;SYST:ERR:COUN?", "2", {-113, -113}},
        {"FOO;DIAG:ERR -221;:SYST:ERR:ALL?",
         "-113,\"Undefined header\",-221,\"Settings conflict\"",
         {}},
    };
    for (const auto& c : cases) {
        // A new harness for each row keeps the error queue and settings from carrying over between
        // rows.
        EngineHarness sim;
        EXPECT_EQ(sim.Send(c.input), c.reply) << c.input;
        EXPECT_EQ(sim.Errors(), c.errors) << c.input;
    }
}

TEST(MessageEngine, DefiniteBlockParameterMayHoldSeparatorsAndLineFeeds) {
    // The block's bytes are data: ';' and '\n' inside it end nothing.
    EngineHarness sim;
    // The block "#14" holds the 4 bytes ";\n;\n". DISP:ENAB rejects it as the wrong data type
    // (-104), and *OPC? after it still runs.
    sim.session.Write("DISP:ENAB #14;\n;\n;*OPC?\n", false);
    EXPECT_EQ(sim.session.TakeOutput(), "1\n");
    EXPECT_EQ(sim.Errors(), std::vector<int>{-104});

    // A block that claims more bytes than the message holds (END came first) is invalid,
    // and takes the rest of the message with it.
    sim.session.Write("DISP:ENAB #9000000010abc;*OPC?", true);
    EXPECT_EQ(sim.session.TakeOutput(), "");
    EXPECT_EQ(sim.Errors(), std::vector<int>{-161});
}

TEST(CommandTree, NumericSuffixesAndOptionalNodes) {
    CommandTree tree;
    tree.Add("[:SENSe]:FREQuency:CENTer", nullptr, nullptr);
    tree.Add(":CALCulate<1-2>:MARKer<1-4>[:STATe]", nullptr, nullptr);
    // Builds header nodes from name and suffix pairs, where a suffix of -1 means no numeric suffix
    // was written.
    auto nodes = [](std::vector<std::pair<const char*, int>> list) {
        std::vector<HeaderNode> out;
        for (auto [name, suffix] : list)
            out.push_back(HeaderNode{name, suffix});
        return out;
    };
    struct Case {
        std::vector<HeaderNode> header;
        bool found;
        int first;
        int second;
    };
    // An optional node such as [:SENSe] may be left out, and a missing suffix counts as 1. A
    // partial path fails, as does a mnemonic that is neither the short nor the long form
    // ("FREQU"). A node without a <range> fails when given a suffix.
    const Case cases[] = {
        {nodes({{"FREQ", -1}, {"CENT", -1}}), true, 0, 0},
        {nodes({{"sense", -1}, {"frequency", -1}, {"center", -1}}), true, 0, 0},
        {nodes({{"FREQ", -1}}), false, 0, 0},
        {nodes({{"FREQU", -1}, {"CENT", -1}}), false, 0, 0},
        {nodes({{"CALC", -1}, {"MARK", -1}}), true, 1, 1},
        {nodes({{"CALC", 2}, {"MARK", 3}, {"STAT", -1}}), true, 2, 3},
        {nodes({{"CALC", -1}, {"MARKER", 4}}), true, 1, 4},
        {nodes({{"FREQ", 2}, {"CENT", -1}}), false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto match = tree.Resolve(c.header, false);
        ASSERT_EQ(match.has_value(), c.found) << c.header[0].name;
        // A first value of 0 marks rows that do not check suffixes.
        if (c.found && c.first != 0) {
            EXPECT_EQ(match->suffixes[0], c.first);
            EXPECT_EQ(match->suffixes[1], c.second);
        }
    }
    // A suffix outside the declared range throws kHeaderSuffixOutOfRange instead of being reported
    // as an unknown header.
    try {
        tree.Resolve(nodes({{"CALC", 1}, {"MARK", 5}}), false);
        FAIL() << "suffix 5 is outside 1-4";
    } catch (const ScpiException& e) {
        EXPECT_EQ(e.code(), err::kHeaderSuffixOutOfRange);
    }
}

TEST(CommandTree, RejectsMalformedPatterns) {
    CommandTree tree;
    // The patterns are rejected for an unclosed '[', an unclosed '<', and an empty node between
    // two colons.
    EXPECT_THROW(tree.Add("[:SENSe:FREQuency", nullptr, nullptr), std::invalid_argument);
    EXPECT_THROW(tree.Add(":TRACe<1:DATA", nullptr, nullptr), std::invalid_argument);
    EXPECT_THROW(tree.Add("::DATA", nullptr, nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace norvanesa::sim
