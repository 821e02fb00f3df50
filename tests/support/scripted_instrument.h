// Scripted instruments for tests: stand-in instruments inside the I/O library module that
// record every write (with its END flag) and answer reads from a script, so a test can
// check the exact command texts a driver sends and drive its error paths.
//
//   auto dut = norvanesa::test::ScriptedInstrument("dut");        // create (or reuse) "dut"
//   dut->SetAnswer("*IDN?", "Norvane,MQ610A,SN1,A.01\n");         // answer whenever asked
//   dut->QueueReadTimeout();                                     // the next read times out
//   ... the code under test opens norvanesa::test::ScriptedResource("dut")
//       ("NVSCRIPT::dut::INSTR") through IResourceManager.Open and talks to it ...
//   EXPECT_THAT(dut->Commands(), ElementsAre("*IDN?\n", ":INIT:CONT 0\n"));
//   dut->RaiseServiceRequest(0x40 | 0x20);  // sessions with SRQ events enabled get one
//
// What the instrument does with each operation is described in
// platform/visa/scripted/script_controller.h. ScriptedInstrument loads the module from
// the build (the same file the test registry names, so CoCreateInstance finds the same
// loaded module), keeps it loaded for the rest of the process, and enables the NVSCRIPT
// prefix in it; before that call the prefix is not a valid resource name. Instruments
// are shared by name across the process: use a name per test, or Reset() the instrument.
#pragma once

#include <memory>
#include <string>

#include "platform/visa/scripted/script_controller.h"

namespace norvanesa::test {

// The named scripted instrument in the loaded I/O library module (created when absent).
// Fails the calling test (and returns null) when the module cannot be loaded.
std::shared_ptr<visa::ScriptController> ScriptedInstrument(const std::string& name);

// The resource name that opens the named scripted instrument: "NVSCRIPT::<name>::INSTR".
std::string ScriptedResource(const std::string& name);

// Forgets the named instrument; sessions still open on it keep it until they close.
void RemoveScriptedInstrument(const std::string& name);

}  // namespace norvanesa::test
