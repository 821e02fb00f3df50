// Replies of the instrument's error queue, read as the pattern %d,"%[^'"]" reads them.
#include <gtest/gtest.h>

#include "driver/inherent/error_query_reply.h"
#include "platform/com/text.h"

namespace norvanesa::driver {
namespace {

// One reply with the expected count of fields read, counted as scanf counts them, and the expected
// code and message.
struct ReplyCase {
    const wchar_t* reply;
    int items;
    LONG code;
    const wchar_t* message;
};

TEST(ErrorQueryReplyTest, ReadsCodeAndQuotedMessage) {
    // Traced: signs and leading blanks are accepted; the message ends at an apostrophe ("Don't"
    // gives "Don") or at the end of the text; empty quotes, a blank before the quote or no quote
    // leave one field; no number gives zero; codes beyond the LONG range clamp to its limits, so
    // 99999999999 becomes 2147483647.
    const ReplyCase cases[] = {
        {L"+0,\"No error\"", 2, 0, L"No error"},
        {L"-113,\"Undefined header\"", 2, -113, L"Undefined header"},
        {L"  -222,\"Data out of range;value clipped\"\r", 2, -222,
         L"Data out of range;value clipped"},
        {L"-100,\"Don't do that\"", 2, -100, L"Don"},
        {L"5,\"no closing quote", 2, 5, L"no closing quote"},
        {L"-410,\"\"", 1, -410, L""},
        {L"-410, \"space before the quote\"", 1, -410, L""},
        {L"-410,No quotes", 1, -410, L""},
        {L"-410", 1, -410, L""},
        {L"No error", 0, 0, L""},
        {L"", 0, 0, L""},
        {L"-", 0, 0, L""},
        {L"99999999999,\"big\"", 2, 2147483647, L"big"},
        {L"-99999999999,\"small\"", 2, -2147483647 - 1, L"small"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(com::WideToUtf8(c.reply));
        const ErrorQueryReply parsed = ParseErrorQueryReply(c.reply);
        EXPECT_EQ(parsed.items, c.items);
        EXPECT_EQ(parsed.code, c.code);
        EXPECT_EQ(parsed.message, c.message);
    }
}

TEST(ErrorQueryReplyTest, LongMessagesAreReadWhole) {
    // A 5000-character message comes back whole, so no fixed-size buffer limits it.
    const std::wstring text(5000, L'x');
    const ErrorQueryReply parsed = ParseErrorQueryReply(L"-350,\"" + text + L"\"");
    EXPECT_EQ(parsed.items, 2);
    EXPECT_EQ(parsed.message, text);
}

}  // namespace
}  // namespace norvanesa::driver
