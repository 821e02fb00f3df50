/*
 * Implements the edge-detecting update of one status register's condition and the destructive read
 * of its event register.
 */
#include "simulator/status_register.h"

namespace norvanesa::sim {

void StatusRegister::SetCondition(std::uint16_t value) {
    value &= kMask;
    // Example: condition 0b0101 with value 0b0011 gives rising 0b0010 and falling 0b0100. With the
    // default filters (positive all ones, negative 0), only 0b0010 is latched into the event
    // register.
    const std::uint16_t rising = static_cast<std::uint16_t>(~condition_ & value);
    const std::uint16_t falling = static_cast<std::uint16_t>(condition_ & ~value);
    event_ |= static_cast<std::uint16_t>((rising & ptr_) | (falling & ntr_));
    condition_ = value;
}

void StatusRegister::SetConditionBits(std::uint16_t mask, bool on) {
    SetCondition(on ? static_cast<std::uint16_t>(condition_ | mask)
                    : static_cast<std::uint16_t>(condition_ & ~mask));
}

std::uint16_t StatusRegister::TakeEvent() {
    const std::uint16_t value = event_;
    event_ = 0;
    return value;
}

}  // namespace norvanesa::sim
