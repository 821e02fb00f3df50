/*
 * Checks the UTF-8 to wide-string conversions and TrimChars. The conversions must keep embedded
 * NULs and ignore the C locale. Malformed input or code points that cannot be encoded must turn
 * into U+FFFD instead of failing. Trimming may remove only characters of the given set, and only
 * at the two ends of the text.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "platform/com/text.h"

using norvanesa::com::kBlanks;
using norvanesa::com::kWhiteSpace;
using norvanesa::com::TrimChars;
using norvanesa::com::Utf8ToWide;
using norvanesa::com::WideToUtf8;

namespace {

TEST(Text, RoundTripsEveryPlaneAndEmbeddedNul) {
    // Holds code points that need 1, 2, 3 and 4 UTF-8 bytes, with a NUL after the first. 0x1F600
    // requires a wchar_t wider than 16 bits.
    const std::wstring wide{L'A', L'\0', 0xE9, 0x20AC, 0x1F600, L'z'};
    const std::string utf8 = WideToUtf8(wide);
    // The length 12 (1 + 1 + 2 + 3 + 4 + 1) is given explicitly because the expected bytes contain
    // a NUL.
    EXPECT_EQ(utf8, std::string("A\0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 12));
    EXPECT_EQ(Utf8ToWide(utf8), wide);
}

TEST(Text, IgnoresTheProcessLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // setlocale's returned name can be overwritten by the next call, so it is copied before the
    // locale changes.
    std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(WideToUtf8(L"\u00e9"), "\xC3\xA9");
    EXPECT_EQ(Utf8ToWide("\xC3\xA9"), L"\u00e9");
    std::setlocale(LC_ALL, saved.c_str());
}

struct BadUtf8 {
    const char* input;
    std::size_t size;
    std::wstring expected;
};

TEST(Text, ReplacesMalformedSequencesWithoutOverreading) {
    // Each byte of a malformed sequence becomes its own U+FFFD. For example, the three bytes of an
    // encoded surrogate give three replacements. The explicit sizes exclude the literals'
    // terminating NUL, so the decoder must stop at the view's end even when a lead byte promises
    // more.
    const BadUtf8 cases[] = {
        {"\xC3", 1, L"\uFFFD"},                                // truncated two-byte sequence
        {"\xE2\x82", 2, L"\uFFFD\uFFFD"},                      // truncated three-byte sequence
        {"\xC0\xAF", 2, L"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xED\xA0\x80", 3, L"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", 4, L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80z", 2, L"\uFFFDz"},                              // stray continuation byte
        {"\xFF", 1, L"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(std::string_view(c.input, c.size)), c.expected) << c.input;
    }
}

TEST(Text, ReplacesUnencodableWideCharacters) {
    // A lone surrogate and a value above U+10FFFF each come out as EF BF BD, the UTF-8 of U+FFFD.
    const std::wstring wide{static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)};
    EXPECT_EQ(WideToUtf8(wide), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, TrimCharsCutsOnlyTheEdgesAndKeepsInnerAndNulCharacters) {
    using namespace std::string_view_literals;
    EXPECT_EQ(TrimChars(" \t a b \r\n"sv, kWhiteSpace), "a b");
    // kBlanks does not contain CR or LF, so the line ending survives while the leading space is
    // cut.
    EXPECT_EQ(TrimChars(" a\r\n"sv, kBlanks), "a\r\n");
    EXPECT_EQ(TrimChars(" \t\r\n"sv, kWhiteSpace), "");
    EXPECT_EQ(TrimChars(""sv, kWhiteSpace), "");
    // The sv literal keeps the embedded NUL. The NUL is not in kBlanks, so it stops the trim.
    EXPECT_EQ(TrimChars(" a\0 "sv, kBlanks), "a\0"sv);
}

}  // namespace
