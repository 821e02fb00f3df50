// Each family's command set and the behaviour that differs between families and options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulator/model_catalog.h"
#include "tests/simulator/engine_harness.h"

namespace norvanesa::sim {
namespace {

using testing::EngineHarness;

// Runs SCPI messages against in-process simulated instruments through EngineHarness and checks
// replies, stored settings and the error codes drained afterwards. The command table pairs each
// message with one flag per family, in the same order as kModels, so the first test crosses every
// model with every row. The other tests each cover one behaviour that depends on family or
// configuration: alignment arguments, modes and installed options, identity, learn strings, state
// registers, clock checks, the bitmap dump, self-test and power-on. Because Errors() empties the
// queue, each check sees only errors raised since the previous drain.
const char* const kModels[] = {"KV700A", "TM390B", "NX200A", "DZ100A"};  // KVR TLM MRQ DZN

// A false flag means the test expects exactly one -113 after sending the message to that family;
// true means no error at all.
struct FamilyRow {
    const char* message;
    bool exists[4];  // KVR, TLM, MRQ, DZN
};

// A query of each command the driver sends, and whether the family answers it. A command
// the family lacks is an undefined header (-113).
const FamilyRow kCommandSet[] = {
    {"CAL:AUTO?", {true, true, true, true}},
    {"CAL:ALL", {true, true, true, true}},
    {"CAL:TCOR?", {true, false, true, true}},
    {"DISP:ENAB?", {true, true, true, true}},
    {"DISP:ANN:TITL:DATA?", {true, true, true, false}},
    {"HCOP", {true, true, true, true}},
    {"HCOP:DEV:TYPE CUST", {true, false, false, false}},
    {"HCOP:DEV:COL YES", {true, false, true, false}},
    {"HCOP:IMAG:COL?", {true, false, true, false}},
    {"HCOP:SDUM:DATA? BMP", {true, false, false, false}},
    {"SENS:ROSC:EXT:FREQ?", {true, false, true, true}},
    {"SENS:ROSC:OUTP?", {true, false, true, false}},
    {"SENS:ROSC:SOUR?", {true, false, true, true}},
    {"SYST:DATE?", {true, true, true, true}},
    {"SYST:TIME?", {true, true, true, true}},
    {":INIT:CONT?", {true, true, true, true}},
    {"INST:SEL?", {true, true, true, true}},
    {"STAT:QUES:TEMP:COND?", {true, false, true, true}},
    {"STAT:QUES:CAL:COND?", {true, true, true, true}},
    {"*LRN?", {true, true, false, false}},
    {"*SAV 1", {true, true, true, true}},
    {"*TST?", {true, true, true, true}},
};

// A fresh harness per family and a drain after every row keep one row's errors from being charged
// to the next.
TEST(FamilyCommandSet, EachFamilyAnswersItsCommandsOnly) {
    for (int f = 0; f < 4; ++f) {
        EngineHarness sim(kModels[f]);
        for (const auto& row : kCommandSet) {
            sim.Send(row.message);
            const auto errors = sim.Errors();
            if (row.exists[f])
                EXPECT_EQ(errors, std::vector<int>{}) << kModels[f] << ": " << row.message;
            else
                EXPECT_EQ(errors, std::vector<int>{-113}) << kModels[f] << ": " << row.message;
        }
    }
}

// TLM rejects the ALERT keyword with -224 and answers 0 or 1, while MRQ accepts ALERT, takes 0 as
// OFF and answers with keywords.
TEST(FamilyBehaviour, AutomaticAlignment) {
    EngineHarness tlm("TM310B");
    tlm.Send("CAL:AUTO ALERT");
    EXPECT_EQ(tlm.Errors(), std::vector<int>{-224});
    EXPECT_EQ(tlm.Send("CAL:AUTO OFF;AUTO?"), "0");  // TLM answers a plain boolean
    EXPECT_EQ(tlm.Send("CAL:AUTO ON;AUTO?"), "1");

    EngineHarness mrq("MQ630A");
    EXPECT_EQ(mrq.Send("CAL:AUTO ALERT;AUTO?"), "ALERT");
    EXPECT_EQ(mrq.Send("CAL:AUTO 0;AUTO?"), "OFF");
    EXPECT_EQ(mrq.Send("CAL:TCOR OFF;TCOR?"), "OFF");
    mrq.Send("CAL:TCOR MAYBE");
    EXPECT_EQ(mrq.Errors(), std::vector<int>{-224});
}

// A title stored in SA mode survives a switch to BASIC, where the title query is an undefined
// header, and reads back unchanged after returning to SA.
TEST(FamilyBehaviour, TitleExistsOnlyInSpectrumMode) {
    EngineHarness sim("MQ610A");
    sim.Send("DISP:ANN:TITL:DATA \"Band edge\"");
    sim.Send("INST:SEL BASIC");
    sim.Send("DISP:ANN:TITL:DATA?");
    EXPECT_EQ(sim.Errors(), std::vector<int>{-113});
    EXPECT_EQ(sim.Send("INST:SEL SA;:DISP:ANN:TITL:DATA?"), "\"Band edge\"");
}

// Mode names are matched case-insensitively, quoted or bare, and this model replies with the name
// quoted and upper-cased; an unknown mode such as LTE is -224.
TEST(FamilyBehaviour, ModesRepliesAndInstalledOptions) {
    EngineHarness quoted("KV700A");
    EXPECT_EQ(quoted.Send("INST:SEL?"), "\"SA\"");
    EXPECT_EQ(quoted.Send("INST:SEL cdma;SEL?"), "\"CDMA\"");
    EXPECT_EQ(quoted.Send("INST \"nfigure\";INST?"), "\"NFIGURE\"");
    quoted.Send("INST:SEL LTE");
    EXPECT_EQ(quoted.Errors(), std::vector<int>{-224});

    // With quotedModeReply off, the lowercase installed name "sa" still reads back as bare "SA". A
    // mode in the catalogue but not installed gives -241 rather than -224.
    InstrumentConfig config;
    config.model = "TM520A";
    config.quotedModeReply = false;
    config.installedModes = {"sa", "BASIC"};
    EngineHarness bare(config);
    EXPECT_EQ(bare.Send("INST:SEL?"), "SA");
    EXPECT_EQ(bare.Send("INST:CAT?"), "SA,BASIC");
    bare.Send("INST:SEL WCDMA");  // in the catalogue, not installed
    EXPECT_EQ(bare.Errors(), std::vector<int>{-241});

    EngineHarness dzn("DZ100A");
    EXPECT_EQ(dzn.Send("INST:CAT?"), "\"SA\"");
    dzn.Send("INST:SEL BASIC");
    EXPECT_EQ(dzn.Errors(), std::vector<int>{-224});

    // Construction validates the configuration: a mode the family lacks, or a model name in the
    // wrong case, throws instead of producing an instrument.
    InstrumentConfig wrong;
    wrong.model = "DZ100A";
    wrong.installedModes = {"BASIC"};
    EXPECT_THROW(Instrument{wrong}, std::invalid_argument);
    wrong.model = "mq610a";  // models are exact
    wrong.installedModes = {};
    EXPECT_THROW(Instrument{wrong}, std::invalid_argument);
}

TEST(FamilyBehaviour, IdentityIsConfigurable) {
    InstrumentConfig config;
    config.model = "TM550A";
    config.serial = "SN-77";
    config.firmware = "2.10";
    EngineHarness sim(config);
    EXPECT_EQ(sim.Send("*IDN?"), "Norvane Technologies,TM550A,SN-77,2.10");
    // The catalogue is expected to hold exactly 21 models, so adding or removing one must update
    // this count.
    EXPECT_EQ(AllModels().size(), 21u);
}

TEST(FamilyBehaviour, LearnStringRestoresTheSettingsOnEachFamily) {
    for (const char* model : {"KV700A", "TM340B"}) {
        EngineHarness sim(model);
        const bool tlm = std::string(model) == "TM340B";
        // The doubled quotes inside the quoted title decode to the stored text it's "x", which the
        // learn string must encode again.
        sim.Send("CAL:AUTO OFF;:DISP:ENAB 0;:INIT:CONT 0;:DISP:ANN:TITL:DATA \"it's \"\"x\"\"\"");
        if (!tlm)
            sim.Send("ROSC:SOUR EXT;EXT:FREQ 5 MHZ;:ROSC:OUTP ON;:HCOP:DEV:COL NO");
        sim.Send("INST:SEL WCDMA");
        // The raw session is used because Send would strip the trailing newline that the block
        // parsing and the rewrite both need.
        sim.session.Write("*LRN?\n", false);
        std::string reply = sim.session.TakeOutput();
        std::string learn;
        if (tlm) {
            ASSERT_EQ(reply.substr(0, 1), "#") << model;
            // TLM wraps the learn string in a definite-length block: "#", one digit giving the
            // length's digit count, the length, the payload, then "\n". For "#3120..." digits is
            // 3, the payload is 120 bytes, and the whole reply is 2+3+120+1 = 126 bytes.
            const std::size_t digits = static_cast<std::size_t>(reply[1] - '0');
            const std::size_t length = std::stoul(reply.substr(2, digits));
            learn = reply.substr(2 + digits, length);
            EXPECT_EQ(reply.size(), 2 + digits + length + 1);
        } else {
            ASSERT_NE(reply.substr(0, 1), "#") << model;
            learn = reply;
        }
        ASSERT_EQ(learn.back(), '\n') << model;  // written back unchanged, it completes
        // Resetting and selecting SA first means that every restored value checked below must come
        // from the learn string.
        sim.Send("*RST;:INST:SEL SA");
        EXPECT_NE(sim.instrument.settings().continuous, false);
        sim.session.Write(learn, false);  // what a client's state restore writes
        const AnalyzerSettings s = sim.instrument.settings();
        EXPECT_EQ(s.calibrationAuto, CalibrationAuto::Off) << model;
        EXPECT_FALSE(s.displayEnabled) << model;
        EXPECT_FALSE(s.continuous) << model;
        EXPECT_EQ(s.title, "it's \"x\"") << model;
        EXPECT_EQ(s.mode, "WCDMA") << model;
        if (!tlm) {
            EXPECT_EQ(s.referenceSource, RefSource::External);
            EXPECT_EQ(s.externalReference, 5e6);
            EXPECT_TRUE(s.referenceOutput);
            EXPECT_FALSE(s.hardcopyDeviceColor);
        }
        EXPECT_EQ(sim.Errors(), std::vector<int>{}) << model;
    }
}

TEST(FamilyBehaviour, SaveAndRecallStateRegisters) {
    EngineHarness sim("MQ650A");
    // The register number 007 is read as 7, so the recall of 7 restores the disabled display.
    sim.Send("DISP:ENAB 0;*SAV 007");
    sim.Send("*RST");
    EXPECT_TRUE(sim.instrument.settings().displayEnabled);
    sim.Send("*RCL 7");
    EXPECT_FALSE(sim.instrument.settings().displayEnabled);
    // Recalling the empty register 8 raises -224, and register 100 is out of range and raises
    // -222.
    sim.Send("*RCL 8");
    sim.Send("*SAV 100");
    EXPECT_EQ(sim.Errors(), (std::vector<int>{-224, -222}));
}

TEST(FamilyBehaviour, ClockSettings) {
    EngineHarness sim;
    // 2024 is a leap year, so February 29 is accepted; the same day in 2023, hour 24 and month 13
    // each raise -222.
    EXPECT_EQ(sim.Send("SYST:DATE 2024,2,29;DATE?"), "2024,2,29");
    // Only hours and minutes are compared, since the fractional 58.6 seconds need not read back as
    // written.
    EXPECT_EQ(sim.Send("SYST:TIME 23,59,58.6;:SYST:TIME?").substr(0, 6), "23,59,");
    sim.Send("SYST:DATE 2023,2,29");
    sim.Send("SYST:TIME 24,0,0");
    sim.Send("SYST:DATE 2024,13,1");
    EXPECT_EQ(sim.Errors(), (std::vector<int>{-222, -222, -222}));
}

TEST(FamilyBehaviour, ScreenDumpIsAWindowsBitmap) {
    EngineHarness sim("KV700A");
    sim.Send("DISP:ANN:TITL:DATA \"Title\"");
    sim.session.Write("HCOP:SDUM:DATA? BMP\n", false);
    const std::string reply = sim.session.TakeOutput();
    // The reply is a definite-length block, parsed as in the learn-string test, and must carry
    // nothing after its final "\n".
    ASSERT_GT(reply.size(), 64u);
    ASSERT_EQ(reply[0], '#');
    const std::size_t digits = static_cast<std::size_t>(reply[1] - '0');
    const std::size_t length = std::stoul(reply.substr(2, digits));
    ASSERT_EQ(reply.size(), 2 + digits + length + 1);
    const std::string bmp = reply.substr(2 + digits, length);
    // Reads a little-endian 32-bit field: bytes 80 02 00 00 at offset 18 give 0x280, which is 640.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(bmp[at + i]);
        return v;
    };
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(u32(2), bmp.size());  // file size field
    EXPECT_EQ(u32(18), 640u);
    EXPECT_EQ(u32(22), 480u);
    EXPECT_EQ(static_cast<unsigned char>(bmp[28]), 24);
    // The pixel-data offset at 10 plus the image size at 34 must equal the file size, so no
    // padding or extra data follows the pixels.
    EXPECT_EQ(u32(10) + u32(34), bmp.size());  // pixel data fills the rest
    // Not a blank image: the trace colour appears.
    EXPECT_NE(bmp.find("\x28\xDC\xFA"), std::string::npos);
    // Only the BMP format is accepted; GIF raises -224.
    sim.Send("HCOP:SDUM:DATA? GIF");
    EXPECT_EQ(sim.Errors(), std::vector<int>{-224});
}

// A non-zero configured result is both the reply and the cause of a queued -330; the default
// configuration passes with 0.
TEST(FamilyBehaviour, SelfTestResultIsConfigurable) {
    InstrumentConfig config;
    config.selfTestResult = 3;
    EngineHarness failing(config);
    EXPECT_EQ(failing.Send("*TST?"), "3");
    EXPECT_EQ(failing.Errors(), std::vector<int>{-330});
    EngineHarness passing;
    EXPECT_EQ(passing.Send("*TST?"), "0");
}

}  // namespace
}  // namespace norvanesa::sim

namespace norvanesa::sim {
namespace {

// PowerOn must restore the configured initial mode, clear the enable register, the error left by
// FOO and the saved register 1, and report only the power-on bit, 128, in *ESR?. The date set
// before the power cycle must not persist.
TEST(FamilyBehaviour, PowerOnReturnsToTheInitialState) {
    InstrumentConfig config;
    config.initialMode = "BASIC";
    testing::EngineHarness sim(config);
    sim.Send("*ESR?;:INST:SEL SA;:DISP:ENAB 0;:SYST:DATE 2030,1,1;*SAV 1");
    sim.Send("FOO;*SRE 8");
    sim.instrument.PowerOn();
    EXPECT_EQ(sim.Send("*ESR?;*SRE?;:SYST:ERR:COUN?;:INST:SEL?;:DISP:ENAB?"),
              "128;0;0;\"BASIC\";1");
    EXPECT_NE(sim.Send("SYST:DATE?").substr(0, 4), "2030");
    sim.Send("*RCL 1");
    EXPECT_EQ(sim.Errors(), std::vector<int>{-224});
}

}  // namespace
}  // namespace norvanesa::sim
