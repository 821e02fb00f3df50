/*
 * Parses the error-query reply step by step, raising items as the code and then the message are
 * found; any mismatch returns what was read so far.
 */
#include "driver/inherent/error_query_reply.h"

#include "driver/io/reply_numbers.h"

namespace norvanesa::driver {

ErrorQueryReply ParseErrorQueryReply(std::wstring_view reply) {
    ErrorQueryReply result;
    std::size_t i = ScanReplyInteger(reply, result.code);
    if (i == 0)
        return result;
    result.items = 1;

    if (i + 1 >= reply.size() || reply[i] != L',' || reply[i + 1] != L'"')
        return result;
    i += 2;
    // For -113,"Undefined header" the message starts at 6 and the closing quote is at 22, giving
    // length 16.
    const std::size_t end = reply.find_first_of(L"'\"", i);
    const std::size_t length = (end == std::wstring_view::npos ? reply.size() : end) - i;
    if (length == 0)
        return result;
    result.message.assign(reply.substr(i, length));
    result.items = 2;
    return result;
}

}  // namespace norvanesa::driver
