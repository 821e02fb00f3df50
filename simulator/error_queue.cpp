/*
 * Keeps SCPI errors in a bounded deque and renders each one in the SYST:ERR? form.
 */
#include "simulator/error_queue.h"

#include <algorithm>

#include "simulator/scpi_error.h"

namespace norvanesa::sim {

namespace {
constexpr std::size_t kMaxText = 255;
}

// A capacity below 2 is raised to 2, so at least one real error can sit before the overflow
// marker.
ErrorQueue::ErrorQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 2)) {}

void ErrorQueue::Push(int code, const std::string& detail) {
    if (entries_.size() >= capacity_) {
        // Overwriting instead of appending keeps the size at capacity. Later errors overwrite the
        // same marker again.
        entries_.back() =
            ErrorEntry{err::kQueueOverflow, std::string(ErrorText(err::kQueueOverflow))};
        return;
    }
    std::string text(ErrorText(code));
    if (!detail.empty()) {
        text += ';';
        text += detail;
    }
    // The cut is made after the detail is appended, so a long detail loses its end first.
    if (text.size() > kMaxText)
        text.resize(kMaxText);
    entries_.push_back(ErrorEntry{code, std::move(text)});
}

ErrorEntry ErrorQueue::Pop() {
    if (entries_.empty())
        return ErrorEntry{0, std::string(ErrorText(0))};
    ErrorEntry entry = std::move(entries_.front());
    entries_.pop_front();
    return entry;
}

std::string ErrorQueue::Format(const ErrorEntry& entry) {
    std::string out = entry.code >= 0 ? "+" : "";
    out += std::to_string(entry.code);
    out += ",\"";
    for (char c : entry.text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

}  // namespace norvanesa::sim
