// The identity query: "*IDN?" read once per connection and split into the identity fields
// of the session (manufacturer, model, serial number, firmware revision). While simulating,
// the model comes from the DriverSetup key "model" or the initial setting "Model" instead,
// in the model table's spelling. Shared by Initialize, the identity properties and the
// serial-number property.
#pragma once

#include <string_view>

#include "driver/core/driver_core.h"

namespace norvanesa::driver {

// Runs the identity query unless the session already holds the identity. Returns S_OK, the
// connection's failure, or message 0x37 for a simulated model the table does not know.
HRESULT QueryIdentity(DriverCore& core) noexcept;

// Splits an "*IDN?" reply into the four identity fields of `session`: each field runs up to
// the next comma; an apostrophe ends a field and the split there; fields the reply does not
// supply are empty. Blanks are trimmed from both ends of the model.
void StoreIdentityReply(SessionState& session, std::wstring_view reply);

}  // namespace norvanesa::driver
