// Filling the thread's error information in one call, for the runtime's own failures
// (activation, the registrar, module registration) and for modules.
#pragma once

#include <string_view>

#include "platform/com/guid.h"

namespace norvanesa::com {

// Creates an error object with the given description, source and interface identifier,
// makes it the calling thread's error information, and returns hr, so a failing path can
// end in `return SetErrorDescription(hr, L"Registrar", text);`. When the error object
// cannot be created the slot is cleared and hr is still returned.
HRESULT SetErrorDescription(HRESULT hr, std::wstring_view source, std::wstring_view description,
                            REFGUID guid = GUID_NULL);

}  // namespace norvanesa::com
