// The exclusive lock of one VXI-11 device (instN), shared by every link to it. A link that
// holds it may use the device; other links wait for it (waitlock flag) or are refused with
// error 11. Waits end early when the waiting link's operation is aborted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace norvanesa::sim {

class Vxi11DeviceLock {
public:
    /// 0 when link `lid` may use the device; otherwise, with `wait`, waits up to
    /// `timeoutMs` for the holder to let go, and 11 if it does not (or `aborted` is set).
    std::int32_t Access(std::int32_t lid, bool wait, std::uint32_t timeoutMs,
                        const std::atomic<bool>& aborted);
    /// Takes the lock for `lid`: 0, or 11 when `lid` already holds it or another link still
    /// does after the wait.
    std::int32_t Acquire(std::int32_t lid, bool wait, std::uint32_t timeoutMs,
                         const std::atomic<bool>& aborted);
    /// 0, or 12 when `lid` does not hold the lock.
    std::int32_t Release(std::int32_t lid);
    /// Lets go of the lock if `lid` holds it (a link that goes away).
    void ReleaseIfHeld(std::int32_t lid);
    /// Wakes waiters so they look at their abort flags.
    void Wake();

private:
    // Waits until the device is free for `lid`; false on time-out or abort.
    bool WaitFree(std::unique_lock<std::mutex>& lock, std::int32_t lid, bool wait,
                  std::uint32_t timeoutMs, const std::atomic<bool>& aborted);

    std::mutex mutex_;
    std::condition_variable released_;
    std::int32_t holder_ = 0;  // 0: nobody (link ids start at 1)
};

}  // namespace norvanesa::sim
