// What a command handler sees while it runs: its arguments, the numeric suffixes of its
// header, the status system, the instrument, and the response being built.
#pragma once

#include <string>
#include <string_view>

#include "simulator/arguments.h"
#include "simulator/command_tree.h"

namespace norvanesa::sim {

class Instrument;
class StatusSystem;

class CommandContext {
public:
    CommandContext(Instrument& instrument, StatusSystem& status, const Arguments& args,
                   const CommandTree::Match& match, std::string& response, bool outputPending)
        : instrument_(instrument),
          status_(status),
          args_(args),
          match_(match),
          response_(response),
          outputPending_(outputPending) {}

    const Arguments& args() const { return args_; }
    /// Value of the i-th numeric suffix node of the pattern (its minimum when not written).
    int suffix(std::size_t i) const { return match_.suffixes[i]; }
    Instrument& instrument() { return instrument_; }
    StatusSystem& status() { return status_; }

    /// Adds one response message unit.
    void Respond(std::string_view unit) { BeginResponse().append(unit); }
    /// Starts a response unit and returns the response buffer to append it to directly
    /// (used for large blocks, which are then copied only once).
    std::string& BeginResponse() {
        if (!response_.empty())
            response_ += ';';
        return response_;
    }
    /// True when a response is waiting to be read: an earlier one in this client's output
    /// queue or an earlier unit of this message. This is the MAV bit of "*STB?".
    bool output_pending() const { return outputPending_ || !response_.empty(); }

private:
    Instrument& instrument_;
    StatusSystem& status_;
    const Arguments& args_;
    const CommandTree::Match& match_;
    std::string& response_;
    bool outputPending_;
};

}  // namespace norvanesa::sim
