// The norvanesa-sim program: options, the port line, serving, and a clean stop on signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/oncrpc/portmap_client.h"
#include "simulator/simulator_options.h"
#include "tests/simulator/hislip_test_client.h"
#include "tests/simulator/raw_client.h"
#include "tests/simulator/vxi11_test_client.h"

// environ is the test's own environment; posix_spawn passes it on so the child sees the same
// variables.
extern char** environ;

namespace norvanesa::sim {
namespace {

// A spawned simulator and the read end of a pipe on its standard output; pid stays -1 when the
// pipe or the spawn failed.
struct Child {
    pid_t pid = -1;
    int out = -1;  // the child's standard output
};

// Runs the program at NV_SIM_PROGRAM with args after it, its stdout on a pipe and its stderr sent
// to /dev/null. A failed pipe returns a Child with both fields -1; a failed spawn still sets out,
// and reading it gives end of stream at once.
Child Spawn(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's write end becomes the child's stdout, and the child's copy of the read end is
    // closed so only the test reads it.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    std::string program = NV_SIM_PROGRAM;
    argv.push_back(program.data());
    // posix_spawn wants char*, so program and a copy of the const args supply writable buffers
    // that outlive the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    child.out = pipeFds[0];
    return child;
}

// Reads one byte at a time so nothing past the line feed is consumed, leaving later lines in the
// pipe for the next call; returns the partial, possibly empty, text at end of stream or error.
std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Shell-style status: the exit code, or 128 plus the signal number when a signal killed the
    // child, so a child that dies on SIGTERM (15) gives 143 and fails the checks for 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each signal gets a fresh child started with port 0, so the program picks a free port and prints
// it first; the test then does one round trip, sends the signal and expects exit status 0.
TEST(Program, ServesOnAnEphemeralPortAndStopsCleanlyOnSignals) {
    for (int signal : {SIGTERM, SIGINT}) {
        Child child = Spawn({"--port", "0", "--model", "DZ100A", "--serial", "X1", "-v"});
        ASSERT_GT(child.pid, 0);
        const std::string line = ReadLine(child.out);
        // rfind(prefix, 0) == 0 is a starts-with test; the 19 on the next line is the length of
        // "NORVANESA_SIM_PORT=".
        ASSERT_EQ(line.rfind("NORVANESA_SIM_PORT=", 0), 0u) << line;
        const int port = std::stoi(line.substr(19));
        ASSERT_GT(port, 0);
        {
            // The client has its own scope, so its socket is closed before the test waits on the
            // child.
            testing::RawClient client(static_cast<std::uint16_t>(port));
            EXPECT_EQ(client.Query("*IDN?"), "Norvane Technologies,DZ100A,X1,A.04.00");
            ::kill(child.pid, signal);
            // Waits up to the client's default 5000 ms for the program to close the connection
            // after the signal.
            EXPECT_TRUE(client.PeerClosed());
        }
        EXPECT_EQ(Wait(child.pid), 0);
        ::close(child.out);
    }
}

// The value of a "NAME=<port>" line of the program's standard output.
int PortLine(int fd, const std::string& name) {
    const std::string line = ReadLine(fd);
    EXPECT_EQ(line.rfind(name + "=", 0), 0u) << line;
    // -1 when the prefix is missing, after the EXPECT above has already marked the failure;
    // name.size() + 1 skips the name and its '='.
    return line.rfind(name + "=", 0) == 0 ? std::stoi(line.substr(name.size() + 1)) : -1;
}

// With all three ports at 0 the program prints the main, VXI-11 core and portmapper ports in that
// order. The portmapper, asked for the core program version 1 over TCP, must report the same core
// port.
TEST(Program, ServesVxi11DevicesFoundThroughItsPortmapper) {
    Child child = Spawn({"--port", "0", "--serial", "P1", "--vxi11-port", "0", "--vxi11-devices",
                         "2", "--portmapper", "0"});
    ASSERT_GT(child.pid, 0);
    ASSERT_GT(PortLine(child.out, "NORVANESA_SIM_PORT"), 0);
    const int core = PortLine(child.out, "NORVANESA_SIM_VXI11_PORT");
    const int portmapper = PortLine(child.out, "NORVANESA_SIM_PORTMAPPER_PORT");
    ASSERT_GT(portmapper, 0);
    std::uint16_t found = 0;
    namespace pm = oncrpc::portmap;
    // The lookup is given a deadline five seconds from now, and found receives the registered
    // port.
    ASSERT_TRUE(pm::GetPort("127.0.0.1", static_cast<std::uint16_t>(portmapper),
                            oncrpc::vxi11::kCoreProgram, 1, pm::kProtocolTcp,
                            {oncrpc::Clock::now() + std::chrono::seconds(5), -1}, found)
                    .ok());
    EXPECT_EQ(found, core);
    {
        testing::Vxi11TestClient client(found);
        EXPECT_EQ(client.Query(client.Link("inst0"), "*IDN?"),
                  "Norvane Technologies,MQ610A,P1,A.04.00\n");
        // The second device reports the serial with "-1" after it.
        EXPECT_EQ(client.Query(client.Link("inst1"), "*IDN?"),
                  "Norvane Technologies,MQ610A,P1-1,A.04.00\n");
        // --vxi11-devices 2 creates only inst0 and inst1, so a link to inst2 fails with
        // kDeviceNotAccessible.
        EXPECT_EQ(client.CreateLink("inst2").error, oncrpc::vxi11::kDeviceNotAccessible);
        ::kill(child.pid, SIGTERM);
    }
    EXPECT_EQ(Wait(child.pid), 0);
    ::close(child.out);
}

TEST(Program, ServesHislipWhenAsked) {
    Child child = Spawn({"--port", "0", "--hislip-port", "0"});
    ASSERT_GT(child.pid, 0);
    const std::string first = ReadLine(child.out);
    const std::string second = ReadLine(child.out);
    ASSERT_EQ(first.rfind("NORVANESA_SIM_PORT=", 0), 0u) << first;
    ASSERT_EQ(second.rfind("NORVANESA_SIM_HISLIP_PORT=", 0), 0u) << second;
    // 26 is the length of "NORVANESA_SIM_HISLIP_PORT="; the HiSLIP line comes second, after the
    // main port.
    const int port = std::stoi(second.substr(26));
    {
        testing::HislipTestClient client(static_cast<std::uint16_t>(port));
        EXPECT_EQ(client.Query("*IDN?"), "Norvane Technologies,MQ610A,NV10012345,A.04.00\n");
        ::kill(child.pid, SIGTERM);
        // The close after SIGTERM is observed on the HiSLIP synchronous channel.
        EXPECT_TRUE(client.sync().PeerClosed());
    }
    EXPECT_EQ(Wait(child.pid), 0);
    ::close(child.out);
}

TEST(Program, HelpAndBadOptions) {
    Child help = Spawn({"--help"});
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Reads to end of stream, which comes when the help child exits, then checks the text names
    // every option.
    while ((n = ::read(help.out, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(Wait(help.pid), 0);
    ::close(help.out);
    for (const char* option :
         {"--model", "--serial", "--firmware", "--port", "--hislip-port", "--bind", "--mode-reply",
          "--modes", "--fault", "--verbose", "SIGTERM", "--vxi11-port", "--vxi11-abort-port",
          "--vxi11-devices", "--vxi11-max-recv-size", "--portmapper", "--rpcbind",
          "TCPIP::127.0.0.1::INSTR"})
        EXPECT_NE(text.find(option), std::string::npos) << option;

    // Each of these command lines must make the program exit with status 2, among them a port
    // above 65535, a negative port, an unknown option, and --portmapper combined with --rpcbind.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--model", "XX1"},
                                         {"--port", "70000"},
                                         {"--hislip-port", "-1"},
                                         {"--frobnicate"},
                                         {"--fault", "delay"},
                                         {"--modes", "LTE"},
                                         {"--vxi11-devices", "0"},
                                         {"--portmapper", "111", "--rpcbind"}}) {
        Child child = Spawn(bad);
        EXPECT_EQ(Wait(child.pid), 2) << bad[0];
        ::close(child.out);
    }
}

TEST(Options, ParseEveryOption) {
    // Uses both "--opt value" and "--opt=value" forms and the short -m, -p, -b and -v; two --fault
    // options give two entries.
    const auto o = ParseCommandLine({"-m",
                                     "KV700A",
                                     "--serial=S9",
                                     "--firmware",
                                     "F2",
                                     "-p",
                                     "0",
                                     "-b",
                                     "0.0.0.0",
                                     "--mode-reply",
                                     "bare",
                                     "--modes",
                                     "SA,BASIC",
                                     "--initial-mode",
                                     "BASIC",
                                     "--self-test",
                                     "4",
                                     "--max-clients",
                                     "3",
                                     "--fault",
                                     "drop=10",
                                     "--fault",
                                     "silent@*IDN?",
                                     "--hislip-port",
                                     "4880",
                                     "-v"});
    EXPECT_EQ(o.instrument.model, "KV700A");
    EXPECT_EQ(o.hislipPort, 4880);
    // With no --hislip-port the option stays empty, which is not the same as port 0.
    EXPECT_FALSE(ParseCommandLine({}).hislipPort.has_value());
    EXPECT_EQ(o.instrument.serial, "S9");
    EXPECT_EQ(o.instrument.firmware, "F2");
    EXPECT_EQ(o.server.port, 0);
    EXPECT_EQ(o.server.bindAddress, "0.0.0.0");
    // "--mode-reply bare" clears quotedModeReply; an unknown value such as "loud" throws at the
    // end of the test.
    EXPECT_FALSE(o.instrument.quotedModeReply);
    EXPECT_EQ(o.instrument.installedModes, (std::vector<std::string>{"SA", "BASIC"}));
    EXPECT_EQ(o.instrument.initialMode, "BASIC");
    EXPECT_EQ(o.instrument.selfTestResult, 4);
    EXPECT_EQ(o.server.maxClients, 3u);
    EXPECT_EQ(o.instrument.faults.faults.size(), 2u);
    EXPECT_TRUE(o.verbose);
    // VXI-11 is off unless a vxi11 option enables it, as the second parse does.
    EXPECT_FALSE(o.vxi11.enabled);
    const auto v = ParseCommandLine({"--vxi11-port", "4000", "--vxi11-abort-port", "4001",
                                     "--vxi11-devices", "3", "--vxi11-max-recv-size", "1024",
                                     "--portmapper", "111", "-b", "127.0.0.2"});
    EXPECT_TRUE(v.vxi11.enabled);
    EXPECT_EQ(v.vxi11.server.port, 4000);
    EXPECT_EQ(v.vxi11.server.abortPort, 4001);
    EXPECT_EQ(v.vxi11.devices, 3u);
    EXPECT_EQ(v.vxi11.server.maxRecvSize, 1024u);
    EXPECT_EQ(v.vxi11.portmapperPort, 111);
    // The -b address also becomes the VXI-11 server's bind address.
    EXPECT_EQ(v.vxi11.server.bindAddress, "127.0.0.2");
    EXPECT_TRUE(ParseCommandLine({"--rpcbind"}).vxi11.registerWithRpcbind);
    EXPECT_THROW(ParseCommandLine({"--port"}), std::invalid_argument);
    EXPECT_THROW(ParseCommandLine({"--mode-reply", "loud"}), std::invalid_argument);
}

}  // namespace
}  // namespace norvanesa::sim
