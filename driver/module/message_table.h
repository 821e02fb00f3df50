// The driver's message table: one US English text per message id, each ending in a
// carriage return and a line feed, with inserts written %1, %2, %3. Formatting follows the
// system's message formatter: %N takes the Nth insert as it is (inserts are not formatted
// again), %% is one percent sign.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace norvanesa::driver {

// The system error code for an id that has no message in the table.
inline constexpr LONG kErrorMessageNotFound = 317;  // ERROR_MR_MID_NOT_FOUND

// The stored text of message `id` (with its final carriage return and line feed), or an
// empty view when the table has no such message.
std::string_view MessageText(std::uint32_t id) noexcept;

// Formats message `id` with `inserts` into *out. Returns ERROR_SUCCESS;
// kErrorMessageNotFound when the table has no such message; ERROR_INVALID_PARAMETER when
// the text uses an insert that was not supplied; ERROR_NOT_ENOUGH_MEMORY. *out is
// unspecified after a failure.
LONG FormatMessageText(std::uint32_t id, std::span<const std::string_view> inserts,
                       std::string* out) noexcept;

// The system's text for a system error code, without inserts (as the system formatter
// gives it when asked to ignore inserts), for the internal-error report.
std::string SystemErrorText(LONG code);

}  // namespace norvanesa::driver
