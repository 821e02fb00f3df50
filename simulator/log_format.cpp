/*
 * Turns raw message bytes into a one-line log string in a single pass. Definite-length block
 * headers are kept while their data is replaced by a byte count. Line feed and carriage return
 * become backslash pairs, and other control or non-ASCII bytes become \xNN. Output stops once it
 * reaches the limit.
 */
#include "simulator/log_format.h"

#include <algorithm>
#include <cstdio>

namespace norvanesa::sim {

std::string SummarizeBytes(std::string_view bytes, std::size_t limit) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // The limit is checked only before each step, so a block header or escape can push the
        // text a few characters past it. The suffix reports the whole input size, not what was
        // left out.
        if (out.size() >= limit) {
            out += "...(" + std::to_string(bytes.size()) + " bytes)";
            break;
        }
        const char c = bytes[i];
        // A definite-length block: show its header and size, not its data.
        if (c == '#' && i + 1 < bytes.size() && bytes[i + 1] >= '1' && bytes[i + 1] <= '9') {
            const std::size_t digits = static_cast<std::size_t>(bytes[i + 1] - '0');
            // When the header's digit count runs past the end of the input, no block is recognised
            // and the '#' is printed as text.
            if (i + 2 + digits <= bytes.size()) {
                std::size_t length = 0;
                bool ok = true;
                for (std::size_t k = 0; k < digits && ok; ++k) {
                    const char d = bytes[i + 2 + k];
                    ok = d >= '0' && d <= '9';
                    length = length * 10 + static_cast<std::size_t>(d - '0');
                }
                if (ok) {
                    out.append(bytes.substr(i, 2 + digits));
                    out += "<" + std::to_string(length) + " bytes>";
                    // min keeps a block that declares more data than is present from stepping past
                    // the end: "#15ab" gives digits 1 and length 5, but only the 2 bytes after the
                    // header are skipped.
                    i += 2 + digits + std::min(length, bytes.size() - (i + 2 + digits));
                    continue;
                }
            }
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
        ++i;
    }
    return out;
}

}  // namespace norvanesa::sim
