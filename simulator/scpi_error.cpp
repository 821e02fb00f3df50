/*
 * Maps SCPI error numbers to their standard texts and to standard event status register bits,
 * using a constant table searched linearly. Numbers missing from the table fall back to the text
 * of their hundreds class. ScpiException carries the number together with that text.
 */
#include "simulator/scpi_error.h"

#include <array>
#include <utility>

namespace norvanesa::sim {

namespace {

// A single row of the number-to-text table.
struct ErrorEntry {
    int code;
    std::string_view text;
};

constexpr std::array kErrors{
    ErrorEntry{0, "No error"},
    ErrorEntry{-100, "Command error"},
    ErrorEntry{-101, "Invalid character"},
    ErrorEntry{-102, "Syntax error"},
    ErrorEntry{-103, "Invalid separator"},
    ErrorEntry{-104, "Data type error"},
    ErrorEntry{-105, "GET not allowed"},
    ErrorEntry{-108, "Parameter not allowed"},
    ErrorEntry{-109, "Missing parameter"},
    ErrorEntry{-110, "Command header error"},
    ErrorEntry{-111, "Header separator error"},
    ErrorEntry{-112, "Program mnemonic too long"},
    ErrorEntry{-113, "Undefined header"},
    ErrorEntry{-114, "Header suffix out of range"},
    ErrorEntry{-115, "Unexpected number of parameters"},
    ErrorEntry{-120, "Numeric data error"},
    ErrorEntry{-121, "Invalid character in number"},
    ErrorEntry{-123, "Exponent too large"},
    ErrorEntry{-124, "Too many digits"},
    ErrorEntry{-128, "Numeric data not allowed"},
    ErrorEntry{-131, "Invalid suffix"},
    ErrorEntry{-138, "Suffix not allowed"},
    ErrorEntry{-141, "Invalid character data"},
    ErrorEntry{-144, "Character data too long"},
    ErrorEntry{-148, "Character data not allowed"},
    ErrorEntry{-151, "Invalid string data"},
    ErrorEntry{-158, "String data not allowed"},
    ErrorEntry{-160, "Block data error"},
    ErrorEntry{-161, "Invalid block data"},
    ErrorEntry{-168, "Block data not allowed"},
    ErrorEntry{-170, "Expression error"},
    ErrorEntry{-178, "Expression data not allowed"},
    ErrorEntry{-200, "Execution error"},
    ErrorEntry{-203, "Command protected"},
    ErrorEntry{-210, "Trigger error"},
    ErrorEntry{-211, "Trigger ignored"},
    ErrorEntry{-213, "Init ignored"},
    ErrorEntry{-220, "Parameter error"},
    ErrorEntry{-221, "Settings conflict"},
    ErrorEntry{-222, "Data out of range"},
    ErrorEntry{-223, "Too much data"},
    ErrorEntry{-224, "Illegal parameter value"},
    ErrorEntry{-230, "Data corrupt or stale"},
    ErrorEntry{-240, "Hardware error"},
    ErrorEntry{-241, "Hardware missing"},
    ErrorEntry{-300, "Device specific error"},
    ErrorEntry{-310, "System error"},
    ErrorEntry{-321, "Out of memory"},
    ErrorEntry{-330, "Self-test failed"},
    ErrorEntry{-340, "Calibration failed"},
    ErrorEntry{-350, "Queue overflow"},
    ErrorEntry{-360, "Communication error"},
    ErrorEntry{-363, "Input buffer overrun"},
    ErrorEntry{-365, "Time out error"},
    ErrorEntry{-400, "Query error"},
    ErrorEntry{-410, "Query INTERRUPTED"},
    ErrorEntry{-420, "Query UNTERMINATED"},
    ErrorEntry{-430, "Query DEADLOCKED"},
    ErrorEntry{-440, "Query UNTERMINATED after indefinite response"},
    ErrorEntry{-500, "Power on"},
    ErrorEntry{-600, "User request"},
    ErrorEntry{-700, "Request control"},
    ErrorEntry{-800, "Operation complete"},
};

}  // namespace

// An exact match wins. Otherwise a number in -1..-899 falls back to the entry for its hundreds,
// and anything else gets "Device specific error".
std::string_view ErrorText(int code) {
    for (const auto& entry : kErrors) {
        if (entry.code == code)
            return entry.text;
    }
    // Positive numbers and those at or below -900 have no class entry, so they are answered before
    // the class lookup.
    if (code > 0 || code <= -900)
        return "Device specific error";
    // An unlisted number takes the text of its class (-1xx, -2xx, ...).
    const int base = (code / 100) * 100;
    for (const auto& entry : kErrors) {
        if (entry.code == base)
            return entry.text;
    }
    return "Device specific error";
}

// Chooses the bit from the hundreds class alone, so every number in a class sets the same bit; for
// example -222 gives class 2 and bit 16.
std::uint8_t EventBitForError(int code) {
    if (code == 0)
        return 0;
    if (code > 0 || code <= -900)
        return 8;
    // For -1..-99 the class is 0, which falls to the default bit 8 like device-specific errors.
    switch (-code / 100) {
        case 1:
            return 32;
        case 2:
            return 16;
        case 3:
            return 8;
        case 4:
            return 4;
        case 5:
            return 128;
        case 6:
            return 64;
        case 7:
            return 2;
        case 8:
            return 1;
        default:
            return 8;
    }
}

// what() holds only the standard text; the detail is stored on its own so the caller can add it
// after ";".
ScpiException::ScpiException(int code, std::string detail)
    : std::runtime_error(std::string(ErrorText(code))), code_(code), detail_(std::move(detail)) {}

}  // namespace norvanesa::sim
