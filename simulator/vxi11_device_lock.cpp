/*
 * Implements the device lock as one holder id under a mutex, with a condition variable that
 * Release and Wake signal. Access and Acquire both wait through WaitFree while holding the mutex.
 * Release clears the holder and wakes every waiter. Wake only nudges waiters so that an abort flag
 * set elsewhere gets seen.
 */
#include "simulator/vxi11_device_lock.h"

#include <chrono>

#include "platform/oncrpc/vxi11_messages.h"

namespace norvanesa::sim {

namespace vxi11 = oncrpc::vxi11;

bool Vxi11DeviceLock::WaitFree(std::unique_lock<std::mutex>& lock, std::int32_t lid, bool wait,
                               std::uint32_t timeoutMs, const std::atomic<bool>& aborted) {
    // The device counts as free both when nobody holds it and when the asking link is the holder.
    auto free = [&] { return holder_ == 0 || holder_ == lid; };
    if (free())
        return true;
    // Without waitlock, or with a zero timeout, a busy device is refused at once rather than
    // waited for.
    if (!wait || timeoutMs == 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    released_.wait_until(lock, deadline, [&] { return free() || aborted.load(); });
    // Checked again after the wait, so an abort wins even if the lock came free at the same
    // moment.
    return free() && !aborted.load();
}

std::int32_t Vxi11DeviceLock::Access(std::int32_t lid, bool wait, std::uint32_t timeoutMs,
                                     const std::atomic<bool>& aborted) {
    std::unique_lock lock(mutex_);
    return WaitFree(lock, lid, wait, timeoutMs, aborted) ? vxi11::kNoError
                                                         : vxi11::kDeviceLockedByAnotherLink;
}

std::int32_t Vxi11DeviceLock::Acquire(std::int32_t lid, bool wait, std::uint32_t timeoutMs,
                                      const std::atomic<bool>& aborted) {
    std::unique_lock lock(mutex_);
    // Locking twice from the same link is refused, not treated as a no-op.
    if (holder_ == lid)
        return vxi11::kDeviceLockedByAnotherLink;
    if (!WaitFree(lock, lid, wait, timeoutMs, aborted))
        return vxi11::kDeviceLockedByAnotherLink;
    holder_ = lid;
    return vxi11::kNoError;
}

std::int32_t Vxi11DeviceLock::Release(std::int32_t lid) {
    {
        std::lock_guard lock(mutex_);
        if (holder_ != lid)
            return vxi11::kNoLockHeldByThisLink;
        holder_ = 0;
    }
    released_.notify_all();
    return vxi11::kNoError;
}

void Vxi11DeviceLock::ReleaseIfHeld(std::int32_t lid) {
    (void)Release(lid);
}

void Vxi11DeviceLock::Wake() {
    { std::lock_guard lock(mutex_); }
    released_.notify_all();
}

}  // namespace norvanesa::sim
