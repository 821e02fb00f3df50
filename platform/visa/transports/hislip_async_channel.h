// HislipAsyncChannel: the asynchronous channel of a HiSLIP client session. A thread of its
// own reads it, because the server sends on it unasked (AsyncServiceRequest,
// AsyncInterrupted) while the session waits for answers to its own requests (status query,
// device clear, remote/local control, locks, maximum message size). The server answers
// asynchronous requests in the order it gets them, each with its response or an Error, so
// an answer that arrives after its request timed out is recognised and dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/visa/deadline.h"
#include "platform/visa/status.h"
#include "platform/visa/transport.h"
#include "platform/visa/transports/hislip_decoder.h"
#include "platform/visa/transports/hislip_message.h"
#include "platform/visa/transports/tcp_connection.h"

namespace norvanesa::visa {

class HislipAsyncChannel {
public:
    struct Answer {
        hislip::Header header;
        std::string payload;
    };

    explicit HislipAsyncChannel(TcpConnection connection);
    ~HislipAsyncChannel();
    HislipAsyncChannel(const HislipAsyncChannel&) = delete;
    HislipAsyncChannel& operator=(const HislipAsyncChannel&) = delete;

    // Pairs the channel with session `sessionId` (AsyncInitialize) and starts reading it.
    // `vendorId` receives the server's vendor id. On failure the channel is unusable.
    Status Initialize(std::uint16_t sessionId, const Deadline& deadline, std::uint16_t& vendorId);

    // Sends `request` and waits until the deadline for its answer of type `answer`. An Error
    // in answer, a FatalError or a broken channel fail with a description of what the
    // instrument said; no answer in time fails with kErrorTimeout.
    Status Transact(hislip::MessageType request, std::uint8_t control, std::uint32_t parameter,
                    std::string_view payload, hislip::MessageType answer, const Deadline& deadline,
                    Answer& out);

    // Service requests go to `sink` from now on (null: nowhere). When this returns, the
    // previous sink is neither running nor called again. Not to be called from the sink.
    void SetSink(ServiceRequestSink* sink);

    // How many AsyncInterrupted messages have arrived.
    std::uint64_t InterruptedCount() const;
    // Waits until at least `count` AsyncInterrupted messages have arrived; false when the
    // deadline passed or the channel failed first.
    bool WaitForInterrupted(std::uint64_t count, const Deadline& deadline);

    // Success while the channel works; else why it stopped (FatalError from the server, the
    // connection closed or failed).
    Status Failure() const;

    // Tells the server about a fatal error (FatalError with `code` and `text`) and stops.
    void SendFatal(hislip::FatalCode code, const std::string& text);

    // Stops the reader thread and closes the channel. Idempotent.
    void Stop();

private:
    void ReadLoop();
    void Dispatch(hislip::Message& message);
    void Fail(Status status);

    TcpConnection connection_;
    std::thread reader_;
    std::mutex transactMutex_;  // one request on the wire at a time
    std::mutex sendMutex_;      // whole messages: requests, and errors from the reader

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Status failure_;
    std::uint64_t outstanding_ = 0;  // requests sent whose answer has not arrived
    bool waiting_ = false;           // a Transact waits for the answer to the newest request
    bool answered_ = false;
    Answer answer_;
    std::uint64_t interrupted_ = 0;

    std::mutex sinkMutex_;  // held while the sink runs
    ServiceRequestSink* sink_ = nullptr;
};

}  // namespace norvanesa::visa
