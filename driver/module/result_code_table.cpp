/*
 * Maps driver message ids to HRESULT result codes through one constant table, which FindResultCode
 * searches in order and ResultCodeTable hands out whole. The table ends with an all-zero row that
 * stops the search, so callers of the span see that row as the last element. Ids are not
 * contiguous, and two ids may share one code.
 */
#include "driver/module/result_code_table.h"

#include <array>

namespace norvanesa::driver {

namespace {

// Keeps the bit pattern, so 0x80047000 becomes a negative HRESULT that FAILED reports as a
// failure, while 0x00047065 stays a success code.
constexpr HRESULT Code(std::uint32_t value) {
    return static_cast<HRESULT>(value);
}

// Rows must stay in front of the terminating row; a row placed after it is never found by
// FindResultCode.
constexpr std::array kResultCodes = {
    ResultCodeRow{0x02, Code(0x80047000), 0}, ResultCodeRow{0x03, Code(0x80047001), 0},
    ResultCodeRow{0x04, Code(0x80047002), 0}, ResultCodeRow{0x05, Code(0x80047003), 0},
    ResultCodeRow{0x06, Code(0x80047004), 0}, ResultCodeRow{0x07, Code(0x8004700B), 0},
    ResultCodeRow{0x08, Code(0x80047010), 0}, ResultCodeRow{0x09, Code(0x80047011), 0},
    ResultCodeRow{0x0A, Code(0x80047012), 0}, ResultCodeRow{0x0C, Code(0x80047013), 0},
    ResultCodeRow{0x0D, Code(0x80047013), 0}, ResultCodeRow{0x0E, Code(0x8004701D), 0},
    ResultCodeRow{0x0F, Code(0x80047020), 0}, ResultCodeRow{0x10, Code(0x80047023), 0},
    ResultCodeRow{0x11, Code(0x80047044), 0}, ResultCodeRow{0x12, Code(0x80047049), 0},
    ResultCodeRow{0x13, Code(0x8004704A), 0}, ResultCodeRow{0x14, Code(0x8004704B), 0},
    ResultCodeRow{0x15, Code(0x8004704C), 0}, ResultCodeRow{0x16, Code(0x80047056), 0},
    ResultCodeRow{0x17, Code(0x80047057), 0}, ResultCodeRow{0x18, Code(0x80047058), 0},
    ResultCodeRow{0x19, Code(0x80047059), 0}, ResultCodeRow{0x1A, Code(0x8004705B), 0},
    ResultCodeRow{0x1B, Code(0x8004705C), 0}, ResultCodeRow{0x1C, Code(0x8004705D), 0},
    ResultCodeRow{0x1D, Code(0x8004705E), 0}, ResultCodeRow{0x1E, Code(0x8004705F), 0},
    ResultCodeRow{0x1F, Code(0x80047060), 0}, ResultCodeRow{0x20, Code(0x80047061), 0},
    ResultCodeRow{0x21, Code(0x80047062), 0}, ResultCodeRow{0x22, Code(0x80047063), 0},
    ResultCodeRow{0x23, Code(0x80047064), 0}, ResultCodeRow{0x24, Code(0x80047065), 0},
    ResultCodeRow{0x25, Code(0x80047066), 0}, ResultCodeRow{0x26, Code(0x80047067), 0},
    ResultCodeRow{0x27, Code(0x00047065), 0}, ResultCodeRow{0x28, Code(0x00047066), 0},
    ResultCodeRow{0x29, Code(0x00047067), 0}, ResultCodeRow{0x2A, Code(0x00047068), 0},
    ResultCodeRow{0x2B, Code(0x00047069), 0}, ResultCodeRow{0x2C, Code(0x00042001), 0},
    ResultCodeRow{0x2D, Code(0x00042002), 0}, ResultCodeRow{0x2E, Code(0x80041001), 0},
    ResultCodeRow{0x2F, Code(0x80042001), 0}, ResultCodeRow{0x30, Code(0x80042002), 0},
    ResultCodeRow{0x31, Code(0x80042003), 0}, ResultCodeRow{0x32, Code(0x80040210), 0},
    ResultCodeRow{0x33, Code(0x80040220), 0}, ResultCodeRow{0x34, Code(0x80040600), 0},
    ResultCodeRow{0x35, Code(0x80040601), 0}, ResultCodeRow{0x37, Code(0x80040603), 0},
    ResultCodeRow{0x38, Code(0x80040604), 0}, ResultCodeRow{0x39, Code(0x80040605), 0},
    ResultCodeRow{0x3A, Code(0x80040230), 0}, ResultCodeRow{0, 0, 0},
};

}  // namespace

// The span covers every row, including the terminator that FindResultCode never returns.
std::span<const ResultCodeRow> ResultCodeTable() noexcept {
    return kResultCodes;
}

// Linear scan: FindResultCode(0x0D) returns the row holding 0x80047013, while 0x0B and 0 both
// return null.
const ResultCodeRow* FindResultCode(std::uint32_t messageId) noexcept {
    for (const ResultCodeRow& row : kResultCodes) {
        // The terminator check comes before the id match, so looking up id 0 can never return the
        // terminating row.
        if (row.messageId == 0)
            break;
        if (row.messageId == messageId)
            return &row;
    }
    return nullptr;
}

}  // namespace norvanesa::driver
