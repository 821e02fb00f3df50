// HislipLockTable: the instrument's lock as HiSLIP clients share it. One client at a time
// may hold the exclusive lock; any number may hold the shared lock as long as they name the
// same key; a client may hold both, and a client holding the shared lock may take the
// exclusive one. The table only arbitrates: messages from clients without the lock are
// still served, as the I/O library of each client enforces the lock on its own side.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace norvanesa::sim {

class HislipLockTable {
public:
    struct Info {
        bool exclusiveHeld = false;
        std::uint32_t holders = 0;  ///< clients holding any lock (both kinds count once)
    };

    /// Asks for the exclusive lock (empty `key`) or the shared lock with `key` for client
    /// `session`, waiting up to `timeout` for it. Returns an AsyncLockResponse control
    /// code: kLockSuccess, kLockFailure (not free before the timeout) or kLockError (the
    /// client already holds that lock).
    std::uint8_t Request(std::uint16_t session, std::string_view key,
                         std::chrono::milliseconds timeout);
    /// Releases the client's exclusive lock if it has one, else its shared lock. Returns
    /// kLockSuccess (exclusive released), kLockSharedReleased or kLockError (none held).
    std::uint8_t Release(std::uint16_t session);
    /// Releases every lock of a client that has gone.
    void ReleaseAll(std::uint16_t session);
    Info Query() const;
    /// Wakes every waiting request, which then fails; later requests fail at once.
    void Shutdown();

private:
    bool CanTakeLocked(std::uint16_t session, std::string_view key) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::uint16_t> exclusiveOwner_;
    std::string sharedKey_;
    std::set<std::uint16_t> sharedHolders_;
    bool shutdown_ = false;
};

}  // namespace norvanesa::sim
