// The SCPI error/event queue: first in, first out, bounded; when it overflows the newest
// entry is replaced by -350 "Queue overflow".
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace norvanesa::sim {

struct ErrorEntry {
    int code = 0;
    std::string text;  ///< standard text, with ";<detail>" when a detail was given
};

class ErrorQueue {
public:
    /// `capacity` is the number of entries the queue holds, overflow marker included
    /// (at least 2).
    explicit ErrorQueue(std::size_t capacity = 32);

    /// Adds an error. When the queue is full the newest entry becomes -350 "Queue overflow"
    /// and the new error is lost. The text is cut to 255 characters.
    void Push(int code, const std::string& detail = {});
    /// Takes the oldest entry; an empty queue gives 0 "No error".
    ErrorEntry Pop();
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }
    void Clear() { entries_.clear(); }

    /// The `SYST:ERR?` form of an entry: `<code>,"<text>"`, with "+" before codes >= 0
    /// (so the empty queue answers `+0,"No error"`), quotes in the text doubled.
    static std::string Format(const ErrorEntry& entry);

private:
    std::size_t capacity_;
    std::deque<ErrorEntry> entries_;
};

}  // namespace norvanesa::sim
