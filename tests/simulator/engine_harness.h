// In-process access to a simulated instrument for the engine tests: one stream session,
// replies as strings, and the error queue drained as a list of codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "simulator/instrument.h"
#include "simulator/session.h"

namespace norvanesa::sim::testing {

class EngineHarness {
public:
    explicit EngineHarness(InstrumentConfig config = {})
        : instrument(std::move(config)), session(instrument, ResponseDelivery::Stream) {}
    explicit EngineHarness(const std::string& model) : EngineHarness(Config(model)) {}

    /// Sends one message (a line feed is added) and returns the reply without its "\n".
    std::string Send(std::string_view message) {
        session.Write(std::string(message) + "\n", false);
        std::string out = session.TakeOutput();
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    /// Takes every entry of the error queue; returns their codes, oldest first.
    std::vector<int> Errors() {
        std::vector<int> codes;
        for (;;) {
            const std::string entry = instrument.Execute("SYST:ERR?").response;
            const int code = std::stoi(entry);
            if (code == 0)
                return codes;
            codes.push_back(code);
        }
    }

    static InstrumentConfig Config(const std::string& model) {
        InstrumentConfig config;
        config.model = model;
        return config;
    }

    Instrument instrument;
    Session session;
};

}  // namespace norvanesa::sim::testing
