// EventPump: the thread a session owns for delivering service-request events. A transport
// signals a request (ServiceRequestSink) from whatever thread it likes; the pump queues it
// and calls the delivery function on its own thread, one event at a time.
//
// Stop() ends the thread and, called from any other thread, waits for it, so that no
// delivery runs after it returns. Called from inside a delivery (a handler that releases
// its own session), it cannot wait for itself: it lets the thread finish on its own after
// the delivery returns, touching nothing but the pump's shared state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/visa/transport.h"

namespace norvanesa::visa {

class EventPump final : public ServiceRequestSink {
public:
    using Delivery = std::function<void()>;

    // `deliver` is called once per queued event on the pump's thread; at most `maxQueue`
    // events wait (further ones are dropped and counted).
    EventPump(Delivery deliver, std::size_t maxQueue);
    ~EventPump();
    EventPump(const EventPump&) = delete;
    EventPump& operator=(const EventPump&) = delete;

    void OnServiceRequest() override;

    // Drops queued events that have not been delivered yet.
    void Discard();
    void SetMaxQueue(std::size_t maxQueue);
    std::size_t Dropped() const;

    void Stop();

    // Pump threads still running in this process (a module must not be unloaded while one
    // is finishing after a stop from inside its own delivery).
    static int RunningThreads();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::size_t pending = 0;
        std::size_t maxQueue = 50;
        std::size_t dropped = 0;
        bool stop = false;
    };
    static void Run(std::shared_ptr<State> state, Delivery deliver);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace norvanesa::visa
