// The ivi-config command line: global options, the command, its words and its options.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvanesa::iviconfig::cli {

// A command line that does not follow the usage; the tool prints it with a usage hint and
// exits with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    std::optional<std::string> store;  // --store FILE
    bool json = false;                 // --json
    bool help = false;                 // --help / -h
    // Command and its words: "add", "driver-session", "SA1".
    std::vector<std::string> words;
    // Options in the order given, without the leading "--": ("simulate", "true").
    std::vector<std::pair<std::string, std::string>> options;

    // The last value of an option, or nothing.
    std::optional<std::string> Last(std::string_view name) const;
    // Every value of a repeatable option, in order.
    std::vector<std::string> All(std::string_view name) const;
};

// Parses the arguments after the program name. Options take "--name value" or
// "--name=value"; --json and --help take none; "--" ends the options. Throws UsageError
// for an unknown option or a missing value.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Parses a yes/no value: true/false, yes/no, on/off, 1/0 (any case). Throws UsageError
// naming the option otherwise.
bool ParseBool(std::string_view option, std::string_view value);

}  // namespace norvanesa::iviconfig::cli
