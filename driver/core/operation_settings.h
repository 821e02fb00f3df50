// The six operation settings of a driver session, with the values Initialize gives them
// before it applies the configuration store and the option string.
#pragma once

namespace norvanesa::driver {

struct OperationSettings {
    bool cache = true;
    bool interchangeCheck = false;
    bool queryInstrumentStatus = false;
    bool rangeCheck = true;
    bool recordCoercions = false;
    bool simulate = false;

    void ResetToDefaults() noexcept { *this = OperationSettings{}; }
};

}  // namespace norvanesa::driver
