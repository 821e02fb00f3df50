// The ivi-config commands: list, show, resolve, check, add, change and remove entries of a
// configuration store file.
#pragma once

#include <ostream>

#include "platform/iviconfig/cli/command_line.h"

namespace norvanesa::iviconfig::cli {

// Runs the command of `line` against the store file it names (or the master store),
// writing results to `out` and warnings to `err`. Returns the exit status: 0 done, 1 when
// `check` found problems. Throws UsageError for a command line that does not fit the
// command, StoreError for everything the store refuses.
int RunCommand(const CommandLine& line, std::ostream& out, std::ostream& err);

}  // namespace norvanesa::iviconfig::cli
