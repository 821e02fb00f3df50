// The SCPI STATus subsystem and the error queue commands of SYSTem.
#pragma once

#include "simulator/model_catalog.h"

namespace norvanesa::sim {

class CommandTree;

/// Registers STATus:PRESet, the OPERation and QUEStionable registers with their
/// sub-registers (QUES:TEMP only where the family has a temperature sensor: not TLM), and
/// SYSTem:ERRor[:NEXT]?, :COUNt?, :ALL? and SYSTem:VERSion?.
void RegisterStatusCommands(CommandTree& tree, Family family);

}  // namespace norvanesa::sim
