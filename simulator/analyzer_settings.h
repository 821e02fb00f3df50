// The analyzer's settings that the SCPI commands read and write, apart from the status
// system. Plain data; the Instrument guards it.
#pragma once

#include <chrono>
#include <string>

namespace norvanesa::sim {

enum class CalibrationAuto { On, Off, Alert };
enum class TimeCorrection { Auto, On, Off };
enum class RefSource { Internal, External };

struct AnalyzerSettings {
    CalibrationAuto calibrationAuto = CalibrationAuto::On;
    TimeCorrection timeCorrection = TimeCorrection::Auto;
    bool displayEnabled = true;
    std::string title;
    std::string hardcopyDevice = "CUST";
    bool hardcopyDeviceColor = true;
    bool hardcopyImageColor = true;
    double externalReference = 10e6;  ///< hertz
    bool referenceOutput = false;
    RefSource referenceSource = RefSource::Internal;
    bool continuous = true;  ///< continuous sweep (INIT:CONT)
    std::string mode;        ///< current mode code ("SA")

    // Not settings: survive *RST and are not learnt.
    std::chrono::seconds clockOffset{0};  ///< instrument clock minus host clock
    int calibrations = 0;                 ///< full alignments run
    int printouts = 0;                    ///< HCOP executed
};

}  // namespace norvanesa::sim
