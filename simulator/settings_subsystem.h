// The analyzer's instrument-level settings and their commands: calibration, display,
// hard copy, reference oscillator, clock, continuous sweep and measurement mode.
//
// Which commands exist depends on the family; the table in settings_subsystem.cpp is the
// one place that says so.
#pragma once

#include "simulator/instrument_subsystem.h"

namespace norvanesa::sim {

class Instrument;
class CommandContext;

class SettingsSubsystem : public InstrumentSubsystem {
public:
    explicit SettingsSubsystem(Instrument& instrument) : instrument_(instrument) {}

    void Register(CommandTree& tree) override;
    void Reset(StatusSystem& status) override;
    void AppendLearn(std::string& out) const override;

    // Handlers, referenced from the command table.
    void SetCalibrationAuto(CommandContext& ctx);
    void GetCalibrationAuto(CommandContext& ctx);
    void Calibrate(CommandContext& ctx);
    void CalibrateQuery(CommandContext& ctx);
    void SetTimeCorrection(CommandContext& ctx);
    void GetTimeCorrection(CommandContext& ctx);
    void SetDisplayEnabled(CommandContext& ctx);
    void GetDisplayEnabled(CommandContext& ctx);
    void SetTitle(CommandContext& ctx);
    void GetTitle(CommandContext& ctx);
    void Print(CommandContext& ctx);
    void SetDeviceType(CommandContext& ctx);
    void GetDeviceType(CommandContext& ctx);
    void SetDeviceColor(CommandContext& ctx);
    void GetDeviceColor(CommandContext& ctx);
    void SetImageColor(CommandContext& ctx);
    void GetImageColor(CommandContext& ctx);
    void GetScreenDump(CommandContext& ctx);
    void SetExternalReference(CommandContext& ctx);
    void GetExternalReference(CommandContext& ctx);
    void SetReferenceOutput(CommandContext& ctx);
    void GetReferenceOutput(CommandContext& ctx);
    void SetReferenceSource(CommandContext& ctx);
    void GetReferenceSource(CommandContext& ctx);
    void SetDate(CommandContext& ctx);
    void GetDate(CommandContext& ctx);
    void SetTime(CommandContext& ctx);
    void GetTime(CommandContext& ctx);
    void SetContinuous(CommandContext& ctx);
    void GetContinuous(CommandContext& ctx);
    void SelectMode(CommandContext& ctx);
    void GetMode(CommandContext& ctx);
    void GetModeCatalogue(CommandContext& ctx);

private:
    std::string ModeReply(const std::string& code) const;

    Instrument& instrument_;
};

}  // namespace norvanesa::sim
