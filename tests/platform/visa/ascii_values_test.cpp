/*
 * Checks ParseAsciiValue, which turns one reply token into a VARIANT of the requested or inferred
 * type with per-type range checks, and FormatAsciiValue, which writes a VARIANT back as text
 * independent of locale. Refused tokens must report kErrorInvalidFormat and name the token.
 */
#include <gtest/gtest.h>

#include "platform/visa/ascii_values.h"

namespace norvanesa::visa {
namespace {

// `value` is compared only for numeric types; a VT_BSTR result is checked only for its type.
struct ParseRow {
    const char* token;
    IEEEASCIIType type;
    VARTYPE vt;    // VT_EMPTY: the token is refused
    double value;  // numbers
};

// With ASCIIType_Any, integers that fit become I4, a fraction or an integer past the I4 range
// (3000000000) becomes R8, and a non-number such as "ON" becomes a string; surrounding spaces and
// a newline are accepted, while a comma as the decimal mark is refused.
const ParseRow kParse[] = {
    {"+1.500000000E+00", ASCIIType_R8, VT_R8, 1.5},
    {" -2\n", ASCIIType_I4, VT_I4, -2},
    {"9.91E37", ASCIIType_R8, VT_R8, 9.91e37},
    {"1E39", ASCIIType_R4, VT_EMPTY, 0},
    {"255", ASCIIType_UI1, VT_UI1, 255},
    {"256", ASCIIType_UI1, VT_EMPTY, 0},
    {"-1", ASCIIType_UI1, VT_EMPTY, 0},
    {"-32768", ASCIIType_I2, VT_I2, -32768},
    {"32768", ASCIIType_I2, VT_EMPTY, 0},
    {"2147483648", ASCIIType_I4, VT_EMPTY, 0},
    {"12", ASCIIType_Any, VT_I4, 12},
    {"1.5", ASCIIType_Any, VT_R8, 1.5},
    {"3000000000", ASCIIType_Any, VT_R8, 3e9},
    {"ON", ASCIIType_Any, VT_BSTR, 0},
    {"abc", ASCIIType_R8, VT_EMPTY, 0},
    {"1,5", ASCIIType_R8, VT_EMPTY, 0},
    {"", ASCIIType_I4, VT_EMPTY, 0},
};

// Widens every numeric variant to double so one comparison covers all rows; any other type reads
// as 0.
double NumberOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_R8:
            return v.dblVal;
        case VT_R4:
            return v.fltVal;
        case VT_I4:
            return v.lVal;
        case VT_I2:
            return v.iVal;
        case VT_UI1:
            return v.bVal;
        default:
            return 0;
    }
}

TEST(AsciiValues, ParsesRepliesByType) {
    for (const ParseRow& row : kParse) {
        com::Variant value;
        Status status = ParseAsciiValue(row.token, row.type, &value);
        if (row.vt == VT_EMPTY) {
            EXPECT_EQ(status.code(), kErrorInvalidFormat) << row.token;
            EXPECT_NE(status.description().find(row.token), std::string::npos) << row.token;
            continue;
        }
        ASSERT_TRUE(status.ok()) << row.token << ": " << status.description();
        EXPECT_EQ(value.vt, row.vt) << row.token;
        if (row.vt != VT_BSTR) {
            EXPECT_EQ(NumberOf(value), row.value) << row.token;
        }
    }
}

TEST(AsciiValues, FormatsNumbersWithoutLocale) {
    struct Row {
        VARTYPE vt;
        double value;
        IEEEASCIIType type;
        const char* text;
    };
    // 2.6 requested as I4 prints "3", so it is rounded rather than truncated; float 0.1 prints as
    // "0.1", not with the extra digits it gains when widened to double; a true bool prints "1".
    const Row rows[] = {
        {VT_R8, 10000000.5, ASCIIType_R8, "10000000.5"},
        {VT_R8, 1e20, ASCIIType_Any, "1E+20"},
        {VT_R4, 0.1, ASCIIType_Any, "0.1"},
        {VT_I4, -5, ASCIIType_Any, "-5"},
        {VT_R8, 2.6, ASCIIType_I4, "3"},
        {VT_BOOL, -1, ASCIIType_Any, "1"},
    };
    for (const Row& row : rows) {
        com::Variant value;
        value.vt = row.vt;
        if (row.vt == VT_R8) {
            value.dblVal = row.value;
        } else if (row.vt == VT_R4) {
            value.fltVal = static_cast<float>(row.value);
        } else if (row.vt == VT_I4) {
            value.lVal = static_cast<LONG>(row.value);
        } else {
            // Only the VT_BOOL row reaches this branch, and its `value` is not used.
            value.boolVal = VARIANT_TRUE;
        }
        std::string text;
        ASSERT_TRUE(FormatAsciiValue(value, row.type, text).ok()) << row.text;
        EXPECT_EQ(text, row.text);
    }
    com::Variant empty;
    std::string text;
    // The same empty variant gives a different code when the type is 99, so the requested type is
    // checked before the variant's kind.
    EXPECT_EQ(FormatAsciiValue(empty, ASCIIType_Any, text).code(), kErrorUnsupportedFormat);
    EXPECT_EQ(FormatAsciiValue(empty, static_cast<IEEEASCIIType>(99), text).code(),
              kErrorInvalidParameter);
}

}  // namespace
}  // namespace norvanesa::visa
