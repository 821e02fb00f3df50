// ivi-config: lists and edits the IVI configuration store (hardware assets, driver
// sessions, logical names, software modules) from the command line.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/iviconfig/cli/command_line.h"
#include "platform/iviconfig/cli/store_commands.h"
#include "platform/iviconfig/store_error.h"
#include "platform/iviconfig/store_location.h"

namespace {

// Printed by --help, followed by the master store's location. Keep it in step with the option sets
// that store_commands accepts for each kind.
constexpr const char* kUsage = R"(usage: ivi-config [--store FILE] [--json] COMMAND ...

Commands:
  list [KIND]                     every entry, or the names of one kind
  show [KIND] NAME                one entry in full
  resolve NAME                    the driver session a logical name or session name leads to
  check                           report references to entries that are missing (exit 1 if any)
  add KIND NAME [OPTIONS]         add an entry
  change KIND NAME [OPTIONS]      change an entry (--name NEW renames it)
  remove KIND NAME                remove an entry

Kinds: hardware-asset (asset), driver-session (session), logical-name (logical),
       software-module (module)

Options of hardware-asset:  --resource DESCRIPTOR  --description TEXT
Options of driver-session:  --software-module NAME  --hardware-asset NAME
  --cache B  --interchange-check B  --query-instr-status B  --range-check B
  --record-coercions B  --simulate B   (B: true/false, yes/no, on/off, 1/0)
  --driver-setup TEXT  --description TEXT
  --virtual-name NAME=MAPTO[:MIN-MAX[@START]]...   (repeatable; e.g. MyTrace=Trace:1-3@2)
  --setting NAME=VALUE        initial setting, e.g. Model=MQ610A (repeatable)
  change only: --remove-virtual-name NAME  --remove-setting NAME
Options of logical-name:    --session NAME  --description TEXT
Options of software-module: --prog-id ID  --prefix P  --module-path PATH  --models LIST
  --setting NAME=VALUE  --description TEXT;  change only: --remove-setting NAME

--store FILE picks the store file (default: the master store, $NORVANESA_IVI_CONFIG_STORE
or the registry's MasterLocation). --json prints results as JSON.
Exit status: 0 done, 1 the store refused or check found problems, 2 usage error.
)";

}  // namespace

int main(int argc, char** argv) {
    using namespace norvanesa::iviconfig;
    // argv[0], the program name, is left out. The parser sees only the options and the command
    // words.
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        cli::CommandLine line = cli::ParseCommandLine(args);
        // Help wins over any command on the line: the usage text is printed and nothing is loaded
        // or changed.
        if (line.help) {
            std::cout << kUsage << "\nMaster store: " << MasterLocation() << '\n';
            return 0;
        }
        // RunCommand's own return value becomes the exit status: 0 on success, or 1 from check
        // when it finds problems.
        return cli::RunCommand(line, std::cout, std::cerr);
    } catch (const cli::UsageError& error) {
        std::cerr << "ivi-config: " << error.what() << "\nRun \"ivi-config --help\" for usage.\n";
        return 2;
    } catch (const StoreError& error) {
        std::cerr << "ivi-config: " << error.what() << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "ivi-config: " << error.what() << '\n';
        return 1;
    }
}
