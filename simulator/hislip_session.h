// HislipSession: one HiSLIP client of the simulator, with its synchronous and asynchronous
// channel, mapped onto a Session of the shared Instrument.
//
// Synchronous channel: Data/DataEnd/Trigger carry program messages (Session::Write with
// END on DataEnd); every response is sent as soon as it exists, as Data messages no larger
// than the client accepts and a final DataEnd, all carrying the MessageID of the message
// that produced it. Synchronized mode only: the RMT-delivered flag is tracked, a new
// message while a sent response was not delivered queues -410 "Query INTERRUPTED", and a
// response about to end while the next program message is already queued is dropped with
// Interrupted (synchronous) and AsyncInterrupted (asynchronous).
//
// Asynchronous channel: maximum message size, device clear (acknowledged at once; the
// synchronous channel then discards program messages until DeviceClearComplete and answers
// DeviceClearAcknowledge), status query (the status byte of a serial poll with the MAV rule
// of Synchronized mode), remote/local control, locks and lock info. Service requests of the
// Session go out as AsyncServiceRequest. Messages that name an earlier synchronous message
// (status query, remote/local control, lock release) wait briefly until that message has
// been processed, so they act after it as the client intends.
//
// Bad input: a broken header is answered with FatalError and ends the session; an unknown
// or misplaced message type, a bad control code or an oversized payload with Error, after
// which the session carries on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "simulator/hislip_channel.h"
#include "simulator/hislip_locks.h"
#include "simulator/instrument.h"
#include "simulator/session.h"

namespace norvanesa::sim {

class HislipSession {
public:
    struct Settings {
        std::uint16_t id = 0;
        std::uint16_t version = hislip::kHighestVersion;  ///< negotiated with the client
        std::uint64_t maxMessageSize = 0;                 ///< what this server accepts
        std::uint16_t vendorId = 0;                       ///< AsyncInitializeResponse
        std::function<void(std::string_view line)> log;   ///< empty: no logging
    };

    HislipSession(Instrument& instrument, HislipLockTable& locks, Settings settings,
                  std::shared_ptr<HislipChannel> sync);
    ~HislipSession();
    HislipSession(const HislipSession&) = delete;
    HislipSession& operator=(const HislipSession&) = delete;

    std::uint16_t id() const { return settings_.id; }

    /// Pairs the asynchronous channel and answers AsyncInitializeResponse; false (nothing
    /// sent) when the session already has one or is closed.
    bool AttachAsync(std::shared_ptr<HislipChannel> async);
    /// Serves the synchronous channel until it closes or fails, then closes the session.
    void RunSynchronous();
    /// Serves the asynchronous channel until it closes or fails, then closes the session.
    void RunAsynchronous();
    /// Ends the session: both channels shut down, its locks are released and any wait
    /// (an injected reply delay, a lock request) ends. Idempotent, any thread.
    void Close();

private:
    bool HandleSynchronous(const hislip::Message& message);
    bool HandleProgramData(const hislip::Message& message);
    bool SendResponses(std::uint32_t messageId);
    void FinishDeviceClear(std::uint8_t features);
    bool HandleAsynchronous(const hislip::Message& message);
    void AnswerStatusQuery(const hislip::Header& header);
    /// Answers a message this side does not take with Error (unknown, misplaced, or from a
    /// later protocol version).
    void Reject(HislipChannel& channel, const hislip::Header& header, bool synchronous);
    void Fatal(HislipChannel& channel, hislip::FatalCode code, const std::string& text);
    void ReportRefusal(HislipChannel& channel, HislipChannel::Receive what,
                       const hislip::Message& message);
    /// Waits (bounded) until the synchronous message `messageId` has been processed.
    void WaitForProgress(std::uint32_t messageId);
    /// True while responses must not be sent: a device clear is under way or the session
    /// is closing.
    bool Halted();
    std::shared_ptr<HislipChannel> async();
    void Log(const std::string& line) const;

    Instrument& instrument_;
    HislipLockTable& locks_;
    const Settings settings_;
    const std::string tag_;
    Session session_;
    const std::shared_ptr<HislipChannel> sync_;

    std::mutex mutex_;
    std::condition_variable progress_;
    std::shared_ptr<HislipChannel> async_;
    bool closed_ = false;
    bool clearing_ = false;         // between AsyncDeviceClear and DeviceClearComplete
    bool rmtExpected_ = false;      // a DataEnd went out and its delivery is not confirmed
    bool responsePending_ = false;  // the response to lastReceivedId_ is sent or on its way
    std::uint32_t lastReceivedId_ = hislip::kNoMessageId;
    std::uint32_t processedId_ = hislip::kNoMessageId;
    std::uint64_t clientMaxMessage_;
};

}  // namespace norvanesa::sim
