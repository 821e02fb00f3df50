/*
 * Wait takes the one-count semaphore and counts the hold; Release gives a count back only for such
 * a hold; the call-frame wait passes through the semaphore once.
 */
#include "driver/core/session_lock.h"

namespace norvanesa::driver {

HRESULT SessionLock::Wait() noexcept {
    semaphore_.acquire();
    taken_.fetch_add(1, std::memory_order_acq_rel);
    return S_OK;
}

HRESULT SessionLock::Release() noexcept {
    int taken = taken_.load(std::memory_order_acquire);
    while (taken > 0) {
        // A failed exchange reloads taken, so the loop ends without releasing once another Release
        // has brought it to zero first.
        if (taken_.compare_exchange_weak(taken, taken - 1, std::memory_order_acq_rel)) {
            semaphore_.release();
            break;
        }
    }
    return S_OK;
}

void SessionLock::WaitWhileHeldElsewhere(std::uint32_t callingThread) noexcept {
    if (count_.load(std::memory_order_acquire) <= 0)
        return;
    if (ownerThread_.load(std::memory_order_acquire) == callingThread)
        return;
    semaphore_.acquire();
    semaphore_.release();
}

}  // namespace norvanesa::driver
