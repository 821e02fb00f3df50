/*
 * Checks the text conversions for DATE and CY values against a table of exact strings, in both
 * directions. Writing goes through the DateText helper, which flattens any failure into a marker
 * string so a mismatch shows in the test output. Reading checks the HRESULT for each row and
 * compares the value only on success. A round-trip sweep then checks that whatever is written
 * reads back within half a second, across the full allowed date range. Currency rows are scaled
 * 64-bit integers that must format and parse back to the identical integer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/com/date_text.h"
#include "platform/com/variant.h"

using norvanesa::com::Bstr;
using norvanesa::com::kFirstDate;
using norvanesa::com::kLastDate;

namespace {

// One second as a fraction of a day: a DATE counts days, and a day has 86400 seconds.
constexpr double kSecond = 1.0 / 86400.0;

// Returns the written text, or "<error>" when the conversion fails, so that a failed call shows up
// in EXPECT_EQ as a readable mismatch instead of an empty string.
std::wstring DateText(DATE d, ULONG flags = 0) {
    Bstr text;
    // Text.Out() hands the conversion an empty BSTR slot that the Bstr wrapper then owns.
    const HRESULT hr = VarBstrFromDate(d, LOCALE_USER_DEFAULT, flags, text.Out());
    return SUCCEEDED(hr) ? text.Str() : L"<error>";
}

TEST(DateText, Writing) {
    struct Row {
        DATE value;
        ULONG flags;
        const wchar_t* text;
    };
    // Traces: -1.25 is day -1, one day before day zero (12/30/1899), at a quarter day, 6 AM. 36585
    // is 36526 + 59, past January's 31 days and 28 February days of 2000, giving 2/29. Day 61 is
    // March 1 of 1900, because 1/1/1900 is day 2 and no February 29 is counted that year.
    // 0.99999999 of a day is 86399.999 seconds, which rounds up to the next midnight. A midnight
    // value prints no time, and day zero prints no date unless VAR_DATEVALUEONLY asks for one.
    const Row rows[] = {
        {0.0, 0, L"12:00:00 AM"},
        {0.5, 0, L"12:00:00 PM"},
        {-0.5, 0, L"12:00:00 PM"},  // still 1899-12-30, fraction read as positive
        {-1.25, 0, L"12/29/1899 6:00:00 AM"},
        {36526.75, 0, L"1/1/2000 6:00:00 PM"},
        {36526.0 + 13 * 3600 * kSecond + 4 * 60 * kSecond + 5 * kSecond, 0, L"1/1/2000 1:04:05 PM"},
        {36585.0, 0, L"2/29/2000"},
        {61.0, 0, L"3/1/1900"},
        {36526.99999999, 0, L"1/2/2000"},  // rounds to the next midnight
        {kFirstDate, 0, L"1/1/0100"},
        {kLastDate + 86399 * kSecond, 0, L"12/31/9999 11:59:59 PM"},
        {36526.75, VAR_DATEVALUEONLY, L"1/1/2000"},
        {36526.75, VAR_TIMEVALUEONLY, L"6:00:00 PM"},
        {0.0, VAR_DATEVALUEONLY, L"12/30/1899"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DateText(row.value, row.flags), row.text) << row.value;
    // One day outside either end of the range, and NaN, are refused with E_INVALIDARG, and the
    // output pointer is left untouched at null.
    for (DATE bad : {kFirstDate - 1.0, kLastDate + 1.0, std::numeric_limits<double>::quiet_NaN()}) {
        BSTR out = nullptr;
        EXPECT_EQ(VarBstrFromDate(bad, 0, 0, &out), E_INVALIDARG) << bad;
        EXPECT_EQ(out, nullptr);
    }
    // A null output pointer is refused before any conversion.
    EXPECT_EQ(VarBstrFromDate(0.0, 0, 0, nullptr), E_INVALIDARG);
}

TEST(DateText, Reading) {
    struct Row {
        const wchar_t* text;
        HRESULT hr;
        DATE value;
    };
    // Two-digit years split at 30: 99 gives 36161 (1999, 365 days before 36526), 29 gives 47119
    // (2029) and 30 gives 10959 (1930). A bare number, a date with mixed separators, dotted dates,
    // hour 24, minute 60 and a second time of day are all refused.
    const Row rows[] = {
        {L"1/1/2000", S_OK, 36526.0},
        {L"1-1-2000", S_OK, 36526.0},
        {L"2000-01-01", S_OK, 36526.0},
        {L"January 1, 2000", S_OK, 36526.0},
        {L"1 jan 2000", S_OK, 36526.0},
        {L"1-Jan-2000", S_OK, 36526.0},
        {L"1/1/2000 6:00 PM", S_OK, 36526.75},
        {L"  1/1/2000   18:00:00  ", S_OK, 36526.75},
        {L"6 pm 1/1/2000", S_OK, 36526.75},
        {L"18:00:00", S_OK, 0.75},
        {L"6 PM", S_OK, 0.75},
        {L"12:30 AM", S_OK, 0.5 / 24.0},
        {L"12/29/1899 6:00:00 AM", S_OK, -1.25},
        {L"1/1/0100", S_OK, kFirstDate},
        {L"1/1/99", S_OK, 36161.0},
        {L"1/1/29", S_OK, 47119.0},
        {L"1/1/30", S_OK, 10959.0},
        {L"2/29/2001", DISP_E_TYPEMISMATCH, 0},
        {L"13/1/2000", DISP_E_TYPEMISMATCH, 0},
        {L"1/1/10000", DISP_E_TYPEMISMATCH, 0},
        {L"1/1", DISP_E_TYPEMISMATCH, 0},
        {L"1/1-2000", DISP_E_TYPEMISMATCH, 0},
        {L"1.1.2000", DISP_E_TYPEMISMATCH, 0},
        {L"24:00", DISP_E_TYPEMISMATCH, 0},
        {L"12:60", DISP_E_TYPEMISMATCH, 0},
        {L"1/1/2000 1:00 2:00", DISP_E_TYPEMISMATCH, 0},
        {L"36526", DISP_E_TYPEMISMATCH, 0},
        {L"1/1/2000 12345678901:00", DISP_E_TYPEMISMATCH, 0},
        {L"", DISP_E_TYPEMISMATCH, 0},
    };
    for (const Row& row : rows) {
        // The sentinel -99 makes it visible if a successful parse leaves the output unwritten.
        DATE d = -99.0;
        EXPECT_EQ(VarDateFromStr(row.text, 0, 0, &d), row.hr) << row.text;
        if (row.hr == S_OK) {
            EXPECT_NEAR(d, row.value, 1e-9) << row.text;
        }
    }
    DATE d = 0;
    // A null input string is a type mismatch rather than E_INVALIDARG, while a null output pointer
    // is E_INVALIDARG.
    EXPECT_EQ(VarDateFromStr(nullptr, 0, 0, &d), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VarDateFromStr(L"1/1/2000", 0, 0, nullptr), E_INVALIDARG);
}

// Whatever is written reads back as the same day and second, over the whole range and
// on both sides of 1899-12-30.
TEST(DateText, WrittenDatesReadBack) {
    // Samples every 997th day from kFirstDate to kLastDate, each combined with several times of
    // day, including 0.999 of a day, which rounds to 23:58:34.
    for (double day = kFirstDate; day <= kLastDate; day += 997.0) {
        for (double fraction : {0.0, 0.25, 0.999, 12345.0 * kSecond}) {
            // Before day zero the time is subtracted, because a negative DATE carries its time of
            // day as a positive fraction of its magnitude: -1 with 6 AM is -1.25, whereas adding
            // 0.25 would give -0.75, which lies on another day.
            const DATE value = day < 0 ? day - fraction : day + fraction;
            const std::wstring text = DateText(value);
            DATE back = 0;
            ASSERT_EQ(VarDateFromStr(text.c_str(), 0, 0, &back), S_OK) << text;
            // Text carries whole seconds only, so the value read back may differ by up to half a
            // second, plus a little for floating-point error.
            ASSERT_NEAR(back, value, 0.5 * kSecond + 1e-9) << text;
        }
    }
}

TEST(CurrencyText, WritingAndReading) {
    struct Row {
        LONGLONG scaled;
        const wchar_t* text;
    };
    // A CY is the value times 10000: 12345000 is 1234.5 with trailing zeros dropped, -1 is
    // -0.0001, and both 64-bit limits must survive the round trip exactly.
    const Row rows[] = {
        {0, L"0"},
        {12345000, L"1234.5"},
        {-1, L"-0.0001"},
        {-123456789, L"-12345.6789"},
        {std::numeric_limits<LONGLONG>::max(), L"922337203685477.5807"},
        {std::numeric_limits<LONGLONG>::min(), L"-922337203685477.5808"},
    };
    for (const Row& row : rows) {
        CY cy;
        cy.int64 = row.scaled;
        Bstr text;
        ASSERT_EQ(VarBstrFromCy(cy, 0, 0, text.Out()), S_OK);
        EXPECT_EQ(text.Str(), row.text);
        CY back{};
        ASSERT_EQ(VarCyFromStr(row.text, 0, 0, &back), S_OK) << row.text;
        EXPECT_EQ(back.int64, row.scaled) << row.text;
    }
    CY cy{};
    EXPECT_EQ(VarCyFromStr(L"1.00015", 0, 0, &cy), S_OK);
    // 1.00015 scales to 10001.5, and the half rounds to the even 10002.
    EXPECT_EQ(cy.int64, 10002) << "half rounds to even";
    EXPECT_EQ(VarCyFromStr(L"$5", 0, 0, &cy), DISP_E_TYPEMISMATCH);
    // 1e15 scales to 1e19, beyond the largest 64-bit value of about 9.22e18, so it overflows
    // rather than wrapping.
    EXPECT_EQ(VarCyFromStr(L"1e15", 0, 0, &cy), DISP_E_OVERFLOW);
    EXPECT_EQ(VarCyFromStr(L"1", 0, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(VarBstrFromCy(cy, 0, 0, nullptr), E_INVALIDARG);
}

}  // namespace
