// Outcome of an RPC-level operation (connect, send, receive, call): a code a caller can act
// on and a description a person can read. Cheap on the success path.
#pragma once

#include <chrono>
#include <string>
#include <utility>

namespace norvanesa::oncrpc {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
/// A deadline that never passes.
inline constexpr TimePoint kNoDeadline = TimePoint::max();

enum class RpcErrc {
    Ok,
    Timeout,      ///< the deadline passed; the connection is still usable
    Cancelled,    ///< the cancel descriptor became readable (the owner is stopping)
    Closed,       ///< the peer closed the connection (or reset it)
    Io,           ///< a system call failed; the description names it
    Unreachable,  ///< no connection could be made (refused, no route, unknown host)
    Protocol,     ///< the peer sent bytes that are no valid record or reply
    Rejected,     ///< the peer answered the call with an RPC-level refusal
};

class [[nodiscard]] RpcStatus {
public:
    RpcStatus() = default;
    RpcStatus(RpcErrc code, std::string message) : code_(code), message_(std::move(message)) {}

    bool ok() const { return code_ == RpcErrc::Ok; }
    RpcErrc code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    RpcErrc code_ = RpcErrc::Ok;
    std::string message_;
};

/// What a blocking socket operation waits for: a deadline, and optionally a descriptor
/// (an eventfd or pipe) whose readability cancels the wait.
struct Wait {
    TimePoint deadline = kNoDeadline;
    int cancelFd = -1;
};

}  // namespace norvanesa::oncrpc
