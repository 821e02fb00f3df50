// printf-style formatting of wide command text, the same whatever locale the client
// process has chosen ("%.15g" of 10000000.5 is always "10000000.5").
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/com/hresult.h"

namespace norvanesa::driver {

// Formats `format` with `args` into *out, starting with room for 1024 characters and
// doubling it while the text does not fit and the room is below `maxCapacity`. Wide strings
// are written %ls; %s takes narrow UTF-8 text. Returns S_OK; E_INVALIDARG when the text does
// not fit even then or an argument cannot be converted; E_OUTOFMEMORY. `args` is not
// consumed (each attempt works on a copy).
HRESULT FormatWideText(const wchar_t* format, va_list args, std::size_t maxCapacity,
                       std::wstring* out) noexcept;

}  // namespace norvanesa::driver
