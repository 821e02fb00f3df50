// ScriptController: the test's handle on a scripted instrument, a stand-in instrument of
// the I/O library that records every operation and answers from a script. Sessions open
// it with the resource "NVSCRIPT::<name>::INSTR" once the test support library has enabled
// the prefix (tests/support/scripted_instrument.h); any number of sessions share one
// named instrument.
//
// What the instrument does:
// - Write: records the bytes and the END flag. When a message is complete (written with
//   END, or ending in a line feed) and its text matches an answer set with SetAnswer, that
//   reply is queued.
// - Read: takes the next entry of the read queue: a reply (its bytes, then END), a
//   timeout (kErrorTimeout at once, no waiting) or a failure. An empty queue is a timeout.
// - Clear: recorded; the rest of a reply being read is dropped, the queue is kept.
// - Status byte: the value of SetStatusByte or RaiseServiceRequest; a poll clears the
//   request bit (0x40) as a serial poll does.
// - ControlREN: recorded; kErrorUnsupportedOperation when SetRemoteControlSupported(false).
// - FailNext: the next operation of that kind fails with the given code and description.
//
// This is a plain C++ interface implemented inside the I/O library module; keep the
// returned shared_ptr only while the module stays loaded (the test support library keeps
// it loaded for the whole process).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

namespace norvanesa::visa {

// The resource prefix of scripted instruments.
inline constexpr std::string_view kScriptedPrefix = "NVSCRIPT";

enum class ScriptedOperation {
    Write,
    Read,
    Clear,
    StatusByte,
    RemoteControl,
    Trigger,
};

// One operation seen by the instrument, in order.
struct ScriptedEvent {
    ScriptedOperation operation = ScriptedOperation::Write;
    std::string bytes;  // Write: the bytes written; Read: the bytes delivered
    bool end = false;   // Write: the END flag
    int value = 0;      // StatusByte: the byte returned; RemoteControl: the mode
};

// One Write call.
struct ScriptedWrite {
    std::string bytes;
    bool end = false;
    bool operator==(const ScriptedWrite&) const = default;
};

class ScriptController {
public:
    virtual ~ScriptController() = default;

    // Queues a reply for a following read; with `end` false the reply continues with the
    // next queued one.
    virtual void QueueReply(std::string_view bytes, bool end = true) = 0;
    // Queues a read that times out.
    virtual void QueueReadTimeout() = 0;
    // Queues a read that fails with `code` and `description`.
    virtual void QueueReadFailure(HRESULT code, std::string_view description) = 0;
    // Whenever a complete message equal to `command` (its trailing line feed ignored) is
    // written, queue `reply`. An empty reply removes the answer.
    virtual void SetAnswer(std::string_view command, std::string_view reply) = 0;
    // The next operation of kind `operation` fails with `code` and `description`.
    virtual void FailNext(ScriptedOperation operation, HRESULT code,
                          std::string_view description) = 0;

    virtual void SetStatusByte(std::uint8_t statusByte) = 0;
    // Sets the status byte (include the request bit 0x40) and signals a service request
    // to every session that has service requests enabled.
    virtual void RaiseServiceRequest(std::uint8_t statusByte) = 0;
    virtual void SetRemoteControlSupported(bool supported) = 0;

    // Every Write call, in order.
    virtual std::vector<ScriptedWrite> Writes() const = 0;
    // Complete messages: the bytes of consecutive writes up to each END (or line feed).
    virtual std::vector<std::string> Commands() const = 0;
    // Every operation, in order.
    virtual std::vector<ScriptedEvent> Log() const = 0;
    // Sessions open on the instrument, and how many of them have service requests enabled.
    virtual int OpenSessions() const = 0;
    virtual int ServiceRequestListeners() const = 0;

    // Forgets the log, the queue, the answers and any pending failures; the status byte
    // becomes 0 and remote control supported.
    virtual void Reset() = 0;
};

}  // namespace norvanesa::visa
