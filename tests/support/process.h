// Running a program of the build as a child process, for tests of command-line tools.
#pragma once

#include <string>
#include <vector>

namespace norvanesa::test {

struct ProcessResult {
    int exitCode = -1;  // the exit status, or -1 when the process did not exit normally
    std::string out;    // what it wrote to standard output
    std::string err;    // what it wrote to standard error
};

// Runs argv[0] with the arguments argv[1..] (no shell involved, so arguments are passed
// exactly), with the test's environment, and waits for it to end.
ProcessResult RunProcess(const std::vector<std::string>& argv);

}  // namespace norvanesa::test
