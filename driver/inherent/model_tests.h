// The model tests other parts of the driver ask at each call: is the connected model in a
// family, supported at all, or a given one. Each reads the current model through the
// driver's own IIviDriverIdentity.InstrumentModel (a call with its full frame, which runs the
// identity query when needed) and answers false when that read fails. None reports an
// error.
#pragma once

#include "driver/core/driver_core.h"

namespace norvanesa::driver {

// True when the current model is listed under `familyCode` ("KVR", "TLM", "MRQ", "DZN").
// A null or unknown family code is false.
bool IsModelInFamily(DriverCore& core, const wchar_t* familyCode) noexcept;

// True when the current model is listed under any family.
bool IsSupportedModel(DriverCore& core) noexcept;

// True when the current model equals `modelText` exactly; for a null `modelText`, true when
// the model text is empty.
bool IsModel(DriverCore& core, const wchar_t* modelText) noexcept;

}  // namespace norvanesa::driver
