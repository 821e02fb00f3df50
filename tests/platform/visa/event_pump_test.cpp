#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/visa/event_pump.h"

namespace norvanesa::visa {
namespace {

// Counts deliveries and lets the test wait for a number of them.
struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::thread::id thread;

    void Hit() {
        std::lock_guard lock(mutex);
        ++count;
        thread = std::this_thread::get_id();
        changed.notify_all();
    }
    bool WaitFor(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
};

TEST(EventPump, DeliversEachRequestOnItsOwnThread) {
    Counter counter;
    EventPump pump([&] { counter.Hit(); }, 50);
    pump.OnServiceRequest();
    pump.OnServiceRequest();
    ASSERT_TRUE(counter.WaitFor(2));
    EXPECT_NE(counter.thread, std::this_thread::get_id());
}

TEST(EventPump, StopWaitsForARunningDeliveryAndEndsDelivery) {
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    auto pump = std::make_unique<EventPump>(
        [&] {
            ++calls;
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        },
        50);
    pump->OnServiceRequest();
    while (!inside) {
        std::this_thread::yield();
    }
    pump->OnServiceRequest();  // queued behind the running one, dropped by the stop
    pump->Stop();
    EXPECT_TRUE(finished) << "Stop returned while a delivery was still running";
    pump->OnServiceRequest();
    pump.reset();
    EXPECT_EQ(calls.load(), 1);
}

TEST(EventPump, StopFromInsideADeliveryDoesNotDeadlock) {
    Counter counter;
    std::unique_ptr<EventPump> pump;
    std::mutex pumpMutex;
    pump = std::make_unique<EventPump>(
        [&] {
            // What a handler that releases its own session does: destroy the pump.
            std::unique_ptr<EventPump> mine;
            {
                std::lock_guard lock(pumpMutex);
                mine = std::move(pump);
            }
            mine.reset();
            counter.Hit();
        },
        50);
    pump->OnServiceRequest();
    ASSERT_TRUE(counter.WaitFor(1));
    // The detached thread finishes on its own.
    for (int i = 0; i < 1000 && EventPump::RunningThreads() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(EventPump::RunningThreads(), 0);
}

TEST(EventPump, QueueIsBounded) {
    std::mutex gate;
    std::unique_lock hold(gate);
    Counter counter;
    EventPump pump(
        [&] {
            std::lock_guard wait(gate);
            counter.Hit();
        },
        2);
    for (int i = 0; i < 10; ++i) {
        pump.OnServiceRequest();
    }
    hold.unlock();
    ASSERT_TRUE(counter.WaitFor(2));
    // One may have been taken off the queue before the rest arrived; at most 3 delivered.
    EXPECT_GE(pump.Dropped(), 7u);
}

}  // namespace
}  // namespace norvanesa::visa
