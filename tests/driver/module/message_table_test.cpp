// The message table and the result-code table, row by row: every message formatted with
// the inserts it uses, and the result code a report of it gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/report_error.h"
#include "driver/module/message_table.h"
#include "driver/module/result_code_table.h"

namespace norvanesa::driver {
namespace {

// One row of the table: the message id, the inserts given to FormatMessageText in order, the code
// ResultCodeOf must give for the id, and the expected text.
struct MessageCase {
    std::uint32_t id;
    // The views point into string literals, so they stay valid for the whole run.
    std::vector<std::string_view> inserts;
    std::uint32_t result;
    const char* text;  // without the final carriage return and line feed
};

// Rows go in ascending id order and skip 0x0B and 0x36. The rows 0x0C and 0x0D map to the same
// code, 0x80047013. The codes for 0x27 to 0x2D have the top bit clear, so SUCCEEDED treats them as
// success codes. Inserts fill the markers in order: row 0x08 puts "0", "Initialize" and
// "bstrResourceDescriptor" into its three places.
const MessageCase kMessages[] = {
    {0x02, {}, 0x80047000, "NorvaneSa: Failure - cannot recover."},
    {0x03,
     {},
     0x80047001,
     "NorvaneSa: Instrument error detected.  Use ErrorQuery() to determine the error(s)."},
    {0x04, {}, 0x80047002, "NorvaneSa: Cannot open file."},
    {0x05, {}, 0x80047003, "NorvaneSa: Error reading file."},
    {0x06, {}, 0x80047004, "NorvaneSa: Error writing file."},
    {0x07, {}, 0x8004700B, "NorvaneSa: The pathname is invalid."},
    {0x08,
     {"0", "Initialize", "bstrResourceDescriptor"},
     0x80047010,
     "NorvaneSa: Invalid value (0) for method Initialize, parameter bstrResourceDescriptor."},
    {0x09,
     {"LockObject"},
     0x80047011,
     "NorvaneSa: Does not support this class-compliant feature: method LockObject."},
    {0x0A,
     {"get_X"},
     0x80047012,
     "NorvaneSa: Does not support this class-compliant feature: property get_X."},
    {0x0C,
     {"3", "Val", "Configure"},
     0x80047013,
     "NorvaneSa: Does not support this class-compliant feature: (enumeration) value 3 passed "
     "as the value for parameter Val in method Configure."},
    {0x0D,
     {"3", "put_Mode"},
     0x80047013,
     "NorvaneSa: Does not support this class-compliant feature: (enumeration) value 3 passed "
     "as the value for property put_Mode."},
    {0x0E, {}, 0x8004701D, "NorvaneSa: A connection to the instrument has not been established."},
    {0x0F, {}, 0x80047020, "NorvaneSa: Unknown channel name."},
    {0x10, {}, 0x80047023, "NorvaneSa: Too many files are open."},
    {0x11, {}, 0x80047044, "NorvaneSa: A channel name is required."},
    {0x12, {}, 0x80047049, "NorvaneSa: The option string is missing an option name."},
    {0x13, {}, 0x8004704A, "NorvaneSa: The option string is missing an option value."},
    {0x14, {"Foo"}, 0x8004704B, "NorvaneSa: The Foo name in the option string is unknown."},
    {0x15, {"yes"}, 0x8004704C, "NorvaneSa: The yes value in the option string is unknown."},
    {0x16, {}, 0x80047056, "NorvaneSa: Could not allocate necessary memory."},
    {0x17, {}, 0x80047057, "NorvaneSa: Operation in progress."},
    {0x18,
     {"get_Initialized", "pbInitialized"},
     0x80047058,
     "NorvaneSa: Null pointer passed for method get_Initialized, parameter pbInitialized."},
    {0x19, {}, 0x80047059, "NorvaneSa: Unexpected response from instrument."},
    {0x1A, {}, 0x8004705B, "NorvaneSa: File not found."},
    {0x1B, {}, 0x8004705C, "NorvaneSa: Invalid file format."},
    {0x1C, {}, 0x8004705D, "NorvaneSa: The instrument status is not available."},
    {0x1D, {}, 0x8004705E, "NorvaneSa: Instrument ID query failed."},
    {0x1E, {}, 0x8004705F, "NorvaneSa: Instrument reset failed."},
    {0x1F, {}, 0x80047060, "NorvaneSa: Unknown resource."},
    {0x20, {}, 0x80047061, "NorvaneSa: The driver is already initialized."},
    {0x21, {}, 0x80047062, "NorvaneSa: The simulation state cannot be changed."},
    {0x22,
     {"Trace"},
     0x80047063,
     "NorvaneSa: The number of levels in the selector is not valid for the Trace repeated "
     "capability."},
    {0x23,
     {"1-9", "Trace"},
     0x80047064,
     "NorvaneSa: The range 1-9 is not valid for the repeated capability Trace."},
    {0x24, {}, 0x80047065, "NorvaneSa: Unknown name in selector."},
    {0x25, {}, 0x80047066, "NorvaneSa: The repeated capability selector is badly-formed."},
    {0x26, {}, 0x80047067, "NorvaneSa: Unknown physical repeated capability selectory."},
    {0x27, {}, 0x00047065, "NorvaneSa: ID Query is not supported by this instrument."},
    {0x28, {}, 0x00047066, "NorvaneSa: Reset is not supported by this instrument."},
    {0x29, {}, 0x00047067, "NorvaneSa: Self test is not supported by this instrument."},
    {0x2A, {}, 0x00047068, "NorvaneSa: Error query is not supported by this instrument."},
    {0x2B,
     {},
     0x00047069,
     "NorvaneSa: Firmware revision query is not supported by this instrument."},
    {0x2C,
     {},
     0x00042001,
     "NorvaneSa: The instrument was in an uncalibrated state when the measurement was taken."},
    {0x2D, {}, 0x00042002, "NorvaneSa: The measurement taken was over the instrument's range."},
    {0x2E,
     {},
     0x80041001,
     "NorvaneSa: Put your text here for IDS_E_IVISPECAN_TRIGGER_NOT_SOFTWARE."},
    {0x2F, {}, 0x80042001, "NorvaneSa: The Active Marker is not enabled."},
    {0x30, {}, 0x80042002, "NorvaneSa: The Active Marker is not a delta marker."},
    {0x31, {}, 0x80042003, "NorvaneSa: The maximum waiting time for this operation was exceeded."},
    {0x32, {"WaitForOPC"}, 0x80040210, "NorvaneSa: Method WaitForOPC max time exceeded."},
    {0x33, {}, 0x80040220, "IviSpecAn implementation requires the SA application to be installed."},
    {0x34, {}, 0x80040600, "NorvaneSa: Application is not active."},
    {0x35, {}, 0x80040601, "NorvaneSa: Application is not installed."},
    {0x37, {"Connection refused"}, 0x80040603, "NorvaneSa: IO error: Connection refused."},
    {0x38, {"Timeout expired"}, 0x80040604, "NorvaneSa: IO timeout error: Timeout expired."},
    {0x39,
     {"get_Enabled"},
     0x80040605,
     "NorvaneSa: Instrument model does not support this feature: get_Enabled."},
    {0x3A,
     {},
     0x80040230,
     "Setting the simulation flag to true is not currently supported for the SA IVI-COM "
     "driver.  "},
};

TEST(MessageTableTest, EveryMessageFormatsToItsTextAndResultCode) {
    for (const MessageCase& c : kMessages) {
        // The trace puts the id into every failure message raised in this iteration.
        SCOPED_TRACE(c.id);
        std::string text;
        // An ASSERT failure ends the whole test, so the rows after a row that fails to format are
        // not checked.
        ASSERT_EQ(FormatMessageText(c.id, c.inserts, &text), ERROR_SUCCESS);
        // Every formatted message ends with a carriage return and a line feed, which the table
        // leaves out of its texts.
        EXPECT_EQ(text, std::string(c.text) + "\r\n");
        // HRESULT is signed, so it is cast before it is compared with the unsigned literals in the
        // table.
        EXPECT_EQ(static_cast<std::uint32_t>(ResultCodeOf(c.id)), c.result);
    }
}

// The ids tested here are 0x00, the gaps 0x0B and 0x36, and 0x3B, which is past the last row.
TEST(MessageTableTest, IdsWithoutMessagesAndTheSuccessTextHaveNoResultCode) {
    // 0x0B and 0x36 are gaps; 0x01 has a text but no code of its own; 0x3B is past the end.
    for (std::uint32_t id : {0x00u, 0x0Bu, 0x36u, 0x3Bu}) {
        std::string text;
        // Each of these ids is expected to give kErrorMessageNotFound rather than an empty text.
        EXPECT_EQ(FormatMessageText(id, {}, &text), kErrorMessageNotFound) << id;
    }
    std::string success;
    // The success message still formats, and its text is the bare name shown below.
    ASSERT_EQ(FormatMessageText(0x01, {}, &success), ERROR_SUCCESS);
    EXPECT_EQ(success, "IDS_S_IVI_SUCCESS\r\n");
    // For an id with no row in the result-code table, FindResultCode gives null while ResultCodeOf
    // gives DISP_E_EXCEPTION.
    EXPECT_EQ(ResultCodeOf(0x01), DISP_E_EXCEPTION);
    EXPECT_EQ(FindResultCode(0x01), nullptr);
}

TEST(MessageTableTest, InsertsAreTakenLiterallyAndMissingInsertsFail) {
    std::string text;
    // An insert that looks like an insert marker is not expanded again.
    const std::vector<std::string_view> percent = {"%2 100%", "x"};
    // Message 0x09 has one insert marker. The second insert "x" is not used, and the extra insert
    // does not make the call fail.
    ASSERT_EQ(FormatMessageText(0x09, percent, &text), ERROR_SUCCESS);
    // The percent signs and "%2" from the insert appear exactly as given.
    EXPECT_EQ(text,
              "NorvaneSa: Does not support this class-compliant feature: method %2 100%.\r\n");
    const std::vector<std::string_view> tooFew = {"0", "Initialize"};
    // Message 0x08 uses three inserts, so passing only two is expected to give
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(FormatMessageText(0x08, tooFew, &text), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace norvanesa::driver
