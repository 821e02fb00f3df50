// A part of the instrument with its own settings and commands (the analyzer settings, the
// diagnostics, later the spectrum-analysis measurement model). The Instrument asks each
// subsystem to register its commands once, to reset on *RST, and to describe its state for
// *LRN? and *SAV; everything runs under the Instrument's lock.
#pragma once

#include <string>

namespace norvanesa::sim {

class CommandTree;
class StatusSystem;

class InstrumentSubsystem {
public:
    virtual ~InstrumentSubsystem() = default;

    /// Adds the subsystem's commands (only those the model's family has).
    virtual void Register(CommandTree& tree) = 0;
    /// Returns the settings to their *RST values.
    virtual void Reset(StatusSystem& status) = 0;
    /// Appends program message units that restore the current settings, each starting with
    /// ':' and separated by ';' (no terminator). Subsystems without state append nothing.
    virtual void AppendLearn(std::string& out) const { (void)out; }
};

}  // namespace norvanesa::sim
