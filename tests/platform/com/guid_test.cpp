/*
 * Checks the GUID helpers: formatting to braced upper-case text, parsing in either case, refusing
 * malformed text, and comparing and hashing by value. It also checks the wide-string COM entry
 * points StringFromGUID2, CLSIDFromString and IIDFromString, including their buffer-size and
 * null-argument results.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/com/guid.h"

using norvanesa::com::GuidToString;
using norvanesa::com::MakeGuid;
using norvanesa::com::ParseGuid;

namespace {

constexpr GUID kIviDriver = MakeGuid("47ED5184-A398-11D4-BA58-000064657374");

TEST(Guid, FormatsBracedUpperCase) {
    EXPECT_EQ(GuidToString(kIviDriver), "{47ED5184-A398-11D4-BA58-000064657374}");
    wchar_t buf[39];
    // The braced text is 38 characters, so 39 wide characters are needed with the terminator, and
    // the return value counts the terminator.
    ASSERT_EQ(StringFromGUID2(kIviDriver, buf, 39), 39);
    EXPECT_STREQ(buf, L"{47ED5184-A398-11D4-BA58-000064657374}");
    EXPECT_EQ(StringFromGUID2(kIviDriver, buf, 38), 0) << "no room for the terminator";
    EXPECT_EQ(StringFromGUID2(kIviDriver, nullptr, 39), 0);
}

TEST(Guid, ParsesEitherCaseAndRoundTrips) {
    // Lower-case hex is accepted, but formatting always writes upper case, so the round trip
    // compares values, not text.
    auto g = ParseGuid(std::string_view("{47ed5184-a398-11d4-ba58-000064657374}"));
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, kIviDriver);
    EXPECT_EQ(ParseGuid(GuidToString(*g)), kIviDriver);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromString(L"{47ED5184-A398-11D4-BA58-000064657374}", &clsid), S_OK);
    EXPECT_EQ(clsid, kIviDriver);
}

TEST(Guid, RejectsMalformedText) {
    // ParseGuid demands the braces, each group at its exact length, hyphens as separators, only
    // hex digits, and nothing after the closing brace.
    const char* bad[] = {
        "",
        "47ED5184-A398-11D4-BA58-000064657374",     // no braces
        "{47ED5184-A398-11D4-BA58-00006465737}",    // short last group
        "{47ED5184-A398-11D4-BA58-0000646573744}",  // long last group
        "{47ED5184+A398-11D4-BA58-000064657374}",   // wrong separator
        "{47ED518G-A398-11D4-BA58-000064657374}",   // non-hex digit
        "{47ED5184-A398-11D4-BA58-000064657374}x",  // trailing text
    };
    for (const char* text : bad) {
        EXPECT_FALSE(ParseGuid(std::string_view(text))) << text;
    }
    IID iid{};
    EXPECT_EQ(IIDFromString(L"{nonsense}", &iid), E_INVALIDARG);
    // A null string is E_INVALIDARG, while a null output pointer is E_POINTER.
    EXPECT_EQ(IIDFromString(nullptr, &iid), E_INVALIDARG);
    EXPECT_EQ(IIDFromString(L"{47ED5184-A398-11D4-BA58-000064657374}", nullptr), E_POINTER);
}

TEST(Guid, ComparesAndHashesByValue) {
    constexpr GUID other = MakeGuid("{47ED5185-A398-11D4-BA58-000064657374}");
    EXPECT_FALSE(kIviDriver == other);
    // The two values differ only by one in the first group, and the larger value compares as
    // greater.
    EXPECT_TRUE(kIviDriver < other);
    EXPECT_FALSE(other < kIviDriver);
    GUID last_byte = kIviDriver;
    // Flipping the lowest bit of the final byte must be enough to make the values unequal.
    last_byte.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualGUID(kIviDriver, last_byte));
    // Duplicates collapse by value, so three inserts leave two entries.
    std::unordered_set<GUID> set{kIviDriver, other, kIviDriver};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
