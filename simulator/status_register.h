// One SCPI status register: condition, event, enable and the two transition filters.
#pragma once

#include <cstdint>

namespace norvanesa::sim {

class StatusRegister {
public:
    /// Bit 15 of every SCPI status register is always 0.
    static constexpr std::uint16_t kMask = 0x7FFF;

    std::uint16_t condition() const { return condition_; }
    std::uint16_t event() const { return event_; }
    std::uint16_t enable() const { return enable_; }
    std::uint16_t positive_filter() const { return ptr_; }
    std::uint16_t negative_filter() const { return ntr_; }

    /// Sets the condition register; a bit going 0->1 latches into the event register when
    /// its positive filter bit is set, a bit going 1->0 when its negative filter bit is set.
    void SetCondition(std::uint16_t value);
    /// Sets or clears the bits of `mask` in the condition register (with transition filtering).
    void SetConditionBits(std::uint16_t mask, bool on);
    /// Destructive read of the event register.
    std::uint16_t TakeEvent();
    void ClearEvent() { event_ = 0; }
    void SetEnable(std::uint16_t value) { enable_ = value & kMask; }
    void SetPositiveFilter(std::uint16_t value) { ptr_ = value & kMask; }
    void SetNegativeFilter(std::uint16_t value) { ntr_ = value & kMask; }
    /// The summary bit this register reports to its parent: (event AND enable) != 0.
    bool Summary() const { return (event_ & enable_) != 0; }

private:
    std::uint16_t condition_ = 0;
    std::uint16_t event_ = 0;
    std::uint16_t enable_ = 0;
    std::uint16_t ptr_ = kMask;
    std::uint16_t ntr_ = 0;
};

}  // namespace norvanesa::sim
