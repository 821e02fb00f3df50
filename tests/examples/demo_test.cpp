// The demo from a user's side: scripts/demo.sh run twice from this build tree into a
// temporary demo machine (both sessions succeed, the simulated one from the installed
// playback file, and the simulator is gone afterwards), and the demo program's failures:
// usage errors, and calls failing in the live or the simulated session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/iviconfig/config_store.h"
#include "tests/support/build_paths.h"
#include "tests/support/driver_environment.h"
#include "tests/support/process.h"
#include "tests/support/simulator_fixture.h"

namespace norvanesa::test {
namespace {

const std::string kDemoProgram = std::string(kBinaryDir) + "/bin/norvanesa-demo";

// A fresh folder under the temporary directory, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/nv-demo-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        EXPECT_FALSE(path_.empty()) << "cannot create " << pattern;
    }
    ~TemporaryFolder() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The lines of `text` that match `pattern` completely, in order, with their groups.
std::vector<std::vector<std::string>> MatchingLines(const std::string& text,
                                                    const std::string& pattern) {
    const std::regex expression(pattern);
    std::vector<std::vector<std::string>> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, expression))
            found.emplace_back(match.begin(), match.end());
    }
    return found;
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string Show(const ProcessResult& result) {
    return "exit " + std::to_string(result.exitCode) + "\n--- stdout\n" + result.out +
           "--- stderr\n" + result.err;
}

TEST(DemoScriptTest, RunsTwiceLiveAndSimulatedAndStopsTheSimulator) {
    TemporaryFolder machine;
    ASSERT_FALSE(machine.Path().empty());
    const std::string playback =
        "PBKSIM::" + machine.Path() + "/ivi/Drivers\\NorvaneSa\\NorvaneSa.apr::GPIB::10::INSTR";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const ProcessResult result =
            RunProcess({"/bin/bash", std::string(kSourceDir) + "/scripts/demo.sh", "--no-build",
                        "--build-dir", kBinaryDir, "--machine", machine.Path()});
        ASSERT_EQ(result.exitCode, 0) << Show(result);
        const std::string& out = result.out;

        const auto started = MatchingLines(out, "== Simulator norvanesa-sim on 127.0.0.1:(\\d+)");
        ASSERT_EQ(started.size(), 1u) << out;
        const int port = std::stoi(started[0][1]);
        EXPECT_FALSE(Accepts(port)) << "the simulator still listens on " << port;

        // The live session went to the simulator, the simulated one to the playback file
        // installed in the demo machine; each read the identity and the error queue and
        // closed.
        const auto resources = MatchingLines(out, "  I/O resource +(.*)");
        ASSERT_EQ(resources.size(), 2u) << out;
        EXPECT_EQ(resources[0][1], "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET");
        EXPECT_EQ(resources[1][1], playback);
        EXPECT_EQ(MatchingLines(out, "  Model +MQ610A").size(), 2u) << out;
        EXPECT_EQ(MatchingLines(out, "  Manufacturer +Norvane Technologies").size(), 2u) << out;
        EXPECT_EQ(MatchingLines(out, "  Supported models +KV700A,TM310B,.*,DZ100A").size(), 2u)
            << out;
        EXPECT_EQ(MatchingLines(out, "  Driver revision +4\\.0").size(), 2u) << out;
        EXPECT_EQ(MatchingLines(out, "  Error query +0, \"No error\"").size(), 2u) << out;
        EXPECT_EQ(MatchingLines(out, "  Closed +yes").size(), 2u) << out;
        // The firmware revision of the simulated session is the recorded reply of the
        // simulator, the same as the live one.
        const auto firmware = MatchingLines(out, "  Firmware revision +(.+)");
        ASSERT_EQ(firmware.size(), 2u) << out;
        EXPECT_EQ(firmware[0][1], firmware[1][1]);
    }
}

TEST(DemoScriptTest, RefusesOptionsItDoesNotKnow) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--bogus"}, {"--build-dir", kBinaryDir}, {"--machine"}}) {
        std::vector<std::string> argv{"/bin/bash", std::string(kSourceDir) + "/scripts/demo.sh"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const ProcessResult result = RunProcess(argv);
        EXPECT_EQ(result.exitCode, 2) << Show(result);
        EXPECT_NE(result.err.find("demo"), std::string::npos) << Show(result);
    }
}

class DemoProgramTest : public DriverTest {};

TEST_F(DemoProgramTest, UsageErrorsExitWithTwo) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--unknown", "GPIB::1::INSTR"}, {"a", "b"}}) {
        std::vector<std::string> argv{kDemoProgram};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const ProcessResult result = RunProcess(argv);
        EXPECT_EQ(result.exitCode, 2) << Show(result);
        EXPECT_NE(result.err.find("usage: norvanesa-demo"), std::string::npos) << Show(result);
    }
}

TEST_F(DemoProgramTest, FailedLiveInitializeIsReportedWithErrorInformation) {
    // Nothing listens on port 1 of the loopback.
    const ProcessResult result = RunProcess({kDemoProgram, "TCPIP::127.0.0.1::1::SOCKET"});
    EXPECT_EQ(result.exitCode, 1) << Show(result);
    EXPECT_NE(result.err.find("Initialize failed: HRESULT 0x80040603"), std::string::npos)
        << Show(result);
    EXPECT_NE(result.err.find("description: NorvaneSa: IO error"), std::string::npos)
        << Show(result);
    EXPECT_NE(result.err.find("source:      NorvaneSa"), std::string::npos) << Show(result);
    // The simulated session does not run after a failure.
    EXPECT_EQ(result.out.find("Simulated"), std::string::npos) << Show(result);
}

TEST_F(DemoProgramTest, FailedSimulatedSessionFailsTheProgramAfterTheLiveOne) {
    SimulatorFixture simulator;
    env_.Store().Edit([](iviconfig::ConfigStore& store) {
        auto settings = store.softwareModules.Get("NorvaneSa")
                            ->dataComponents.Find("Configurable Initial Settings");
        ASSERT_TRUE(settings);
        auto simulate = settings->children.Find("simulate");
        ASSERT_TRUE(simulate);
        simulate->stringValue = "PBKSIM::/nonexistent/NorvaneSa.apr::GPIB::10::INSTR";
    });
    const ProcessResult result = RunProcess({kDemoProgram, simulator.resource()});
    EXPECT_EQ(result.exitCode, 1) << Show(result);
    EXPECT_EQ(MatchingLines(result.out, "  Closed +yes").size(), 1u) << Show(result);
    EXPECT_NE(result.out.find("Simulated instrument"), std::string::npos) << Show(result);
    EXPECT_NE(result.err.find("Initialize failed: HRESULT 0x80040603"), std::string::npos)
        << Show(result);
    EXPECT_NE(result.err.find("Playback entry in configuration store could not be used"),
              std::string::npos)
        << Show(result);

    // --live-only leaves the simulated session out and succeeds.
    const ProcessResult live = RunProcess({kDemoProgram, "--live-only", simulator.resource()});
    EXPECT_EQ(live.exitCode, 0) << Show(live);
    EXPECT_EQ(live.out.find("Simulated"), std::string::npos) << Show(live);
}

}  // namespace
}  // namespace norvanesa::test
