// norvanesa-sim: the analyzer simulator program.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/oncrpc/portmap_client.h"
#include "platform/oncrpc/vxi11_messages.h"
#include "simulator/hislip_server.h"
#include "simulator/instrument.h"
#include "simulator/portmap_server.h"
#include "simulator/simulator_options.h"
#include "simulator/socket_server.h"
#include "simulator/vxi11_server.h"

using namespace norvanesa::sim;

int main(int argc, char** argv) {
    SimulatorOptions options;
    try {
        // Skips argv[0], so the parser sees only the options.
        std::vector<std::string_view> args(argv + 1, argv + argc);
        options = ParseCommandLine(args);
    } catch (const std::exception& e) {
        std::cerr << "norvanesa-sim: " << e.what() << "\nTry 'norvanesa-sim --help'.\n";
        // Exit status 2 marks a command-line or configuration error, 1 a server that could not
        // start.
        return 2;
    }
    if (options.help) {
        std::cout << HelpText();
        return 0;
    }
    if (options.listModels) {
        for (const auto& info : AllModels())
            std::cout << info.model << ' ' << FamilyName(info.family) << '\n';
        return 0;
    }

    // Signals are taken by sigwait below; every thread started from here on inherits the
    // blocked mask, so SIGINT and SIGTERM reach only the waiting main thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<Instrument> instrument;
    try {
        // Construction validates the model, modes and fault headers and throws on any of them, so
        // a bad configuration is reported before any port is opened.
        instrument = std::make_unique<Instrument>(options.instrument);
    } catch (const std::exception& e) {
        std::cerr << "norvanesa-sim: " << e.what() << '\n';
        return 2;
    }
    // Listing commands needs the constructed instrument because the pattern set depends on the
    // model's family.
    if (options.listCommands) {
        for (const auto& pattern : instrument->CommandPatterns())
            std::cout << pattern << '\n';
        return 0;
    }

    // Further VXI-11 devices: analyzers of the same model with their own serial numbers.
    std::vector<std::unique_ptr<Instrument>> moreDevices;
    std::vector<Instrument*> devices{instrument.get()};
    // Extra devices exist only with VXI-11 enabled. Device i gets the base serial with "-i"
    // appended, so three devices give NV10012345, NV10012345-1 and NV10012345-2 with the default
    // serial. All share one configuration otherwise, faults included.
    for (unsigned i = 1; options.vxi11.enabled && i < options.vxi11.devices; ++i) {
        InstrumentConfig config = options.instrument;
        config.serial += "-" + std::to_string(i);
        moreDevices.push_back(std::make_unique<Instrument>(config));
        devices.push_back(moreDevices.back().get());
    }

    // Server threads log concurrently, so the mutex keeps lines from interleaving. The lambda
    // captures it by reference, which holds because every server is stopped before main returns.
    std::mutex logMutex;
    if (options.verbose) {
        options.server.log = [&logMutex](std::string_view line) {
            std::lock_guard lock(logMutex);
            std::cerr << "norvanesa-sim: " << line << '\n';
        };
        options.vxi11.server.log = options.server.log;
    }
    // The socket and HiSLIP servers both drive the first instrument, so state changed through one
    // interface is seen through the other.
    SocketServer server(*instrument, options.server);
    try {
        server.Start();
    } catch (const std::exception& e) {
        std::cerr << "norvanesa-sim: cannot listen on " << options.server.bindAddress << ':'
                  << options.server.port << ": " << e.what() << '\n';
        return 1;
    }
    std::unique_ptr<HislipServer> hislip;
    if (options.hislipPort) {
        HislipServerOptions hislipOptions;
        hislipOptions.bindAddress = options.server.bindAddress;
        hislipOptions.port = *options.hislipPort;
        hislipOptions.maxClients = options.server.maxClients;
        hislipOptions.log = options.server.log;
        hislip = std::make_unique<HislipServer>(*instrument, hislipOptions);
        try {
            hislip->Start();
        } catch (const std::exception& e) {
            std::cerr << "norvanesa-sim: cannot serve HiSLIP on " << options.server.bindAddress
                      << ':' << *options.hislipPort << ": " << e.what() << '\n';
            // The socket server is already running at this point, so it is stopped before the
            // early exit.
            server.Stop();
            return 1;
        }
    }
    // These KEY=value lines on stdout are flushed before anything blocks, so a parent process
    // reading the pipe learns the ports at once; the human-readable summary goes to stderr.
    std::cout << "NORVANESA_SIM_PORT=" << server.port() << '\n';
    if (hislip)
        std::cout << "NORVANESA_SIM_HISLIP_PORT=" << hislip->port() << '\n';
    std::cout.flush();
    std::cerr << "norvanesa-sim: " << instrument->model().model << " ("
              << FamilyName(instrument->family()) << ") on " << options.server.bindAddress << ':'
              << server.port();
    if (hislip)
        std::cerr << ", HiSLIP on port " << hislip->port();
    std::cerr << '\n';

    namespace pm = norvanesa::oncrpc::portmap;
    std::unique_ptr<Vxi11Server> vxi11;
    std::unique_ptr<PortmapServer> portmapper;
    // The core mapping's port stays 0 unless VXI-11 starts, so with VXI-11 off a portmapper would
    // answer 0 for the core program.
    pm::Mapping coreMapping{norvanesa::oncrpc::vxi11::kCoreProgram,
                            norvanesa::oncrpc::vxi11::kVersion, pm::kProtocolTcp, 0};
    bool registered = false;
    if (options.vxi11.enabled) {
        vxi11 = std::make_unique<Vxi11Server>(devices, options.vxi11.server);
        try {
            vxi11->Start();
        } catch (const std::exception& e) {
            std::cerr << "norvanesa-sim: cannot serve VXI-11 on " << options.server.bindAddress
                      << ':' << options.vxi11.server.port << ": " << e.what() << '\n';
            return 1;
        }
        coreMapping.port = vxi11->port();
        std::cout << "NORVANESA_SIM_VXI11_PORT=" << vxi11->port() << std::endl;
        // Devices are numbered inst0 upward in the order of `devices`, the first instrument being
        // inst0.
        std::cerr << "norvanesa-sim: VXI-11 devices inst0..inst" << devices.size() - 1
                  << " on core port " << vxi11->port() << ", abort port " << vxi11->abort_port()
                  << '\n';
    }
    // A negative portmapper port disables the built-in portmapper.
    if (options.vxi11.portmapperPort >= 0) {
        PortmapServerOptions pmOptions;
        pmOptions.bindAddress = options.server.bindAddress;
        pmOptions.port = static_cast<std::uint16_t>(options.vxi11.portmapperPort);
        pmOptions.log = options.server.log;
        portmapper = std::make_unique<PortmapServer>(pmOptions);
        // The core mapping is added before Start, which then adds the portmapper's own entries
        // once its port is known.
        portmapper->Map(coreMapping);
        try {
            portmapper->Start();
        } catch (const std::exception& e) {
            std::cerr << "norvanesa-sim: cannot answer portmapper queries on "
                      << options.server.bindAddress << ':' << options.vxi11.portmapperPort << ": "
                      << e.what()
                      << (options.vxi11.portmapperPort < 1024
                              ? " (a port below 1024 needs root; a system rpcbind may hold it: "
                                "try --rpcbind)"
                              : "")
                      << '\n';
            return 1;
        }
        std::cout << "NORVANESA_SIM_PORTMAPPER_PORT=" << portmapper->port() << std::endl;
    }
    // The second field is the cancel descriptor, -1 meaning none. One deadline is shared by the
    // Unset and Set below, so both together get two seconds.
    const norvanesa::oncrpc::Wait rpcbindWait{
        norvanesa::oncrpc::Clock::now() + std::chrono::seconds(2), -1};
    if (options.vxi11.registerWithRpcbind) {
        // A stale registration of an earlier run would make SET refuse: clear it first.
        bool ok = false;
        (void)pm::Unset("127.0.0.1", pm::kDefaultPort, coreMapping, rpcbindWait, ok);
        const auto status =
            pm::Set("127.0.0.1", pm::kDefaultPort, coreMapping, rpcbindWait, registered);
        // Both a failed call and a portmapper that answers false end the program.
        if (!status.ok() || !registered) {
            std::cerr << "norvanesa-sim: cannot register with the portmapper on 127.0.0.1:111: "
                      << (status.ok() ? "it refused the mapping" : status.message()) << '\n';
            return 1;
        }
        std::cerr << "norvanesa-sim: registered VXI-11 core port " << coreMapping.port
                  << " with the portmapper on 127.0.0.1:111\n";
    }

    int received = 0;
    // Blocks until SIGINT or SIGTERM; `received` gets the signal number.
    sigwait(&signals, &received);
    std::cerr << "norvanesa-sim: stopping on signal " << received << '\n';
    // Only a registration made by this run is removed, with a fresh two-second deadline.
    if (registered) {
        bool ok = false;
        const norvanesa::oncrpc::Wait wait{
            norvanesa::oncrpc::Clock::now() + std::chrono::seconds(2), -1};
        (void)pm::Unset("127.0.0.1", pm::kDefaultPort, coreMapping, wait, ok);
    }
    // Servers stop in the reverse of their start order, after the rpcbind mapping is gone.
    if (portmapper)
        portmapper->Stop();
    if (vxi11)
        vxi11->Stop();
    if (hislip)
        hislip->Stop();
    server.Stop();
    return 0;
}
