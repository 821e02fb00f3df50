// Short text forms of the runtime's values for logs and traces: a VARTYPE, a SAFEARRAY's
// shape, a VARIANT, and a block of bytes. (GUIDs: GuidToString in guid.h.) All text is
// UTF-8 and independent of the process locale.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/variant.h"

namespace norvanesa::com {

// The name of a type code with its flags: "VT_BSTR", "VT_ARRAY|VT_UI1",
// "VT_BYREF|VT_VARIANT". A base type without a name is written as its number ("VT_99").
std::string VarTypeName(VARTYPE vt);

// "SafeArray" followed by the element count of each dimension, leftmost first:
// "SafeArray[3][4]". "[NULL]" for a null array.
std::string SafeArrayShape(const SAFEARRAY* psa);

// A variant on one line: its type name, then its value where it has one:
// `VT_I4 42`, `VT_R8 0.5`, `VT_BSTR "text"` (escaped, long text cut after 64 characters),
// `VT_BOOL true`, `VT_DATE 1/2/2000 3:04:05 PM`, `VT_CY 1.5`, `VT_ERROR 0x80020005`,
// `VT_UNKNOWN 0x55d0c4a0` (the pointer), `VT_ARRAY|VT_R8 SafeArray[10]`,
// `VT_BYREF|VT_I4 0x7ffd1234` (the reference, not read), `VT_EMPTY`. "[NULL]" for null.
std::string DescribeVariant(const VARIANT* v);

// A byte block as its size and a bounded prefix in hex and printable ASCII:
// `5 bytes: 48 65 6C 6C 6F |Hello|`; when the block is longer than maxShown bytes only
// that many are shown, followed by "...". `0 bytes` for an empty block.
std::string SummarizeBytes(const void* data, std::size_t size, std::size_t maxShown = 16);

}  // namespace norvanesa::com
