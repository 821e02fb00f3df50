// Formatting of message bytes for verbose logs: printable text as it is, control and
// non-ASCII bytes escaped, long data and block contents summarised.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvanesa::sim {

/// "*IDN?" stays "*IDN?"; "\n" becomes "\\n"; a definite block becomes
/// "#6460854<460854 bytes>"; text past `limit` characters is cut with "...(N bytes)".
std::string SummarizeBytes(std::string_view bytes, std::size_t limit = 200);

}  // namespace norvanesa::sim
