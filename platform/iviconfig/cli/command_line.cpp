/*
 * Splits the tool's argument vector into a CommandLine: plain words, the json and help flags, the
 * store path, and the other value options kept as ordered name/value pairs. ParseCommandLine
 * checks kValueOptions to decide whether an option takes a value. Last and All then query the
 * pairs it recorded, and ParseBool reads yes/no values taken from them. Every malformed line ends
 * in UsageError.
 */
#include "platform/iviconfig/cli/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace norvanesa::iviconfig::cli {

namespace {

// Options that take a value. The commands decide which of them apply.
constexpr std::array<std::string_view, 22> kValueOptions = {"store",
                                                            "description",
                                                            "name",
                                                            "resource",
                                                            "software-module",
                                                            "hardware-asset",
                                                            "cache",
                                                            "interchange-check",
                                                            "query-instr-status",
                                                            "range-check",
                                                            "record-coercions",
                                                            "simulate",
                                                            "driver-setup",
                                                            "virtual-name",
                                                            "remove-virtual-name",
                                                            "setting",
                                                            "remove-setting",
                                                            "session",
                                                            "prog-id",
                                                            "prefix",
                                                            "module-path",
                                                            "models"};

bool TakesValue(std::string_view name) {
    return std::find(kValueOptions.begin(), kValueOptions.end(), name) != kValueOptions.end();
}

}  // namespace

// Scans every pair and keeps overwriting, so the later of repeated options wins: --simulate true
// --simulate false gives "false".
std::optional<std::string> CommandLine::Last(std::string_view name) const {
    std::optional<std::string> value;
    for (const auto& [key, v] : options) {
        if (key == name)
            value = v;
    }
    return value;
}

// Keeps duplicates and the command-line order, so --virtual-name A=B --virtual-name C=D yields
// both, A=B first.
std::vector<std::string> CommandLine::All(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, v] : options) {
        if (key == name)
            values.push_back(v);
    }
    return values;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument or a lone "-" is shorter than two characters and counts as a word, as
        // does everything after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            line.words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            line.help = true;
            continue;
        }
        // Any other single-dash argument, such as -x, is refused; -h is the only short form.
        if (arg.rfind("--", 0) != 0)
            throw UsageError("unknown option " + arg);
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        // The split is at the first '=', so the value may itself hold '=': --setting=Model=X gives
        // the name setting and the value Model=X.
        if (auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        if (name == "json") {
            if (value)
                throw UsageError("--json takes no value");
            line.json = true;
            continue;
        }
        if (!TakesValue(name))
            throw UsageError("unknown option --" + name);
        // Without '=', the next argument is the value even if it starts with "--", and i moves
        // past it so it is not parsed again.
        if (!value) {
            if (i + 1 >= args.size())
                throw UsageError("--" + name + " needs a value");
            value = args[++i];
        }
        // A repeated --store keeps only its last value.
        if (name == "store")
            line.store = *value;
        else
            line.options.emplace_back(name, *value);
    }
    return line;
}

bool ParseBool(std::string_view option, std::string_view value) {
    std::string lower(value);
    // Passing each byte as unsigned char keeps tolower defined for bytes above 127; only ASCII
    // letters change case.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "true" || lower == "yes" || lower == "on" || lower == "1")
        return true;
    if (lower == "false" || lower == "no" || lower == "off" || lower == "0")
        return false;
    throw UsageError("--" + std::string(option) + " takes true or false, not \"" +
                     std::string(value) + "\"");
}

}  // namespace norvanesa::iviconfig::cli
