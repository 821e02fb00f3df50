// norvanesa-sim: the analyzer simulator program.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "simulator/hislip_server.h"
#include "simulator/instrument.h"
#include "simulator/simulator_options.h"
#include "simulator/socket_server.h"

using namespace norvanesa::sim;

int main(int argc, char** argv) {
    SimulatorOptions options;
    try {
        std::vector<std::string_view> args(argv + 1, argv + argc);
        options = ParseCommandLine(args);
    } catch (const std::exception& e) {
        std::cerr << "norvanesa-sim: " << e.what() << "\nTry 'norvanesa-sim --help'.\n";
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
        instrument = std::make_unique<Instrument>(options.instrument);
    } catch (const std::exception& e) {
        std::cerr << "norvanesa-sim: " << e.what() << '\n';
        return 2;
    }
    if (options.listCommands) {
        for (const auto& pattern : instrument->CommandPatterns())
            std::cout << pattern << '\n';
        return 0;
    }

    std::mutex logMutex;
    if (options.verbose) {
        options.server.log = [&logMutex](std::string_view line) {
            std::lock_guard lock(logMutex);
            std::cerr << "norvanesa-sim: " << line << '\n';
        };
    }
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
            server.Stop();
            return 1;
        }
    }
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

    int received = 0;
    sigwait(&signals, &received);
    std::cerr << "norvanesa-sim: stopping on signal " << received << '\n';
    if (hislip)
        hislip->Stop();
    server.Stop();
    return 0;
}
