/*
 * Checks BlockHeaderReader, which parses the '#' header of an IEEE block: a digit count, then that
 * many length digits, or '#0' for an indefinite block. Each table row is run twice, once fed whole
 * and once in chunks sized by Wanted(). Both runs must end in the same state and consume the same
 * number of bytes. With seek on, bytes before '#' are skipped and still counted as consumed.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/visa/block_header.h"

namespace norvanesa::visa {
namespace {

using State = BlockHeaderReader::State;

// One case. consumed includes skipped bytes, and for Invalid it stops at the offending byte:
// 'x#14' ends after 1 byte and '#21x' after 4.
struct Row {
    const char* input;
    bool seek;
    State state;
    std::uint64_t length;
    std::size_t consumed;  // bytes the header takes (data after it is left alone)
    const char* error;     // part of the error text, for Invalid
};

// With seek, '  +1,#15hello' skips 5 bytes, reads '#15' and reports length 5 after 8 bytes. With
// no '#' at all, seek takes all 13 bytes and still reports NeedMore.
const Row kRows[] = {
    {"#14ABCD", false, State::Definite, 4, 3, ""},
    {"#41000", false, State::Definite, 1000, 6, ""},
    {"#9999999999xyz", false, State::Definite, 999999999, 11, ""},
    {"#0data\n", false, State::Indefinite, 0, 2, ""},
    {"#210", false, State::Definite, 10, 4, ""},
    {"  +1,#15hello", true, State::Definite, 5, 8, ""},
    {"#", false, State::NeedMore, 0, 1, ""},
    {"#3", false, State::NeedMore, 0, 2, ""},
    {"#312", false, State::NeedMore, 0, 4, ""},
    {"x#14", false, State::Invalid, 0, 1, "starting with '#'"},
    {"#A12", false, State::Invalid, 0, 2, "digit count is 'A'"},
    {"#21x", false, State::Invalid, 0, 4, "length holds 'x'"},
    {"#2\xff"
     "1",
     false, State::Invalid, 0, 3, "0xFF"},
    {"no block here", true, State::NeedMore, 0, 13, ""},
};

TEST(BlockHeader, WholeInput) {
    for (const Row& row : kRows) {
        std::string input = row.input;
        BlockHeaderReader reader(row.seek);
        std::size_t used = reader.Feed(std::as_bytes(std::span(input.data(), input.size())));
        EXPECT_EQ(reader.state(), row.state) << input;
        EXPECT_EQ(used, row.consumed) << input;
        if (row.state == State::Definite) {
            EXPECT_EQ(reader.Length(), row.length) << input;
        }
        if (row.state == State::Invalid) {
            EXPECT_NE(reader.Error().find(row.error), std::string::npos) << reader.Error();
        }
    }
}

TEST(BlockHeader, FedByWantedNeverReadsPastTheHeader) {
    for (const Row& row : kRows) {
        std::string input = row.input;
        BlockHeaderReader reader(row.seek);
        std::size_t at = 0;
        // Ends when the reader leaves NeedMore or the input runs out. The check that n is positive
        // stops a zero Wanted() from looping forever.
        while (reader.state() == State::NeedMore && at < input.size()) {
            std::size_t n = std::min(reader.Wanted(), input.size() - at);
            ASSERT_GT(n, 0u);
            std::size_t used = reader.Feed(std::as_bytes(std::span(input.data() + at, n)));
            if (reader.state() != State::Invalid) {
                EXPECT_EQ(used, n) << "a wanted byte was left over: " << input;
            }
            at += used;
        }
        EXPECT_EQ(reader.state(), row.state) << input;
        EXPECT_EQ(at, row.consumed) << input;
    }
}

TEST(BlockHeader, SeekCountsSkippedBytes) {
    // 'abc' is skipped and '#11' is the 3-byte header. The trailing 'z' is its one data byte and
    // counts in neither.
    std::string input = "abc#11z";
    BlockHeaderReader reader(true);
    reader.Feed(std::as_bytes(std::span(input.data(), input.size())));
    EXPECT_EQ(reader.Skipped(), 3u);
    EXPECT_EQ(reader.HeaderSize(), 3u);
}

}  // namespace
}  // namespace norvanesa::visa
