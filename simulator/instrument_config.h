// How a simulated analyzer is set up: which model it is, how it identifies itself, which
// modes it has and which faults it injects.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "simulator/fault_plan.h"

namespace norvanesa::sim {

struct InstrumentConfig {
    std::string model = "MQ610A";  ///< one of the 21 models, exact spelling
    std::string serial = "NV10012345";
    std::string firmware = "A.04.00";
    /// "INST:SEL?" and "INST:CAT?" answer mode codes in double quotes ("SA") when true,
    /// bare (SA) when false.
    bool quotedModeReply = true;
    /// Installed mode codes, a subset of the family's catalogue; empty: the whole catalogue.
    std::vector<std::string> installedModes;
    /// Mode at power-on; empty: SA when installed, else the first installed mode.
    std::string initialMode;
    /// What "*TST?" answers (0 = passed).
    int selfTestResult = 0;
    std::size_t errorQueueCapacity = 32;
    /// Largest block "DIAG:BLOC?" produces.
    std::size_t maxDiagnosticBlock = 64u << 20;
    FaultPlan faults;
};

}  // namespace norvanesa::sim
