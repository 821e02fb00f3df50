/*
 * Turns the program's argument list into a SimulatorOptions and builds the --help text.
 * ParseCommandLine walks the arguments once, taking a long option's value either from the next
 * argument or after '='. It checks numbers through ParseInteger and lists through SplitList, and
 * throws std::invalid_argument with a message for the user at the first problem. A later
 * occurrence of an option overwrites an earlier one, except --fault, which accumulates. After the
 * loop it rejects the two conflicting portmapper arrangements and copies the socket server's bind
 * address and client limit into the VXI-11 server options.
 */
#include "simulator/simulator_options.h"

#include <charconv>
#include <stdexcept>

#include "simulator/model_catalog.h"

namespace norvanesa::sim {

namespace {

// Accepts only text that is wholly a decimal integer within [min, max], both ends inclusive. Empty
// text, a leading '+' or space, trailing characters, overflow and out-of-range values all throw.
// For example, "--port" with "70000" gives "--port: expected a number from 0 to 65535, got
// '70000'".
std::int64_t ParseInteger(std::string_view option, std::string_view text, std::int64_t min,
                          std::int64_t max) {
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The ptr test rejects partial parses: from_chars reads "50x" as 50 and stops at 'x'. On
    // overflow ec is result_out_of_range, so that case throws as well.
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || value < min ||
        value > max)
        throw std::invalid_argument(std::string(option) + ": expected a number from " +
                                    std::to_string(min) + " to " + std::to_string(max) + ", got '" +
                                    std::string(text) + "'");
    return value;
}

// Splits at commas and drops empty items, so "SA,,BASIC," gives {"SA", "BASIC"}, while "," or ""
// gives an empty vector. Items are not trimmed, so " SA" keeps its space.
std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto item = text.substr(0, comma);
        if (!item.empty())
            out.emplace_back(item);
        // Without this break, remove_prefix(npos + 1) would wrap around to remove_prefix(0), and
        // the loop would never end.
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace

SimulatorOptions ParseCommandLine(const std::vector<std::string_view>& args) {
    SimulatorOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view value;
        bool inlineValue = false;
        // Only arguments starting with "--" are split at '='. "-p=5025" stays whole and ends as an
        // unknown option. A flag such as "--help=x" is split, but its value is ignored because
        // flags never call next().
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        // Returns the inline value if there is one; otherwise it consumes the following argument
        // by advancing i, so the loop's ++i moves past it. An option needing a value that comes
        // last throws "value missing". An inline empty value, as in "--serial=", is returned as an
        // empty string without error.
        auto next = [&]() -> std::string_view {
            if (inlineValue)
                return value;
            if (i + 1 >= args.size())
                throw std::invalid_argument(std::string(arg) + ": value missing");
            return args[++i];
        };
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "-m" || arg == "--model") {
            const auto model = next();
            // Only the model is checked against the catalogue here. --modes and --initial-mode are
            // stored as given, without any such check in this function.
            if (!FindModel(model))
                throw std::invalid_argument("--model: unknown model '" + std::string(model) +
                                            "' (see --list-models)");
            options.instrument.model = std::string(model);
        } else if (arg == "--serial") {
            options.instrument.serial = std::string(next());
        } else if (arg == "--firmware") {
            options.instrument.firmware = std::string(next());
        } else if (arg == "-p" || arg == "--port") {
            // Port 0 passes the range check and is stored unchanged. The 0..65535 range makes the
            // narrowing cast to uint16_t exact.
            options.server.port = static_cast<std::uint16_t>(ParseInteger(arg, next(), 0, 65535));
        } else if (arg == "--hislip-port") {
            options.hislipPort = static_cast<std::uint16_t>(ParseInteger(arg, next(), 0, 65535));
        } else if (arg == "-b" || arg == "--bind") {
            options.server.bindAddress = std::string(next());
        } else if (arg == "--mode-reply") {
            const auto form = next();
            if (form == "quoted")
                options.instrument.quotedModeReply = true;
            else if (form == "bare")
                options.instrument.quotedModeReply = false;
            else
                throw std::invalid_argument("--mode-reply: expected 'quoted' or 'bare'");
        } else if (arg == "--modes") {
            // Replaces any list given by an earlier --modes rather than appending to it. A value
            // made only of commas ends up empty and is rejected.
            options.instrument.installedModes = SplitList(next());
            if (options.instrument.installedModes.empty())
                throw std::invalid_argument("--modes: at least one mode code is needed");
        } else if (arg == "--initial-mode") {
            options.instrument.initialMode = std::string(next());
        } else if (arg == "--self-test") {
            // The accepted range is exactly that of a 16-bit signed integer.
            options.instrument.selfTestResult =
                static_cast<int>(ParseInteger(arg, next(), -32768, 32767));
        } else if (arg == "--max-clients") {
            options.server.maxClients =
                static_cast<std::size_t>(ParseInteger(arg, next(), 1, 1024));
        } else if (arg == "--vxi11-port") {
            // Every VXI-11 and portmapper option also sets enabled, so any one of them turns the
            // VXI-11 server on. Settings not given keep their defaults.
            options.vxi11.enabled = true;
            options.vxi11.server.port =
                static_cast<std::uint16_t>(ParseInteger(arg, next(), 0, 65535));
        } else if (arg == "--vxi11-abort-port") {
            options.vxi11.enabled = true;
            options.vxi11.server.abortPort =
                static_cast<std::uint16_t>(ParseInteger(arg, next(), 0, 65535));
        } else if (arg == "--vxi11-devices") {
            options.vxi11.enabled = true;
            options.vxi11.devices = static_cast<unsigned>(ParseInteger(arg, next(), 1, 16));
        } else if (arg == "--vxi11-max-recv-size") {
            options.vxi11.enabled = true;
            options.vxi11.server.maxRecvSize =
                static_cast<std::uint32_t>(ParseInteger(arg, next(), 64, 64 << 20));
        } else if (arg == "--portmapper") {
            options.vxi11.enabled = true;
            options.vxi11.portmapperPort = static_cast<int>(ParseInteger(arg, next(), 0, 65535));
        } else if (arg == "--rpcbind") {
            options.vxi11.enabled = true;
            options.vxi11.registerWithRpcbind = true;
        } else if (arg == "--fault") {
            // --fault is the only option that appends instead of overwriting; each occurrence adds
            // one parsed plan.
            options.instrument.faults.faults.push_back(FaultPlan::Parse(next()));
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--list-models") {
            options.listModels = true;
        } else if (arg == "--list-commands") {
            options.listCommands = true;
        } else {
            // Reports args[i] rather than arg, so the message shows the option as the user typed
            // it, including any "=value".
            throw std::invalid_argument("unknown option '" + std::string(args[i]) + "'");
        }
    }
    // portmapperPort stays -1 unless --portmapper was given, so ">= 0" means it was. Because the
    // check runs after the loop, the order of the two options does not matter.
    if (options.vxi11.portmapperPort >= 0 && options.vxi11.registerWithRpcbind)
        throw std::invalid_argument(
            "--portmapper and --rpcbind exclude each other: the simulator either answers "
            "portmapper queries itself or registers with the one already running");
    // Copied after the loop, so -b and --max-clients reach the VXI-11 server whatever their
    // position on the command line. VXI-11 has no separate options for these two settings.
    options.vxi11.server.bindAddress = options.server.bindAddress;
    options.vxi11.server.maxClients = options.server.maxClients;
    return options;
}

std::string HelpText() {
    std::string models;
    // Joins the catalogue's model names with single spaces for the --model line of the help text.
    for (const auto& info : AllModels()) {
        if (!models.empty())
            models += ' ';
        models += info.model;
    }
    return R"(Usage: norvanesa-sim [OPTION]...
A SCPI signal analyzer served on a raw TCP socket (line-feed terminated messages) and, on
request, over HiSLIP and VXI-11, for tests, benchmarks and work without hardware. Several
clients may connect at once; they share one instrument. Stops cleanly on SIGINT or SIGTERM.

On start it prints to standard output, one line each, for scripts:
  NORVANESA_SIM_PORT=<port>                  always
  NORVANESA_SIM_HISLIP_PORT=<port>           only with --hislip-port
  NORVANESA_SIM_VXI11_PORT=<port>            with VXI-11: the core channel
  NORVANESA_SIM_PORTMAPPER_PORT=<port>       with --portmapper

Instrument:
  -m, --model MODEL       analyzer model (default MQ610A); its family decides the commands:
                          )" +
           models + R"(
      --serial TEXT       serial number answered by *IDN? (default NV10012345)
      --firmware TEXT     firmware revision answered by *IDN? (default A.04.00)
      --modes LIST        installed measurement modes, comma-separated mode codes from the
                          family's catalogue (default: the whole catalogue; DZN has SA only):
                          BASIC,CDMA,CDMA2K,EDGEGSM,NADC,NFIGURE,PNOISE,CDMA1XEV,WCDMA,SA
      --initial-mode CODE mode at power-on (default SA, else the first installed mode)
      --mode-reply FORM   INST:SEL? and INST:CAT? answer "quoted" ("SA", the default) or
                          "bare" (SA) mode codes
      --self-test N       result *TST? answers (default 0 = passed; else -330 is queued)

Server:
  -p, --port N            TCP port (default 5025); 0 picks a free port and prints it
      --hislip-port N     also serve HiSLIP (IVI-6.1, version 1.1, Synchronized mode) on
                          port N, sub-address hislip0; 4880 is the standard HiSLIP port,
                          0 picks a free one. VISA: TCPIP::127.0.0.1::hislip0,N::INSTR.
                          Over HiSLIP the instrument has END, device clear, the status
                          byte by serial poll, service requests, remote/local control
                          and locks.
  -b, --bind ADDRESS      IPv4 address to listen on (default 127.0.0.1, loopback only)
      --max-clients N     clients served at once, per server (default 32)

VXI-11 (VISA TCPIP::<host>[::instN]::INSTR); any of these options turns it on:
      --vxi11-port N      core channel TCP port (default 0: a free port, printed)
      --vxi11-abort-port N
                          abort channel TCP port (default 0: a free port)
      --vxi11-devices N   serve devices inst0 .. inst<N-1> (default 1, at most 16); inst0
                          is the instrument the raw socket serves, each further one an
                          analyzer of the same model with serial number <serial>-<n>
      --vxi11-max-recv-size N
                          most bytes one device_write may carry (default 1048576)
      --portmapper PORT   answer portmapper (rpcbind version 2) queries for the VXI-11 core
                          port on TCP and UDP port PORT (0: a free port, printed). VISA
                          clients look the core port up on port 111, which needs root or
                          CAP_NET_BIND_SERVICE and must not be taken by a system rpcbind
      --rpcbind           instead, register the core port with the portmapper already
                          running on 127.0.0.1:111 (a system rpcbind); removed on exit
  A VISA client reaches the simulator as TCPIP::127.0.0.1::INSTR (device inst0) once one of
  the two portmapper arrangements answers on port 111; the VISA library of this project can
  also be told another portmapper port (see the README).

Faults (repeat --fault for several):
      --fault delay=MS[@HEADER]        replies (or those to HEADER) leave MS ms late
      --fault drop=BYTES               close each connection after BYTES reply bytes
      --fault silent[@HEADER]          execute the query but never answer it
      --fault garbage[@HEADER]         answer with line-feed-terminated garbage bytes
      --fault lying-block[=LEN][@HEADER]
                                       the reply's block header claims LEN bytes
                                       (default: 1024 more than it carries)
      --fault error=CODE@HEADER        queue error CODE each time HEADER executes
  HEADER is written as a client writes it, short or long form; "SYST:ERR?" names the
  query, "DISP:ENAB" the command. Without HEADER a fault applies to every query.

Other:
  -v, --verbose           log every message received and sent on standard error
      --list-models       print the models with their families and exit
      --list-commands     print the command patterns of the chosen model and exit
  -h, --help              print this help and exit

Besides the analyzer's commands the simulator offers its own diagnostics:
  DIAG:BLOC? <n>                    a definite-length block of n bytes (up to 64 MiB)
  DIAG:STAT:COND "<register>",<v>   set a status condition, e.g. "QUES:TEMP",16
  DIAG:ERR <code>[,"<detail>"]      queue an error
)";
}

}  // namespace norvanesa::sim
