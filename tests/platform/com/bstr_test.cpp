/*
 * Exercises the BSTR allocation functions and the Bstr wrapper. Lengths are stored counts in
 * characters or bytes, so embedded NULs survive, and a null string acts as an empty one.
 * Reallocation may read from the string it replaces, and sizes whose allocation would overflow
 * return null. The wrapper copies into a new allocation, hands its string over by Detach and
 * Attach, and frees the old string before Out() is written.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/bstr.h"

using norvanesa::com::Bstr;

namespace {

TEST(Bstr, LengthsCountCharactersAndBytesWithEmbeddedNuls) {
    const OLECHAR text[] = {L'a', L'\0', L'b', L'c'};
    BSTR s = SysAllocStringLen(text, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 4u);
    // The byte length is the character count times sizeof(OLECHAR), not a scan for a terminator.
    EXPECT_EQ(SysStringByteLen(s), 4u * sizeof(OLECHAR));
    EXPECT_EQ(std::memcmp(s, text, sizeof text), 0);
    EXPECT_EQ(s[4], L'\0') << "terminated after the counted characters";
    SysFreeString(s);
}

TEST(Bstr, NullBehavesAsEmpty) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR empty = SysAllocString(L"");
    ASSERT_NE(empty, nullptr) << "an empty string is an allocation, not null";
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

TEST(Bstr, LengthWithoutSourceIsZeroFilled) {
    BSTR s = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[2], 0);
    SysFreeString(s);
}

TEST(Bstr, ByteLengthKeepsOddCounts) {
    BSTR s = SysAllocStringByteLen("abcde", 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringByteLen(s), 5u);
    // Five bytes is not a whole number of OLECHARs; the byte length keeps 5 while the character
    // length rounds down.
    EXPECT_EQ(SysStringLen(s), 5u / sizeof(OLECHAR));
    EXPECT_EQ(std::memcmp(s, "abcde", 5), 0);
    SysFreeString(s);
}

TEST(Bstr, ReallocFromItsOwnCharacters) {
    BSTR s = SysAllocString(L"hello world");
    // s + 6 points into s itself, so the text must be copied before the old buffer is freed.
    ASSERT_TRUE(SysReAllocString(&s, s + 6));
    EXPECT_STREQ(s, L"world");
    ASSERT_TRUE(SysReAllocStringLen(&s, s, 3));
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_STREQ(s, L"wor");
    EXPECT_FALSE(SysReAllocString(nullptr, L"x"));
    SysFreeString(s);
}

TEST(Bstr, RejectsSizesThatWouldOverflow) {
    // 0xFFFFFFFF characters plus the length prefix cannot be sized in 32 bits, so null must come
    // back rather than a short buffer.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, WrapperOwnsCopiesAndHandsOver) {
    Bstr a(std::wstring_view(L"x\0y", 3));
    Bstr b = a;
    // A copy is a separate allocation, not a shared pointer.
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(b.View(), std::wstring_view(L"x\0y", 3));
    BSTR raw = b.Detach();
    EXPECT_TRUE(b.IsNull());
    Bstr c = Bstr::Attach(raw);
    EXPECT_EQ(c.Length(), 3u);
    SysReAllocString(c.Out(), L"ignored");  // Out() frees first; no leak under asan
    EXPECT_EQ(c.Str(), L"ignored");
}

}  // namespace
