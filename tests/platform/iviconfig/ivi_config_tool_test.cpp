// The ivi-config tool, run as a process against a temporary store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/iviconfig/store_document.h"
#include "tests/support/build_paths.h"
#include "tests/support/process.h"
#include "tests/support/temporary_config_store.h"

namespace norvanesa::iviconfig {
namespace {

using ::testing::HasSubstr;

using Result = norvanesa::test::ProcessResult;

// Reads the whole file in binary, so it can be compared byte for byte before and after commands.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class IviConfigToolTest : public ::testing::Test {
protected:
    // Runs the tool with `args` after --store <temporary store>.
    Result Run(const std::vector<std::string>& args) const {
        // The tool path and --store come first; extra arguments follow, so a test can pass a
        // second --store.
        std::vector<std::string> all{norvanesa::test::kIviConfigToolPath, "--store",
                                     temp_.Path().string()};
        all.insert(all.end(), args.begin(), args.end());
        return norvanesa::test::RunProcess(all);
    }

    // Runs a command that must succeed.
    std::string Ok(const std::vector<std::string>& args) {
        Result r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args) << "\n" << r.err;
        return r.out;
    }

    ConfigStore Load() {
        StoreDocument document;
        document.Load(temp_.Path(), false);
        // The store is moved out before the document is destroyed.
        return std::move(document.Store());
    }

    // Order matters: the asset and module must exist before the session names them, and the
    // session before the logical name. "MyTrace=Trace:1-3@2" reads as min 1, max 3, starting
    // physical index 2; "MyMarker=Marker" has no range.
    void SetUpBench() {
        Ok({"add", "hardware-asset", "Bench1", "--resource", "TCPIP0::127.0.0.1::5025::SOCKET"});
        Ok({"add", "software-module", "NorvaneSa", "--prog-id", "NorvaneSa.NorvaneSa.4",
            "--setting", "simulate=PBKSIM::/var/lib/norvanesa/ivi/Drivers/NorvaneSa/NorvaneSa.apr",
            "--setting", "Model=MQ610A"});
        Ok({"add", "driver-session", "SA1", "--software-module", "NorvaneSa", "--hardware-asset",
            "Bench1", "--simulate", "yes", "--cache=off", "--virtual-name", "MyTrace=Trace:1-3@2",
            "--virtual-name", "MyMarker=Marker", "--setting", "Model=MQ630A", "--driver-setup",
            "model=mq630a"});
        Ok({"add", "logical-name", "MySA", "--session", "SA1"});
    }

    norvanesa::test::TemporaryConfigStore temp_;
};

TEST_F(IviConfigToolTest, SetsUpALogicalNameForTheDriver) {
    SetUpBench();
    ConfigStore store = Load();
    auto session = store.GetDriverSession("MySA");
    EXPECT_EQ(session->name, "SA1");
    EXPECT_TRUE(session->simulate);
    EXPECT_FALSE(session->cache);
    // rangeCheck was never given on the command line, so its default value shows.
    EXPECT_TRUE(session->rangeCheck) << "options not given keep their defaults";
    EXPECT_EQ(session->driverSetup, "model=mq630a");
    EXPECT_EQ(session->hardwareAsset.Target()->ioResourceDescriptor,
              "TCPIP0::127.0.0.1::5025::SOCKET");
    ASSERT_EQ(session->virtualNames.size(), 2u);
    const auto& range = *session->virtualNames[0]->ranges.at(0);
    EXPECT_EQ(std::make_tuple(range.min, range.max, range.startingPhysicalIndex),
              std::make_tuple(1, 3, 2));
    EXPECT_TRUE(session->virtualNames[1]->ranges.empty());
    // The module's initial settings were copied into the session, then Model overridden.
    auto settings = session->dataComponents.Find(kInitialSettingsName);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->children.Find("Model")->stringValue, "MQ630A");
    EXPECT_THAT(settings->children.Find("simulate")->stringValue, HasSubstr("PBKSIM::"));
    EXPECT_EQ(store.softwareModules.Get("NorvaneSa")
                  ->dataComponents.Find(kInitialSettingsName)
                  ->children.Find("Model")
                  ->stringValue,
              "MQ610A");

    EXPECT_EQ(Ok({"resolve", "MySA"}),
              "MySA -> driver session SA1, hardware asset Bench1 "
              "(TCPIP0::127.0.0.1::5025::SOCKET), simulated\n");
    // --json before the command switches the output to one JSON object per line.
    EXPECT_EQ(Ok({"--json", "resolve", "MySA"}),
              R"({"name":"MySA","logicalName":true,"session":"SA1","hardwareAsset":"Bench1",)"
              R"("ioResourceDescriptor":"TCPIP0::127.0.0.1::5025::SOCKET","simulate":true})"
              "\n");
    std::string shown = Ok({"show", "SA1"});
    EXPECT_THAT(shown, HasSubstr("MyTrace -> Trace  [1-3@2]"));
    EXPECT_THAT(shown, HasSubstr("Model = \"MQ630A\""));
    EXPECT_THAT(Ok({"show", "logical-name", "MySA", "--json"}), HasSubstr(R"("session":"SA1")"));
    std::string listed = Ok({"list"});
    EXPECT_THAT(listed, HasSubstr("Logical names (1)\n  MySA"));
    EXPECT_EQ(Ok({"list", "session"}), "SA1\n");
    EXPECT_THAT(Ok({"list", "--json"}), HasSubstr(R"("logicalNames":[{"name":"MySA")"));
}

TEST_F(IviConfigToolTest, ChangesRenamesAndRemoves) {
    SetUpBench();
    // Changing a session replaces the range of MyTrace with 0-1@5, removes MyMarker and drops the
    // Model setting.
    Ok({"change", "session", "SA1", "--simulate", "false", "--remove-virtual-name", "MyMarker",
        "--virtual-name", "MyTrace=Trace:0-1@5", "--remove-setting", "Model"});
    // --name renames the asset, and the session's reference follows it.
    Ok({"change", "asset", "Bench1", "--name", "Bench2", "--resource", "GPIB0::7::INSTR"});
    ConfigStore store = Load();
    auto session = store.driverSessions.Get("SA1");
    EXPECT_FALSE(session->simulate);
    ASSERT_EQ(session->virtualNames.size(), 1u);
    EXPECT_EQ(session->virtualNames[0]->ranges.at(0)->startingPhysicalIndex, 5);
    EXPECT_EQ(session->dataComponents.Find(kInitialSettingsName)->children.Find("Model"), nullptr);
    EXPECT_EQ(session->hardwareAsset.Name(), "Bench2") << "the session follows the rename";
    EXPECT_EQ(session->hardwareAsset.Target()->ioResourceDescriptor, "GPIB0::7::INSTR");

    // Removed from the top of the reference chain down, so each step finds nothing still using the
    // entry.
    Ok({"remove", "logical-name", "MySA"});
    Ok({"remove", "driver-session", "SA1"});
    Ok({"remove", "hardware-asset", "Bench2"});
    EXPECT_EQ(Load().hardwareAssets.Count(), 0u);
}

TEST_F(IviConfigToolTest, EveryErrorHasAStatusAndAMessage) {
    SetUpBench();
    // Exit code 2 marks command-line mistakes found before the store is touched; 1 marks refusals
    // that come from the store's contents.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"list", "--bogus"}, 2, "unknown option --bogus"},
        {{"add", "widget", "W"}, 2, "unknown kind of entry \"widget\""},
        {{"add", "asset", "X", "--simulate", "true"},
         2,
         "--simulate does not apply to \"add hardware-asset\""},
        {{"add", "session", "S", "--cache", "sometimes"}, 2, "--cache takes true or false"},
        {{"add", "session", "S", "--virtual-name", "V=T:3-1"}, 2, "MAX is below MIN"},
        {{"add", "session", "S", "--virtual-name", "V=T:a-b"}, 2, "\"a\" is not an index"},
        {{"add", "session", "S", "--setting", "novalue"}, 2, "write NAME=VALUE"},
        {{"add", "session", "S", "--hardware-asset", "Nope"},
         1,
         "There is no hardware asset named \"Nope\""},
        {{"add", "session", "S", "--software-module", "Nope"},
         1,
         "no software module named \"Nope\""},
        {{"add", "logical-name", "L"}, 2, "needs --session"},
        {{"add", "asset", "Bench1"}, 1, "already has a hardware asset named \"Bench1\""},
        {{"change", "asset", "Bench1", "--name", "Bench1x", "--bogus=1"}, 2, "unknown option"},
        {{"remove", "asset", "Bench1"}, 1, "used by driver session \"SA1\""},
        {{"show", "Nothing"}, 1, "has no entry named \"Nothing\""},
        {{"resolve", "Nothing"}, 1, "no logical name or driver session named \"Nothing\""},
        {{"--json", "--json=1", "list"}, 2, "--json takes no value"},
        {{"add", "session"}, 2, "usage: ivi-config add KIND NAME"},
    };
    // Snapshot taken before any failing command, so the final comparison shows none of them wrote
    // to the file.
    const std::string before = Slurp(temp_.Path());
    for (const auto& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << ::testing::PrintToString(c.args) << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
        // Every error message starts with the tool's name.
        EXPECT_THAT(r.err, ::testing::StartsWith("ivi-config: "));
    }
    EXPECT_EQ(Slurp(temp_.Path()), before) << "failed commands change nothing";
}

TEST_F(IviConfigToolTest, SessionWithoutAnAddressIsAddedWithAWarning) {
    // A session without a hardware asset is still added, exiting 0 with a warning on standard
    // error.
    Result r = Run({"add", "session", "Sim", "--simulate", "true"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.err, HasSubstr("warning: The driver session \"Sim\" has no hardware asset"));
    EXPECT_NE(Load().driverSessions.Find("Sim"), nullptr);
}

TEST_F(IviConfigToolTest, BrokenOrMissingStoreFilesAreReported) {
    std::filesystem::path missing = temp_.Folder() / "missing.xml";
    // The second --store overrides the one Run adds, so the tool is pointed at a missing file and
    // exits 1.
    Result r = Run({"--store", missing.string(), "list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr(missing.string() + " does not exist"));

    std::ofstream(temp_.Path()) << "<IviConfigStore formatVersion=\"1\">\n<LogicalNames>\n";
    r = Run({"add", "asset", "X"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr(temp_.Path().string() + ":3:"));

    // A file whose bytes do not follow its declared encoding: one clear line, nothing from
    // the XML library.
    std::ofstream(temp_.Path()) << "<?xml version=\"1.0\" encoding=\"SHIFT_JIS\"?>\n"
                                   "<IviConfigStore formatVersion=\"1\"><Name>\x81\xFF</Name>"
                                   "</IviConfigStore>";
    r = Run({"list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err,
                ::testing::MatchesRegex("ivi-config: [^\n]*IviConfigurationStore.xml:2: [^\n]*\n"));

    std::ofstream(temp_.Path()) << R"(<IviConfigStore formatVersion="1"><LogicalNames>
<IviLogicalName><Name>L</Name><Session>Gone</Session></IviLogicalName>
</LogicalNames></IviConfigStore>)";
    // check treats a dangling logical name as an error and prints its location on standard output.
    r = Run({"check"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, HasSubstr(":2: The logical name \"L\" refers to driver session \"Gone\""));
    r = Run({"list"});
    // list on the same file succeeds with only a warning.
    EXPECT_EQ(r.exitCode, 0) << "a dangling reference is a warning for other commands";
    EXPECT_THAT(r.err, HasSubstr("warning:"));
}

TEST_F(IviConfigToolTest, ProcessesAddingAtOnceLoseNothing) {
    // A first asset exists before the concurrent adds, so the count below is 1 plus the 8 added.
    Ok({"add", "asset", "Bench1"});
    constexpr int kProcesses = 8;
    std::vector<Result> results(kProcesses);
    std::vector<std::thread> starters;
    for (int i = 0; i < kProcesses; ++i) {
        // Each thread writes only its own slot of results, so the threads share no written data.
        starters.emplace_back([&, i] {
            results[i] = Run({"add", "asset", "A" + std::to_string(i), "--resource",
                              "GPIB0::" + std::to_string(i) + "::INSTR"});
        });
    }
    for (auto& starter : starters)
        starter.join();
    for (const Result& r : results)
        EXPECT_EQ(r.exitCode, 0) << r.err;
    ConfigStore store = Load();
    // Nine assets prove that no concurrent process's save overwrote another's addition.
    EXPECT_EQ(store.hardwareAssets.Count(), 1u + kProcesses);
    EXPECT_EQ(store.hardwareAssets.Get("A5")->ioResourceDescriptor, "GPIB0::5::INSTR");
}

}  // namespace
}  // namespace norvanesa::iviconfig
