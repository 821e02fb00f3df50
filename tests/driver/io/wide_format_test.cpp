// Formatting of command text: growth of the buffer, wide and narrow text, numbers in the C
// format whatever locale the client chose, and texts that cannot be formatted.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>

#include "driver/io/wide_format.h"

namespace norvanesa::driver {
namespace {

HRESULT Format(std::wstring* out, std::size_t maxCapacity, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const HRESULT hr = FormatWideText(format, args, maxCapacity, out);
    va_end(args);
    return hr;
}

TEST(WideFormatTest, LongTextsAreFormattedWhole) {
    const std::wstring payload(3000, L'a');
    std::wstring out;
    ASSERT_EQ(Format(&out, 5'000'000, L":DISP:TEXT \"%ls\"", payload.c_str()), S_OK);
    EXPECT_EQ(out, L":DISP:TEXT \"" + payload + L"\"");
}

TEST(WideFormatTest, WideAndNarrowTextAndNumbers) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    std::wstring out;
    ASSERT_EQ(
        Format(&out, 5'000'000, L"FREQ %.15g;%ls;%s;%d", 10000000.5, L"W\u00e9", "n\xc3\xa9", -3),
        S_OK);
    EXPECT_EQ(out, L"FREQ 10000000.5;W\u00e9;n\u00e9;-3");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(WideFormatTest, TextThatCannotBeFormattedIsRefused) {
    std::wstring out = L"previous";
    // Longer than the largest capacity allowed.
    const std::wstring payload(5000, L'b');
    EXPECT_EQ(Format(&out, 2048, L"%ls", payload.c_str()), E_INVALIDARG);
    EXPECT_TRUE(out.empty());
    // Narrow text that is not UTF-8.
    EXPECT_EQ(Format(&out, 5'000'000, L"%s", "\xff\xfe"), E_INVALIDARG);
    EXPECT_EQ(Format(&out, 5'000'000, nullptr), E_POINTER);
}

}  // namespace
}  // namespace norvanesa::driver
