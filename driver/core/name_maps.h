// The repeated-capability name maps of a driver session: virtual names (as the client uses
// them) to the instrument's physical names and back, loaded from the configuration store.
#pragma once

#include "driver/core/session_state.h"

namespace norvanesa::driver {

// The most names one virtual range may expand to; a larger range fails the load.
inline constexpr long long kMaxNamesPerRange = 65536;

// Refills virtualToPhysical and physicalToVirtual from the session's virtual names. A name
// mapped to a physical name with a range Min..Max starting at physical index S gives, for
// every k in Min..Max, name+k -> mapTo+(k-Min+S); then name -> mapTo. All lower case; the
// first entry for a key stays. A failed read skips the rest of that name or range and the
// load goes on; the result is that of the last read made. A range of more than
// kMaxNamesPerRange names stops the load with E_INVALIDARG (described).
HRESULT LoadNameMaps(SessionState& session, IIviDriverSession* driverSession) noexcept;

}  // namespace norvanesa::driver
