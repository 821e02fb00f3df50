/*
 * Holds the driver's message texts in a constant table keyed by id and fills in their %N inserts.
 * MessageText finds a text by a linear search of the table. FormatMessageText copies that text
 * character by character, replacing inserts as it goes. SystemErrorText gives the fixed wording
 * for the three codes FormatMessageText can fail with.
 */
#include "driver/module/message_table.h"

#include <array>
#include <new>

namespace norvanesa::driver {

namespace {

// One row per message. Ids are not contiguous (0x0B and 0x36 have no row), so lookup compares ids
// rather than indexing.
struct MessageRow {
    std::uint32_t id;
    std::string_view text;
};

// Texts as stored, each with its final "\r\n".
constexpr std::array kMessages = {
    MessageRow{0x01, "IDS_S_IVI_SUCCESS\r\n"},
    MessageRow{0x02, "NorvaneSa: Failure - cannot recover.\r\n"},
    MessageRow{0x03,
               "NorvaneSa: Instrument error detected.  Use ErrorQuery() to determine the "
               "error(s).\r\n"},
    MessageRow{0x04, "NorvaneSa: Cannot open file.\r\n"},
    MessageRow{0x05, "NorvaneSa: Error reading file.\r\n"},
    MessageRow{0x06, "NorvaneSa: Error writing file.\r\n"},
    MessageRow{0x07, "NorvaneSa: The pathname is invalid.\r\n"},
    MessageRow{0x08, "NorvaneSa: Invalid value (%1) for method %2, parameter %3.\r\n"},
    MessageRow{0x09, "NorvaneSa: Does not support this class-compliant feature: method %1.\r\n"},
    MessageRow{0x0A, "NorvaneSa: Does not support this class-compliant feature: property %1.\r\n"},
    MessageRow{0x0C,
               "NorvaneSa: Does not support this class-compliant feature: (enumeration) value "
               "%1 passed as the value for parameter %2 in method %3.\r\n"},
    MessageRow{0x0D,
               "NorvaneSa: Does not support this class-compliant feature: (enumeration) value "
               "%1 passed as the value for property %2.\r\n"},
    MessageRow{0x0E, "NorvaneSa: A connection to the instrument has not been established.\r\n"},
    MessageRow{0x0F, "NorvaneSa: Unknown channel name.\r\n"},
    MessageRow{0x10, "NorvaneSa: Too many files are open.\r\n"},
    MessageRow{0x11, "NorvaneSa: A channel name is required.\r\n"},
    MessageRow{0x12, "NorvaneSa: The option string is missing an option name.\r\n"},
    MessageRow{0x13, "NorvaneSa: The option string is missing an option value.\r\n"},
    MessageRow{0x14, "NorvaneSa: The %1 name in the option string is unknown.\r\n"},
    MessageRow{0x15, "NorvaneSa: The %1 value in the option string is unknown.\r\n"},
    MessageRow{0x16, "NorvaneSa: Could not allocate necessary memory.\r\n"},
    MessageRow{0x17, "NorvaneSa: Operation in progress.\r\n"},
    MessageRow{0x18, "NorvaneSa: Null pointer passed for method %1, parameter %2.\r\n"},
    MessageRow{0x19, "NorvaneSa: Unexpected response from instrument.\r\n"},
    MessageRow{0x1A, "NorvaneSa: File not found.\r\n"},
    MessageRow{0x1B, "NorvaneSa: Invalid file format.\r\n"},
    MessageRow{0x1C, "NorvaneSa: The instrument status is not available.\r\n"},
    MessageRow{0x1D, "NorvaneSa: Instrument ID query failed.\r\n"},
    MessageRow{0x1E, "NorvaneSa: Instrument reset failed.\r\n"},
    MessageRow{0x1F, "NorvaneSa: Unknown resource.\r\n"},
    MessageRow{0x20, "NorvaneSa: The driver is already initialized.\r\n"},
    MessageRow{0x21, "NorvaneSa: The simulation state cannot be changed.\r\n"},
    MessageRow{0x22,
               "NorvaneSa: The number of levels in the selector is not valid for the %1 "
               "repeated capability.\r\n"},
    MessageRow{0x23, "NorvaneSa: The range %1 is not valid for the repeated capability %2.\r\n"},
    MessageRow{0x24, "NorvaneSa: Unknown name in selector.\r\n"},
    MessageRow{0x25, "NorvaneSa: The repeated capability selector is badly-formed.\r\n"},
    MessageRow{0x26, "NorvaneSa: Unknown physical repeated capability selectory.\r\n"},
    MessageRow{0x27, "NorvaneSa: ID Query is not supported by this instrument.\r\n"},
    MessageRow{0x28, "NorvaneSa: Reset is not supported by this instrument.\r\n"},
    MessageRow{0x29, "NorvaneSa: Self test is not supported by this instrument.\r\n"},
    MessageRow{0x2A, "NorvaneSa: Error query is not supported by this instrument.\r\n"},
    MessageRow{0x2B, "NorvaneSa: Firmware revision query is not supported by this instrument.\r\n"},
    MessageRow{0x2C,
               "NorvaneSa: The instrument was in an uncalibrated state when the measurement "
               "was taken.\r\n"},
    MessageRow{0x2D, "NorvaneSa: The measurement taken was over the instrument's range.\r\n"},
    MessageRow{0x2E, "NorvaneSa: Put your text here for IDS_E_IVISPECAN_TRIGGER_NOT_SOFTWARE.\r\n"},
    MessageRow{0x2F, "NorvaneSa: The Active Marker is not enabled.\r\n"},
    MessageRow{0x30, "NorvaneSa: The Active Marker is not a delta marker.\r\n"},
    MessageRow{0x31, "NorvaneSa: The maximum waiting time for this operation was exceeded.\r\n"},
    MessageRow{0x32, "NorvaneSa: Method %1 max time exceeded.\r\n"},
    MessageRow{0x33, "IviSpecAn implementation requires the SA application to be installed.\r\n"},
    MessageRow{0x34, "NorvaneSa: Application is not active.\r\n"},
    MessageRow{0x35, "NorvaneSa: Application is not installed.\r\n"},
    MessageRow{0x37, "NorvaneSa: IO error: %1.\r\n"},
    MessageRow{0x38, "NorvaneSa: IO timeout error: %1.\r\n"},
    MessageRow{0x39, "NorvaneSa: Instrument model does not support this feature: %1.\r\n"},
    MessageRow{0x3A,
               "Setting the simulation flag to true is not currently supported for the SA "
               "IVI-COM driver.  \r\n"},
};

// Only ASCII digits count, so an insert number is always one or two characters from '0' to '9'.
bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string_view MessageText(std::uint32_t id) noexcept {
    // Every text in the table is non-empty, so an empty result can only mean the id is absent; an
    // id repeated in the table would find its first row.
    for (const MessageRow& row : kMessages) {
        if (row.id == id)
            return row.text;
    }
    return {};
}

LONG FormatMessageText(std::uint32_t id, std::span<const std::string_view> inserts,
                       std::string* out) noexcept {
    const std::string_view text = MessageText(id);
    if (text.empty())
        return kErrorMessageNotFound;
    try {
        out->clear();
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            // A percent sign as the last character is copied as it stands, as is one followed by
            // anything but a digit or a second percent sign (%x stays %x).
            if (c != '%' || i + 1 == text.size()) {
                out->push_back(c);
                continue;
            }
            // Both characters are consumed, so %%1 gives the literal text %1 rather than insert 1.
            if (text[i + 1] == '%') {
                out->push_back('%');
                ++i;
                continue;
            }
            if (!IsDigit(text[i + 1])) {
                out->push_back(c);
                continue;
            }
            // %N or %NN: the insert number, 1 to 99.
            std::size_t number = static_cast<std::size_t>(text[i + 1] - '0');
            std::size_t end = i + 2;
            // At most two digits are read, so %123 is insert 12 followed by the character 3.
            if (end < text.size() && IsDigit(text[end])) {
                number = number * 10 + static_cast<std::size_t>(text[end] - '0');
                ++end;
            }
            // Message 0x08 with inserts {"5", "Start", "count"} gives "NorvaneSa: Invalid value
            // (5) for method Start, parameter count.\r\n". With only two inserts, %3 fails here
            // with ERROR_INVALID_PARAMETER, and %0 always fails.
            if (number == 0 || number > inserts.size())
                return ERROR_INVALID_PARAMETER;
            out->append(inserts[number - 1]);
            // The loop's ++i then lands on the first character after the insert number.
            i = end - 1;
        }
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        // Only allocation failures are caught; push_back and append are the calls here that can
        // throw.
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// Fixed wording for the codes FormatMessageText returns. The not-found text keeps %1 and %2
// unreplaced, and any other code gives its decimal value, for example "Unknown error 5.".
std::string SystemErrorText(LONG code) {
    switch (code) {
        case kErrorMessageNotFound:
            return "The system cannot find message text for message number 0x%1 in the message "
                   "file for %2.";
        case ERROR_INVALID_PARAMETER:
            return "The parameter is incorrect.";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "Not enough memory resources are available to process this command.";
        default:
            return "Unknown error " + std::to_string(code) + ".";
    }
}

}  // namespace norvanesa::driver
