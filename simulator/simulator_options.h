// Command-line options of the norvanesa-sim program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/instrument_config.h"
#include "simulator/socket_server.h"
#include "simulator/vxi11_server.h"

namespace norvanesa::sim {

/// The VXI-11 server of the program and how clients find it.
struct Vxi11ProgramOptions {
    bool enabled = false;              ///< any VXI-11 or portmapper option turns it on
    Vxi11ServerOptions server;         ///< `log` is left empty, as for the socket server
    unsigned devices = 1;              ///< inst0 .. inst<devices-1>
    int portmapperPort = -1;           ///< our own portmapper on this port; -1: none
    bool registerWithRpcbind = false;  ///< SET the core port in a portmapper on 127.0.0.1:111
};

struct SimulatorOptions {
    InstrumentConfig instrument;
    SocketServerOptions server;  ///< `log` is left empty; the program sets it for --verbose
    /// --hislip-port: serve HiSLIP too, on this port (0: ephemeral); same bind address and
    /// client limit as the socket server.
    std::optional<std::uint16_t> hislipPort;
    Vxi11ProgramOptions vxi11;
    bool verbose = false;
    bool help = false;
    bool listModels = false;
    bool listCommands = false;
};

/// Parses the arguments after the program name. Throws std::invalid_argument with a message
/// for the user on an unknown option, a missing or malformed value.
SimulatorOptions ParseCommandLine(const std::vector<std::string_view>& args);

/// The --help text.
std::string HelpText();

}  // namespace norvanesa::sim
