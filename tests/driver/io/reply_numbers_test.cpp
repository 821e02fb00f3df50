// Numbers read from instrument replies.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "driver/io/reply_numbers.h"
#include "platform/com/text.h"

namespace norvanesa::driver {
namespace {

// Each row goes through ParseReplyInteger. Leading blanks and one sign are skipped, and reading
// stops at the first character that is not a digit, so "\t7,8" gives 7 and "1.9" gives 1. Text
// with no digits gives 0. Values beyond the LONG range are clamped to its ends, so "2147483648"
// gives 2147483647.
TEST(ReplyNumbersTest, IntegersFromTheFirstNineteenCharacters) {
    const struct {
        const wchar_t* reply;
        LONG value;
    } cases[] = {
        {L"1", 1},
        {L"+1", 1},
        {L"  -42\n", -42},
        {L"\t7,8", 7},
        {L"1.9", 1},
        {L"abc", 0},
        {L"", 0},
        {L"+", 0},
        {L"2147483647", 2147483647},
        {L"2147483648", 2147483647},
        {L"-2147483648", -2147483647 - 1},
        {L"-9999999999999999999", -2147483647 - 1},
        // Only 19 characters count: the digits after them are not read.
        {L"                  5123", 5},
        {L"0000000000000000012345", 12},
    };
    // The wide reply is converted to UTF-8 so that a failing row names its input.
    for (const auto& c : cases)
        EXPECT_EQ(ParseReplyInteger(c.reply), c.value) << com::WideToUtf8(c.reply);
}

TEST(ReplyNumbersTest, RealsInTheCFormatWhateverTheLocale) {
    // A client that chose a locale with a decimal comma still reads a point.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Later setlocale calls may overwrite the name that setlocale returns, so it is copied before
    // the locale is switched.
    const std::string saved = previous ? previous : "C";
    // If this locale is not installed, setlocale fails and the current locale stays, so the rows
    // then run only in that locale.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const struct {
        const wchar_t* reply;
        double value;
    } cases[] = {
        {L"10000000.5", 10000000.5},
        {L" +1.5E+03\n", 1500.0},
        {L"-2.5e-3", -0.0025},
        {L".5", 0.5},
        {L"3,5", 3.0},
        {L"7.25dBm", 7.25},
        {L"9.91E37", 9.91e37},
        {L"x1", 0.0},
        {L"", 0.0},
        {L"-", 0.0},
        {L"1e", 1.0},
    };
    // "3,5" gives 3 and "1e" gives 1, because neither the comma nor an exponent without digits is
    // read.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ParseReplyReal(c.reply), c.value) << com::WideToUtf8(c.reply);
    // An exponent that overflows a double is expected to give infinity, and one that underflows to
    // give zero.
    EXPECT_TRUE(std::isinf(ParseReplyReal(L"1e999")));
    EXPECT_EQ(ParseReplyReal(L"1e-999"), 0.0);
    // The EXPECT checks do not abort the test, so this restore always runs and later tests see the
    // client's locale again.
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace norvanesa::driver
