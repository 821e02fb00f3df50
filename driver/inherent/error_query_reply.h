// The reply to "SYST:ERR?": a decimal code, a comma, and the message in double quotes, for
// example -113,"Undefined header". Read without a fixed buffer, so a long message is never
// cut or written past an end.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace norvanesa::driver {

struct ErrorQueryReply {
    int items = 0;  // 0: no code; 1: a code but no message; 2: both
    LONG code = 0;
    std::wstring message;
};

// Reads the reply the way the pattern %d,"%[^'"]" does: optional white space, an optional
// sign and digits (a code beyond the 32-bit range gives the nearest limit), a comma, a
// double quote, then the longest run of characters that are neither an apostrophe nor a
// double quote (at least one). The closing quote is not required.
ErrorQueryReply ParseErrorQueryReply(std::wstring_view reply);

}  // namespace norvanesa::driver
