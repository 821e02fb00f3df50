// The result-code table: the result code each message id gives. Searched front to back;
// the row with message id 0 ends it. Every row has help context 0.
#pragma once

#include <cstdint>
#include <span>

#include "platform/com/hresult.h"

namespace norvanesa::driver {

struct ResultCodeRow {
    std::uint32_t messageId;
    HRESULT resultCode;
    DWORD helpContext;
};

// The table, with its terminating row (message id 0) last.
std::span<const ResultCodeRow> ResultCodeTable() noexcept;

// The row of `messageId`, or null when the table has none (the terminating row never
// matches).
const ResultCodeRow* FindResultCode(std::uint32_t messageId) noexcept;

}  // namespace norvanesa::driver
