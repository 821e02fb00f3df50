// ReportError: the result code and the thread's error information of a report.
#include <gtest/gtest.h>

#include "driver/core/current_interface.h"
#include "driver/core/report_error.h"
#include "idl/IviDriverTypeLib.h"
#include "idl/NorvaneSaLib.h"
#include "tests/support/driver_environment.h"
#include "tests/support/error_capture.h"

namespace norvanesa::driver {
namespace {

using test::CaptureError;

// Runs each case inside the shared test::DriverTest environment; nothing is added to it.
class ReportErrorTest : public test::DriverTest {};

TEST_F(ReportErrorTest, ErrorCarriesTextWithCarriageReturnInterfaceAndProgId) {
    // The scope makes IIviDriverOperation the current interface, which ReportError copies into the
    // error's GUID; the inserts fill the method and parameter into the message, which gets the
    // "NorvaneSa: " prefix and a final "\r", and Source is the class's ProgID.
    InterfaceScope scope(IIviDriverOperation::iid);
    const auto error = CaptureError(
        ReportError(CLSID_NorvaneSa, MessageId::NullPointer, {"get_Cache", "pbCache"}));
    EXPECT_EQ(static_cast<std::uint32_t>(error.hr), 0x80047058u);
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.Description(),
              "NorvaneSa: Null pointer passed for method get_Cache, parameter pbCache.\r");
    EXPECT_EQ(error.guid, IIviDriverOperation::iid);
    EXPECT_EQ(error.Source(), "NorvaneSa.NorvaneSa.4");
}

TEST_F(ReportErrorTest, WarningsGiveSuccessCodesWithErrorInformation) {
    // A warning id yields a success HRESULT, yet error information is still set, so its presence
    // alone does not mean a call failed.
    const auto error = CaptureError(ReportError(CLSID_NorvaneSa, MessageId::ResetNotSupported));
    EXPECT_EQ(error.hr, 0x00047066);
    EXPECT_TRUE(SUCCEEDED(error.hr));
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.Description(), "NorvaneSa: Reset is not supported by this instrument.\r");
}

TEST_F(ReportErrorTest, IdWithoutMessageGivesTheInternalErrorWithoutInterface) {
    InterfaceScope scope(IIviDriverUtility::iid);
    // Raw id 0x36, shown as 54 in the text, has no message; the result is DISP_E_EXCEPTION with a
    // fixed internal-error text, its placeholders left unformatted, no "\r", and a null GUID
    // despite the active scope.
    const auto error = CaptureError(ReportMessage(CLSID_NorvaneSa, 0x36, {}));
    EXPECT_EQ(error.hr, DISP_E_EXCEPTION);
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.Description(),
              "Internal Error: Unable to retrieve and format error message from message "
              "table.\nResource ID = 54\nReason = 'The system cannot find message text for "
              "message number 0x%1 in the message file for %2.'");
    EXPECT_EQ(error.guid, GUID_NULL);
}

TEST_F(ReportErrorTest, SuccessMessageHasNoResultCodeOfItsOwn) {
    // The Success id carries no result code, so the HRESULT falls back to DISP_E_EXCEPTION and the
    // description is the bare id name with "\r".
    const auto error = CaptureError(ReportError(CLSID_NorvaneSa, MessageId::Success));
    EXPECT_EQ(error.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(error.Description(), "IDS_S_IVI_SUCCESS\r");
}

TEST(ReportErrorWithoutRegistrationTest, SourceIsEmptyWhenTheClassHasNoProgId) {
    // With only a temporary registry the class has no ProgID, so Source is empty; with no
    // InterfaceScope the GUID is GUID_NULL.
    test::TempRegistry registry;
    const auto error = CaptureError(ReportError(CLSID_NorvaneSa, MessageId::NotInitialized));
    EXPECT_EQ(static_cast<std::uint32_t>(error.hr), 0x8004701Du);
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.Source(), "");
    EXPECT_EQ(error.guid, GUID_NULL);  // outside any call
}

}  // namespace
}  // namespace norvanesa::driver
