// Deadline: the point in time by which an I/O operation must finish, derived from a VISA
// timeout in milliseconds. The VISA infinite timeout (0xFFFFFFFF, -1 as a 32-bit long)
// gives a deadline that never passes.
#pragma once

#include <chrono>
#include <cstdint>

namespace norvanesa::visa {

// The VISA timeout value that means "wait for ever".
inline constexpr std::int32_t kInfiniteTimeout = -1;

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // A deadline that never passes.
    static Deadline Never() noexcept { return Deadline(); }

    // The deadline `timeoutMs` from now; kInfiniteTimeout (or any negative value) never
    // passes, 0 has already passed (operations then complete only with data at hand).
    static Deadline After(std::int32_t timeoutMs) noexcept {
        if (timeoutMs < 0) {
            return Never();
        }
        return Deadline(Clock::now() + std::chrono::milliseconds(timeoutMs));
    }

    bool IsInfinite() const noexcept { return infinite_; }
    bool Expired() const noexcept { return !infinite_ && Clock::now() >= at_; }

    // Milliseconds left, rounded up, for poll(): -1 when infinite, 0 when expired.
    int RemainingMs() const noexcept {
        if (infinite_) {
            return -1;
        }
        auto left = at_ - Clock::now();
        if (left <= Clock::duration::zero()) {
            return 0;
        }
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
    }

    // The earlier of two deadlines.
    static Deadline Earliest(const Deadline& a, const Deadline& b) noexcept {
        if (a.infinite_) {
            return b;
        }
        if (b.infinite_) {
            return a;
        }
        return a.at_ <= b.at_ ? a : b;
    }

    Clock::time_point At() const noexcept { return at_; }

private:
    Deadline() noexcept = default;
    explicit Deadline(Clock::time_point at) noexcept : infinite_(false), at_(at) {}

    bool infinite_ = true;
    Clock::time_point at_{};
};

}  // namespace norvanesa::visa
