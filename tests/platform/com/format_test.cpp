/*
 * Checks the diagnostic text helpers against exact strings: names of variant types with their flag
 * bits, SAFEARRAY shapes, one-line descriptions of VARIANT values, and hex dumps of byte blocks.
 * Each helper also has a fixed text for a null argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/format.h"
#include "tests/platform/com/variant_values.h"

using namespace norvanesa::com;
using namespace norvanesa::com::testing;

namespace {

// Flag bits print before the base type, VT_ARRAY ahead of VT_BYREF, all joined by '|'. A base type
// with no name prints as its number.
TEST(Format, TypeNames) {
    EXPECT_EQ(VarTypeName(VT_BSTR), "VT_BSTR");
    EXPECT_EQ(VarTypeName(VT_ARRAY | VT_UI1), "VT_ARRAY|VT_UI1");
    EXPECT_EQ(VarTypeName(VT_BYREF | VT_VARIANT), "VT_BYREF|VT_VARIANT");
    EXPECT_EQ(VarTypeName(VT_ARRAY | VT_BYREF | VT_R8), "VT_ARRAY|VT_BYREF|VT_R8");
    EXPECT_EQ(VarTypeName(99), "VT_99");
}

TEST(Format, ArrayShapesLeftmostDimensionFirst) {
    // Each bound is {element count, lower bound}. The shape lists only the counts, leftmost
    // dimension first, so the lower bound of 1 on the first dimension does not show.
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {4, 0}};
    SAFEARRAY* grid = SafeArrayCreate(VT_R8, 2, bounds);
    SAFEARRAY* list = SafeArrayCreateVector(VT_R8, 0, 10);
    EXPECT_EQ(SafeArrayShape(grid), "SafeArray[3][4]");
    EXPECT_EQ(SafeArrayShape(list), "SafeArray[10]");
    EXPECT_EQ(SafeArrayShape(nullptr), "[NULL]");
    SafeArrayDestroy(grid);
    SafeArrayDestroy(list);
}

TEST(Format, VariantDescriptions) {
    Variant list;
    list.vt = VT_ARRAY | VT_I2;
    list.parray = SafeArrayCreateVector(VT_I2, 0, 2);
    const std::wstring longText(100, L'x');
    struct Row {
        Variant v;
        std::string text;
    };
    // Expected forms: a CY of 15000 is 1.5, a date beyond the valid range prints as a plain number
    // with a note, a VARIANT_BOOL other than VARIANT_TRUE or zero prints as its raw value, and a
    // BSTR is quoted with C-style escapes and non-ASCII characters in UTF-8. Text longer than 64
    // characters is cut at 64, with the full length added.
    const Row rows[] = {
        {I4(-42), "VT_I4 -42"},
        {UI8(18446744073709551615ull), "VT_UI8 18446744073709551615"},
        {R8(0.5), "VT_R8 0.5"},
        {R4(0.1f), "VT_R4 0.1"},
        {Cy(15000), "VT_CY 1.5"},
        {Date(36526.5), "VT_DATE 1/1/2000 12:00:00 PM"},
        {Date(1e300), "VT_DATE 1E+300 (not a valid date)"},
        {Bool(VARIANT_TRUE), "VT_BOOL true"},
        {Bool(1), "VT_BOOL 1"},
        {Error(DISP_E_TYPEMISMATCH), "VT_ERROR 0x80020005"},
        {Str(L"say \"\u00e9\"\n"), "VT_BSTR \"say \\\"\xc3\xa9\\\"\\n\""},
        {Str(nullptr), "VT_BSTR null"},
        {Str(longText.c_str()), "VT_BSTR \"" + std::string(64, 'x') + "\"... (100 characters)"},
        {Empty(), "VT_EMPTY"},
        {list, "VT_ARRAY|VT_I2 SafeArray[2]"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DescribeVariant(&row.v), row.text);
    EXPECT_EQ(DescribeVariant(nullptr), "[NULL]");
}

TEST(Format, ByteBlocks) {
    // The dump gives the byte count, then the bytes in upper-case hex, then the same bytes as
    // characters between bars.
    EXPECT_EQ(SummarizeBytes("Hello", 5), "5 bytes: 48 65 6C 6C 6F |Hello|");
    EXPECT_EQ(SummarizeBytes("", 0), "0 bytes");
    // The block is 28 bytes without the terminator: 4 + 3 + 21. The limit of 8 shows the first 8,
    // printing 01, 02 and FF as '.', and then appends "...".
    const char block[] = "#800\x01\x02\xff rest of a long block";
    EXPECT_EQ(SummarizeBytes(block, sizeof block - 1, 8),
              "28 bytes: 23 38 30 30 01 02 FF 20 |#800... |...");
}

}  // namespace
