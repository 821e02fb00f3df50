/*
 * Converts between the text form of one injected fault and a Fault value, and finds the drop
 * budget in a plan. Parse splits off an optional "@HEADER" suffix first, then an optional
 * "=VALUE". It chooses the kind by name, checks the value against that kind's range and rejects
 * combinations the kind forbids. Describe writes the same text form back, so its output is text
 * that Parse accepts again.
 */
#include "simulator/fault_plan.h"

#include <charconv>
#include <stdexcept>

namespace norvanesa::sim {

namespace {

// Accepts only a decimal integer that fills the whole text and lies in [min, max]. For a delay,
// "250" passes, "250ms" fails on the leftover characters and "-1" fails the minimum. Empty text
// also throws, so a kind that needs a value rejects a bare name such as "delay".
std::int64_t ParseNumber(std::string_view text, std::string_view what, std::int64_t min,
                         std::int64_t max) {
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || value < min ||
        value > max)
        throw std::invalid_argument("fault: bad " + std::string(what) + " '" + std::string(text) +
                                    "'");
    return value;
}

}  // namespace

// Scans in plan order and returns the first Drop fault's count, so any later Drop is ignored. The
// cast cannot wrap because Parse keeps drop counts in 0..INT64_MAX.
std::optional<std::uint64_t> FaultPlan::DropAfter() const {
    for (const auto& fault : faults) {
        if (fault.kind == Kind::Drop)
            return static_cast<std::uint64_t>(fault.value);
    }
    return std::nullopt;
}

FaultPlan::Fault FaultPlan::Parse(std::string_view text) {
    Fault fault;
    std::string_view item = text;
    // The header is split off before '=' is looked for, so "error=-113@SYST:ERR?" yields item
    // "error=-113" and header "SYST:ERR?". Only the first '@' splits, so any later '@' stays in
    // the header.
    if (const auto at = item.find('@'); at != std::string_view::npos) {
        fault.header = std::string(item.substr(at + 1));
        item = item.substr(0, at);
        if (fault.header.empty())
            throw std::invalid_argument("fault: empty header after '@' in '" + std::string(text) +
                                        "'");
    }
    std::string_view name = item;
    std::string_view value;
    bool hasValue = false;
    if (const auto eq = item.find('='); eq != std::string_view::npos) {
        name = item.substr(0, eq);
        value = item.substr(eq + 1);
        hasValue = true;
    }
    // Any '=' counts as a value, even with nothing after it, so "silent=" is rejected.
    auto noValue = [&] {
        if (hasValue)
            throw std::invalid_argument("fault: '" + std::string(name) + "' takes no value");
    };
    if (name == "delay") {
        fault.kind = Kind::Delay;
        // The upper bound of 3,600,000 ms is one hour.
        fault.value = ParseNumber(value, "delay", 0, 3'600'000);
    } else if (name == "drop") {
        fault.kind = Kind::Drop;
        fault.value = ParseNumber(value, "byte count", 0, INT64_MAX);
        // Drop counts bytes of the whole connection, so a header has no meaning for it.
        if (!fault.header.empty())
            throw std::invalid_argument("fault: 'drop' takes no header");
    } else if (name == "silent") {
        noValue();
        fault.kind = Kind::Silent;
    } else if (name == "garbage") {
        noValue();
        fault.kind = Kind::Garbage;
    } else if (name == "lying-block") {
        // The value is optional here; hasValue records whether it was given, so Describe can omit
        // it and the default length applies.
        fault.kind = Kind::LyingBlock;
        if (hasValue) {
            fault.value = ParseNumber(value, "block length", 0, 999'999'999);
            fault.hasValue = true;
        }
    } else if (name == "error") {
        fault.kind = Kind::Error;
        // The code must be in -999..32767 and non-zero, and a header is required.
        fault.value = ParseNumber(value, "error code", -999, 32767);
        if (fault.value == 0)
            throw std::invalid_argument("fault: error code 0 is no error");
        if (fault.header.empty())
            throw std::invalid_argument("fault: 'error' needs @HEADER");
    } else {
        throw std::invalid_argument("fault: unknown kind '" + std::string(name) + "'");
    }
    return fault;
}

std::string FaultPlan::Describe(const Fault& fault) {
    std::string out;
    switch (fault.kind) {
        case Kind::Delay:
            out = "delay=" + std::to_string(fault.value);
            break;
        case Kind::Drop:
            out = "drop=" + std::to_string(fault.value);
            break;
        case Kind::Silent:
            out = "silent";
            break;
        case Kind::Garbage:
            out = "garbage";
            break;
        case Kind::LyingBlock:
            out = "lying-block";
            if (fault.hasValue)
                out += "=" + std::to_string(fault.value);
            break;
        case Kind::Error:
            out = "error=" + std::to_string(fault.value);
            break;
    }
    // The header goes last, in the same order Parse strips it.
    if (!fault.header.empty())
        out += "@" + fault.header;
    return out;
}

}  // namespace norvanesa::sim
