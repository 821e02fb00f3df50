// ASCII data of formatted I/O: numbers and lists written and read as IEEE 488.2 text,
// always in the invariant form (a point as the decimal separator, whatever the process
// locale).
#pragma once

#include <string>
#include <string_view>

#include "idl/VisaComLib.h"
#include "platform/com/variant.h"
#include "platform/visa/status.h"

namespace norvanesa::visa {

// Writes `value` as text for `type` (ASCIIType_Any: by the value's own type). Integers in
// decimal; R4 with 7 and R8 with 15 significant digits ("1E+20", "0.5"); booleans as 1/0;
// strings as they are. kErrorUnsupportedFormat for values that are not numbers or text.
Status FormatAsciiValue(const VARIANT& value, IEEEASCIIType type, std::string& out);

// Reads one value of `type` from `token` (surrounding blanks ignored) into `out`.
// ASCIIType_Any gives VT_I4 for an integer that fits, VT_R8 for another number and VT_BSTR
// for text. kErrorInvalidFormat (with the token in the description) for text that is not
// a number of the type, or a number outside the type's range.
Status ParseAsciiValue(std::string_view token, IEEEASCIIType type, VARIANT* out);

// Element type of the arrays ReadList makes for `type` (VT_VARIANT for ASCIIType_Any), or
// VT_EMPTY for a type that is not an IEEEASCIIType.
VARTYPE AsciiArrayType(IEEEASCIIType type);

}  // namespace norvanesa::visa
