#include "driver/inherent/error_query_reply.h"

#include <cstdint>
#include <limits>

namespace norvanesa::driver {

namespace {

bool IsSpace(wchar_t c) noexcept {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

bool IsDigit(wchar_t c) noexcept {
    return c >= L'0' && c <= L'9';
}

}  // namespace

ErrorQueryReply ParseErrorQueryReply(std::wstring_view reply) {
    ErrorQueryReply result;
    std::size_t i = 0;
    while (i < reply.size() && IsSpace(reply[i]))
        ++i;
    bool negative = false;
    if (i < reply.size() && (reply[i] == L'+' || reply[i] == L'-')) {
        negative = reply[i] == L'-';
        ++i;
    }
    if (i == reply.size() || !IsDigit(reply[i]))
        return result;
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<LONG>::max()} + 1;
    std::int64_t value = 0;
    for (; i < reply.size() && IsDigit(reply[i]); ++i)
        value = std::min(value * 10 + (reply[i] - L'0'), kLimit);
    if (negative)
        value = -value;
    result.code =
        static_cast<LONG>(std::min<std::int64_t>(value, std::numeric_limits<LONG>::max()));
    result.items = 1;

    if (i + 1 >= reply.size() || reply[i] != L',' || reply[i + 1] != L'"')
        return result;
    i += 2;
    const std::size_t end = reply.find_first_of(L"'\"", i);
    const std::size_t length = (end == std::wstring_view::npos ? reply.size() : end) - i;
    if (length == 0)
        return result;
    result.message.assign(reply.substr(i, length));
    result.items = 2;
    return result;
}

}  // namespace norvanesa::driver
