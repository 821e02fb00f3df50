// SessionLock: the lock application components take on a driver session through the host
// interface (a semaphore of one count), with the count and owner the call frames look at.
//
// The driver's own operations never change the count or the owner; call frames wait for the
// lock only while another thread holds it with a count above zero.
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore>

#include "platform/com/hresult.h"

namespace norvanesa::driver {

class SessionLock {
public:
    SessionLock() = default;
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    // Number of times the lock is held (lockCount).
    LONG Count() const noexcept { return count_.load(std::memory_order_acquire); }
    // The thread that holds the lock (lockOwnerThread), 0 when none is recorded.
    ULONG OwnerThread() const noexcept { return ownerThread_.load(std::memory_order_acquire); }

    // Waits without time limit until the semaphore can be taken, and holds it.
    HRESULT Wait() noexcept;
    // Gives back one count of the semaphore. A release without a matching Wait is ignored:
    // the semaphore never counts above one.
    HRESULT Release() noexcept;

    // The call frame's lock wait: when the count is above zero and another thread is the
    // owner, waits until the semaphore can be taken and gives it back at once.
    void WaitWhileHeldElsewhere(std::uint32_t callingThread) noexcept;

private:
    std::counting_semaphore<1> semaphore_{1};
    std::atomic<int> taken_{0};  // counts held through Wait and not yet released
    std::atomic<LONG> count_{0};
    std::atomic<ULONG> ownerThread_{0};
};

}  // namespace norvanesa::driver
