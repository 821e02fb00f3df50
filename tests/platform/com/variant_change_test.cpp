/*
 * Checks VariantChangeType using tables of rows, each giving a source value, a target type, the
 * expected HRESULT and the expected value. CheckRows runs each row into a fresh Variant and also
 * checks that a failed conversion leaves the destination VT_EMPTY. The tests cover integer ranges,
 * rounding half to even, parsing and printing of text, booleans, dates, types that cannot convert,
 * in-place and by-reference use, and objects read through their value. A final test switches the
 * process to a decimal-comma locale and checks that text conversions do not change.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "platform/com/format.h"
#include "platform/com/variant.h"
#include "tests/platform/com/counted_object.h"
#include "tests/platform/com/variant_values.h"

using norvanesa::com::DescribeVariant;
using norvanesa::com::Variant;
using norvanesa::com::VarTypeName;
using namespace norvanesa::com::testing;

namespace {

// One conversion case. flags is passed through as the VariantChangeType flags argument; the
// default of 0 asks for no special formatting.
struct Row {
    Variant from;
    VARTYPE to;
    HRESULT hr;
    Variant expected;  // compared when hr is S_OK
    USHORT flags = 0;
};

// The where string names both the source value and the target type, so a failure shows which row
// it came from.
void CheckRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        const std::string where = DescribeVariant(&row.from) + " -> " + VarTypeName(row.to);
        Variant out;
        const HRESULT hr = VariantChangeType(&out, &row.from, row.flags, row.to);
        EXPECT_EQ(hr, row.hr) << where;
        // The value is compared only when both the actual and the expected results succeeded, so a
        // wrong HRESULT is not also reported as a wrong value.
        if (hr == S_OK && row.hr == S_OK) {
            EXPECT_TRUE(SameValue(out, row.expected))
                << where << ": got " << DescribeVariant(&out) << ", expected "
                << DescribeVariant(&row.expected);
        }
        // A failed conversion must leave the fresh destination VT_EMPTY, never a partly written
        // value.
        if (FAILED(hr)) {
            EXPECT_EQ(out.vt, VT_EMPTY) << where << ": destination touched on failure";
        }
    }
}

constexpr LONGLONG kI8Max = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG kI8Min = std::numeric_limits<LONGLONG>::min();
constexpr ULONGLONG kUI8Max = std::numeric_limits<ULONGLONG>::max();

// Each integer target keeps its own range. For example, 256 does not fit VT_UI1 (0 to 255) and
// overflows, while UI8 max converted to R8 rounds up to 2^64, which is 18446744073709551616.
TEST(VariantChangeType, IntegersKeepTheirRange) {
    CheckRows({
        {I4(255), VT_UI1, S_OK, UI1(255)},
        {I4(256), VT_UI1, DISP_E_OVERFLOW, {}},
        {I4(-1), VT_UI1, DISP_E_OVERFLOW, {}},
        {I2(-129), VT_I1, DISP_E_OVERFLOW, {}},
        {UI4(0xFFFFFFFFu), VT_I4, DISP_E_OVERFLOW, {}},
        {I8(kI8Min), VT_I4, DISP_E_OVERFLOW, {}},
        {I8(-5), VT_UI8, DISP_E_OVERFLOW, {}},
        {UI8(kUI8Max), VT_I8, DISP_E_OVERFLOW, {}},
        {UI8(kUI8Max), VT_R8, S_OK, R8(18446744073709551616.0)},
        {I8(kI8Min), VT_BSTR, S_OK, Str(L"-9223372036854775808")},
        {UI8(kUI8Max), VT_BSTR, S_OK, Str(L"18446744073709551615")},
        {Int(7), VT_I4, S_OK, I4(7)},
        {I4(7), VT_INT, S_OK, Int(7)},
        {I4(-7), VT_UINT, DISP_E_OVERFLOW, {}},
    });
}

// Real numbers round half to even: 2.5 becomes 2, 3.5 becomes 4, and -0.5 becomes 0, which fits
// UI1, while -0.51 becomes -1 and overflows. Currency counts ten-thousandths, so Cy(25000) is 2.5,
// giving 2, and Cy(15001) is 1.5001, giving 2. For I8 922337203685477, multiplying by 10000 gives
// 9223372036854770000, which fits, but one more overflows. VARIANT_TRUE is -1, so it becomes
// Cy(-10000).
TEST(VariantChangeType, RealsAndCurrencyRoundHalfToEven) {
    CheckRows({
        {R8(2.5), VT_I4, S_OK, I4(2)},
        {R8(3.5), VT_I4, S_OK, I4(4)},
        {R8(-2.5), VT_I4, S_OK, I4(-2)},
        {R8(-0.5), VT_UI1, S_OK, UI1(0)},
        {R8(-0.51), VT_UI1, DISP_E_OVERFLOW, {}},
        {R8(255.5), VT_UI1, DISP_E_OVERFLOW, {}},
        {R8(2147483647.4), VT_I4, S_OK, I4(2147483647)},
        {R8(2147483647.5), VT_I4, DISP_E_OVERFLOW, {}},
        {R8(-2147483648.5), VT_I4, S_OK, I4(-2147483647 - 1)},
        {R8(9223372036854775808.0), VT_I8, DISP_E_OVERFLOW, {}},
        {R8(std::nan("")), VT_I4, DISP_E_OVERFLOW, {}},
        {R4(1.5f), VT_I2, S_OK, I2(2)},
        {R8(1e39), VT_R4, DISP_E_OVERFLOW, {}},
        {R8(0.1), VT_R4, S_OK, R4(0.1f)},
        {Cy(25000), VT_I4, S_OK, I4(2)},
        {Cy(35000), VT_I4, S_OK, I4(4)},
        {Cy(15001), VT_I4, S_OK, I4(2)},
        {Cy(kI8Min), VT_I8, S_OK, I8(-922337203685478LL)},
        {Cy(12345), VT_R8, S_OK, R8(1.2345)},
        {R8(1.23456), VT_CY, S_OK, Cy(12346)},
        {R8(1e15), VT_CY, DISP_E_OVERFLOW, {}},
        {I8(922337203685477LL), VT_CY, S_OK, Cy(9223372036854770000LL)},
        {I8(922337203685478LL), VT_CY, DISP_E_OVERFLOW, {}},
        {UI8(kUI8Max), VT_CY, DISP_E_OVERFLOW, {}},
        {Bool(VARIANT_TRUE), VT_CY, S_OK, Cy(-10000)},
    });
}

// Text is parsed as a decimal number with optional surrounding spaces and an exponent, and it
// rounds half to even like the reals. "1.23455" is 12345.5 ten-thousandths and rounds to 12346.
// Underflow, as in 1E-400, gives 0 instead of an error. Commas, hex, "inf", a bare exponent, a
// sign apart from its digits, and empty or null strings are all type mismatches.
TEST(VariantChangeType, TextToNumbers) {
    CheckRows({
        {Str(L" 42 "), VT_I4, S_OK, I4(42)},
        {Str(L"1e3"), VT_I4, S_OK, I4(1000)},
        {Str(L"2.5"), VT_I4, S_OK, I4(2)},
        {Str(L"3.5"), VT_I4, S_OK, I4(4)},
        {Str(L".5"), VT_R8, S_OK, R8(0.5)},
        {Str(L"0.1"), VT_R8, S_OK, R8(0.1)},
        {Str(L"10000000.5"), VT_R8, S_OK, R8(10000000.5)},
        {Str(L"1E-400"), VT_R8, S_OK, R8(0.0)},
        {Str(L"1e400"), VT_R8, DISP_E_OVERFLOW, {}},
        {Str(L"3.5e38"), VT_R4, DISP_E_OVERFLOW, {}},
        {Str(L"256"), VT_UI1, DISP_E_OVERFLOW, {}},
        {Str(L"9223372036854775807"), VT_I8, S_OK, I8(kI8Max)},
        {Str(L"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, {}},
        {Str(L"18446744073709551616"), VT_UI8, DISP_E_OVERFLOW, {}},
        {Str(L"0.000000000000000000000000000001e30"), VT_I4, S_OK, I4(1)},
        {Str(L"1.23455"), VT_CY, S_OK, Cy(12346)},
        {Str(L"922337203685477.5807"), VT_CY, S_OK, Cy(kI8Max)},
        {Str(L"922337203685477.5808"), VT_CY, DISP_E_OVERFLOW, {}},
        {Str(L"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {Str(L""), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {Str(nullptr), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {Str(L"1,5"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {Str(L"0x10"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {Str(L"1e"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {Str(L"- 1"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {Str(L"inf"), VT_R8, DISP_E_TYPEMISMATCH, {}},
    });
}

// Text output has up to 15 significant digits for R8 and 7 for R4, switching to exponent form with
// at least two exponent digits. For example, 16777216 to 7 digits becomes 1.677722E+07. Negative
// zero prints as "0" and Empty prints as an empty string.
TEST(VariantChangeType, NumbersToText) {
    CheckRows({
        {R8(0.1), VT_BSTR, S_OK, Str(L"0.1")},
        {R8(1e20), VT_BSTR, S_OK, Str(L"1E+20")},
        {R8(1e-5), VT_BSTR, S_OK, Str(L"1E-05")},
        {R8(10000000.5), VT_BSTR, S_OK, Str(L"10000000.5")},
        {R8(1.0 / 3.0), VT_BSTR, S_OK, Str(L"0.333333333333333")},
        {R8(123456789012345678.0), VT_BSTR, S_OK, Str(L"1.23456789012346E+17")},
        {R8(-0.0), VT_BSTR, S_OK, Str(L"0")},
        {R4(0.1f), VT_BSTR, S_OK, Str(L"0.1")},
        {R4(1.0f / 3.0f), VT_BSTR, S_OK, Str(L"0.3333333")},
        {R4(16777216.0f), VT_BSTR, S_OK, Str(L"1.677722E+07")},
        {Cy(12345000), VT_BSTR, S_OK, Str(L"1234.5")},
        {Cy(-1), VT_BSTR, S_OK, Str(L"-0.0001")},
        {Empty(), VT_BSTR, S_OK, Str(L"")},
    });
}

TEST(VariantChangeType, BooleansEmptyAndDates) {
    CheckRows({
        {Bool(VARIANT_TRUE), VT_BSTR, S_OK, Str(L"-1")},
        {Bool(VARIANT_FALSE), VT_BSTR, S_OK, Str(L"0")},
        {Bool(VARIANT_TRUE), VT_BSTR, S_OK, Str(L"True"), VARIANT_ALPHABOOL},
        {Bool(VARIANT_FALSE), VT_BSTR, S_OK, Str(L"False"), VARIANT_LOCALBOOL},
        {Str(L"true"), VT_BOOL, S_OK, Bool(VARIANT_TRUE)},
        {Str(L"#TRUE#"), VT_BOOL, S_OK, Bool(VARIANT_TRUE)},
        {Str(L"#false#"), VT_BOOL, S_OK, Bool(VARIANT_FALSE)},
        {Str(L"2.5"), VT_BOOL, S_OK, Bool(VARIANT_TRUE)},
        {Str(L"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
        {Bool(VARIANT_TRUE), VT_UI1, DISP_E_OVERFLOW, {}},
        {Bool(VARIANT_TRUE), VT_I4, S_OK, I4(-1)},
        {I4(5), VT_BOOL, S_OK, Bool(VARIANT_TRUE)},
        {Empty(), VT_I4, S_OK, I4(0)},
        {Empty(), VT_BOOL, S_OK, Bool(VARIANT_FALSE)},
        {Empty(), VT_DATE, S_OK, Date(0.0)},
        {Date(36526.5), VT_BSTR, S_OK, Str(L"1/1/2000 12:00:00 PM")},
        {Str(L"1/1/2000 12:00:00 PM"), VT_DATE, S_OK, Date(36526.5)},
        {Str(L"1.5"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
        {Date(36526.5), VT_I4, S_OK, I4(36526)},
        {Date(36527.5), VT_I4, S_OK, I4(36528)},
        {R8(2958465.5), VT_DATE, S_OK, Date(2958465.5)},
        {R8(2958466.0), VT_DATE, DISP_E_OVERFLOW, {}},
        {R8(std::nan("")), VT_DATE, DISP_E_OVERFLOW, {}},
        {Date(1e300), VT_BSTR, E_INVALIDARG, {}},
    });
}

// Builds a two-element I4 array used as a source below. Error and Null never convert to a value,
// but any value converts to a VT_NULL or VT_EMPTY target. VT_RECORD is a bad type, while decimal,
// by-reference and array targets are mismatches.
TEST(VariantChangeType, TypesThatDoNotConvert) {
    Variant array;
    array.vt = VT_ARRAY | VT_I4;
    array.parray = SafeArrayCreateVector(VT_I4, 0, 2);
    std::vector<Row> rows;
    rows.push_back({Error(DISP_E_TYPEMISMATCH), VT_I4, DISP_E_TYPEMISMATCH, {}});
    rows.push_back({Null(), VT_I4, DISP_E_TYPEMISMATCH, {}});
    rows.push_back({Null(), VT_EMPTY, DISP_E_TYPEMISMATCH, {}});
    rows.push_back({I4(1), VT_NULL, S_OK, Null()});
    rows.push_back({Str(L"x"), VT_EMPTY, S_OK, Empty()});
    rows.push_back({I4(1), VT_RECORD, DISP_E_BADVARTYPE, {}});
    rows.push_back({I4(1), VT_DECIMAL, DISP_E_TYPEMISMATCH, {}});
    rows.push_back({I4(1), VT_I4 | VT_BYREF, DISP_E_TYPEMISMATCH, {}});
    rows.push_back({I4(1), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, {}});
    rows.push_back({array, VT_I4, DISP_E_TYPEMISMATCH, {}});
    rows.push_back({array, VT_ARRAY | VT_R8, DISP_E_TYPEMISMATCH, {}});
    CheckRows(rows);

    Variant copy;
    // Converting an array only succeeds to its own exact array type, and the result is a separate
    // copy.
    ASSERT_EQ(VariantChangeType(&copy, &array, 0, VT_ARRAY | VT_I4), S_OK);
    EXPECT_NE(copy.parray, array.parray) << "an array converts to its own type as a copy";
}

// A failed conversion leaves a destination that already holds a value unchanged.
TEST(VariantChangeType, DestinationInPlaceAndByReference) {
    Variant dest = Str(L"keep");
    Variant bad = Str(L"not a number");
    EXPECT_EQ(VariantChangeType(&dest, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_TRUE(SameValue(dest, Str(L"keep"))) << "the destination is kept on failure";

    Variant v = Str(L"42");  // in place: the leak checker sees the replaced string freed
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_TRUE(SameValue(v, I4(42)));

    // A by-reference source is read through its reference and left as it is.
    Variant inner = Str(L"17");
    // The source is a reference to another Variant holding the text "17". It converts to UI2 17
    // through that reference.
    Variant ref;
    ref.vt = VT_VARIANT | VT_BYREF;
    ref.pvarVal = &inner;
    ASSERT_EQ(VariantChangeType(&dest, &ref, 0, VT_UI2), S_OK);
    EXPECT_TRUE(SameValue(dest, UI2(17)));
    // Converting the reference in place replaces the reference itself with an I4 value, while the
    // Variant it pointed to keeps its text.
    ASSERT_EQ(VariantChangeType(&ref, &ref, 0, VT_I4), S_OK);
    EXPECT_TRUE(SameValue(ref, I4(17)));
    EXPECT_TRUE(SameValue(inner, Str(L"17")));
    // This by-reference variant was never given a pointer, and the conversion reports a type
    // mismatch.
    Variant dangling;
    dangling.vt = VT_I4 | VT_BYREF;
    EXPECT_EQ(VariantChangeType(&dest, &dangling, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

// An object that exposes a value converts through that value, unless VARIANT_NOVALUEPROP is
// passed. Conversion to VT_UNKNOWN adds one reference, giving 3: the initial one, disp and out.
// Converting out in place to VT_DISPATCH swaps that reference rather than adding another.
TEST(VariantChangeType, ObjectsConvertThroughTheirValueAndQueryInterface) {
    CountedObject object(true);
    object.SetValue(I4(42));
    Variant disp;
    disp.vt = VT_DISPATCH;
    disp.pdispVal = &object;
    object.AddRef();
    Variant out;
    ASSERT_EQ(VariantChangeType(&out, &disp, 0, VT_BSTR), S_OK);
    EXPECT_TRUE(SameValue(out, Str(L"42")));
    EXPECT_EQ(VariantChangeType(&out, &disp, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(VariantChangeType(&out, &disp, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(object.refs(), 3u);
    ASSERT_EQ(VariantChangeType(&out, &out, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(object.refs(), 3u) << "the unknown reference was replaced by the dispatch one";

    object.SetValue(disp);  // an object whose value is an object does not recurse
    EXPECT_EQ(VariantChangeType(&out, &disp, 0, VT_I4), DISP_E_TYPEMISMATCH);
    // Resets the stored value before the reference counts are checked at the end of the test.
    object.SetValue(Empty());

    CountedObject plain(false);
    Variant unknown;
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = &plain;
    plain.AddRef();
    // This object was created with false and does not give an IDispatch, so converting it to
    // VT_DISPATCH fails with E_NOINTERFACE.
    EXPECT_EQ(VariantChangeType(&out, &unknown, 0, VT_DISPATCH), E_NOINTERFACE);
    VariantClear(&unknown);
    VariantClear(&out);
    VariantClear(&disp);
    // After every holder has been cleared, each object is back to its single initial reference.
    EXPECT_EQ(plain.refs(), 1u);
    EXPECT_EQ(object.refs(), 1u);
}

// Switches the process to a locale with a decimal comma: a German C locale when the
// system has one or localedef can build one in a temporary folder, and in any case a
// C++ global locale with a comma. Restores everything when destroyed.
class CommaLocale {
public:
    // Saves the C++ global locale, the C locale name and LOCPATH before changing anything, so the
    // destructor can restore each one.
    CommaLocale() : oldCpp_(std::locale()) {
        if (const char* current = std::setlocale(LC_ALL, nullptr))
            oldC_ = current;
        if (const char* path = std::getenv("LOCPATH"))
            oldLocPath_ = path;
        // Uses an installed German locale if there is one and only builds one otherwise. The comma
        // C++ locale is installed either way.
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
            BuildGermanLocale();
        std::locale::global(std::locale(std::locale::classic(), new Comma));
    }
    // Restores in the reverse order of the constructor: the C++ locale, then the C locale, then
    // LOCPATH. Last it removes any folder that was built, ignoring errors.
    ~CommaLocale() {
        std::locale::global(oldCpp_);
        std::setlocale(LC_ALL, oldC_.c_str());
        if (oldLocPath_.empty())
            unsetenv("LOCPATH");
        else
            setenv("LOCPATH", oldLocPath_.c_str(), 1);
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    // Looks at the C library's current decimal point, not the C++ locale's.
    bool CLocaleHasComma() const { return std::localeconv()->decimal_point[0] == ','; }

private:
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };

    // Builds the German locale with localedef in a fresh temporary folder and points LOCPATH at
    // it. If the folder or the shell cannot be created, it stops early. If localedef itself fails,
    // the final setlocale also fails and the C locale stays as it was.
    void BuildGermanLocale() {
        char pattern[] = "/tmp/nv-locale-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        dir_ = pattern;
        const std::string command =
            "localedef -i de_DE -f UTF-8 " + dir_ + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(command.c_str()) == -1)
            return;
        setenv("LOCPATH", dir_.c_str(), 1);
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }

    std::locale oldCpp_;
    // Stays "C" if querying the current C locale returns null.
    std::string oldC_ = "C";
    std::string oldLocPath_;
    std::string dir_;
};

// Text conversions must use a period whatever decimal point the process locale uses. "1,5" stays a
// mismatch even when the C library uses the comma.
TEST(VariantChangeType, TextIsTheSameWhateverTheProcessLocale) {
    CommaLocale german;
    if (german.CLocaleHasComma()) {
        char buffer[16];
        // Printing 1.5 through the C library proves the comma is really in effect before the rows
        // run.
        std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
        EXPECT_STREQ(buffer, "1,5") << "the C library really uses the comma now";
    } else {
        std::printf("no German C locale available; checking the C++ locale only\n");
    }
    CheckRows({
        {R8(10000000.5), VT_BSTR, S_OK, Str(L"10000000.5")},
        {R4(1.5f), VT_BSTR, S_OK, Str(L"1.5")},
        {Cy(15000), VT_BSTR, S_OK, Str(L"1.5")},
        {Str(L"10000000.5"), VT_R8, S_OK, R8(10000000.5)},
        {Str(L"2.5"), VT_CY, S_OK, Cy(25000)},
        {Str(L"2.5"), VT_I4, S_OK, I4(2)},
        {Str(L"1,5"), VT_R8, DISP_E_TYPEMISMATCH, {}},
        {Date(36526.75), VT_BSTR, S_OK, Str(L"1/1/2000 6:00:00 PM")},
    });
}

}  // namespace
