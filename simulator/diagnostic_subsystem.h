// The simulator's own DIAGnostic commands, which stand in for what happens inside a real
// analyzer, so clients can be tested against conditions that need hardware:
//   DIAGnostic:BLOCk? <bytes>                 a definite-length block of that many bytes
//                                             (0 to a configured limit, 64 MiB by
//                                             default; byte i = i mod 256)
//   DIAGnostic:STATus:CONDition "<register>",<value>
//                                             sets a status register's condition, e.g.
//                                             "QUES:TEMP" (filters and summaries apply)
//   DIAGnostic:ERRor <code>[,"<detail>"]      queues an error as if a command had failed
#pragma once

#include "simulator/instrument_subsystem.h"

namespace norvanesa::sim {

class DiagnosticSubsystem : public InstrumentSubsystem {
public:
    explicit DiagnosticSubsystem(std::size_t maxBlock) : maxBlock_(maxBlock) {}

    void Register(CommandTree& tree) override;
    void Reset(StatusSystem&) override {}

private:
    std::size_t maxBlock_;
};

}  // namespace norvanesa::sim
