#include "platform/visa/event_pump.h"

namespace norvanesa::visa {

namespace {
std::atomic<int> gRunning{0};
}

EventPump::EventPump(Delivery deliver, std::size_t maxQueue) : state_(std::make_shared<State>()) {
    state_->maxQueue = maxQueue;
    gRunning.fetch_add(1);
    thread_ = std::thread(&EventPump::Run, state_, std::move(deliver));
}

EventPump::~EventPump() {
    Stop();
}

void EventPump::Run(std::shared_ptr<State> state, Delivery deliver) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stop || state->pending > 0; });
        if (state->stop) {
            break;
        }
        --state->pending;
        lock.unlock();
        deliver();
        lock.lock();
    }
    lock.unlock();
    // The delivery function may hold the last references to what it delivers to; drop it
    // before the thread counts as gone.
    deliver = nullptr;
    gRunning.fetch_sub(1);
}

void EventPump::OnServiceRequest() {
    // Notified under the lock: once it is released the delivery may destroy this pump, so
    // nothing of it is touched afterwards.
    std::lock_guard lock(state_->mutex);
    if (state_->pending >= state_->maxQueue) {
        ++state_->dropped;
        return;
    }
    ++state_->pending;
    state_->wake.notify_one();
}

void EventPump::Discard() {
    std::lock_guard lock(state_->mutex);
    state_->pending = 0;
}

void EventPump::SetMaxQueue(std::size_t maxQueue) {
    std::lock_guard lock(state_->mutex);
    state_->maxQueue = maxQueue;
}

std::size_t EventPump::Dropped() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
}

void EventPump::Stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

int EventPump::RunningThreads() {
    return gRunning.load();
}

}  // namespace norvanesa::visa
