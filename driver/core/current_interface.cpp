/*
 * Keeps the current interface in a thread_local GUID, so each thread reads and exchanges its own
 * value without locking.
 */
#include "driver/core/current_interface.h"

namespace norvanesa::driver {

namespace {

thread_local GUID t_currentInterface{};

}  // namespace

const GUID& CurrentInterface() noexcept {
    return t_currentInterface;
}

GUID ExchangeCurrentInterface(const GUID& iid) noexcept {
    GUID previous = t_currentInterface;
    t_currentInterface = iid;
    return previous;
}

}  // namespace norvanesa::driver
