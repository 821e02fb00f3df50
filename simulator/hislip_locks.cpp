/*
 * Arbitrates the HiSLIP lock among sessions, with all state under one mutex: an optional exclusive
 * owner, the current shared key and the set of sessions holding it. Request blocks on a condition
 * variable until CanTakeLocked allows the lock, the timeout passes or Shutdown is called. Release,
 * ReleaseAll and Shutdown each notify after changing the state, so every waiter re-checks its
 * predicate.
 */
#include "simulator/hislip_locks.h"

#include "platform/visa/transports/hislip_message.h"

namespace norvanesa::sim {

// Must be called with mutex_ held. An exclusive owner other than the caller blocks both kinds of
// lock.
bool HislipLockTable::CanTakeLocked(std::uint16_t session, std::string_view key) const {
    if (exclusiveOwner_ && *exclusiveOwner_ != session)
        return false;
    if (key.empty()) {
        // Exclusive: nobody else may share the instrument, unless this client shares it
        // too (it upgrades its shared lock).
        return sharedHolders_.empty() || sharedHolders_.count(session) != 0;
    }
    // A shared request succeeds when nobody shares yet or the key matches; a different key waits
    // until every holder has released.
    return sharedHolders_.empty() || sharedKey_ == key;
}

std::uint8_t HislipLockTable::Request(std::uint16_t session, std::string_view key,
                                      std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const bool exclusive = key.empty();
    // Asking again for a lock already held fails at once with kLockError, without waiting.
    if (exclusive ? exclusiveOwner_ == session : sharedHolders_.count(session) != 0)
        return hislip::kLockError;
    // With the predicate form, a zero timeout checks once and returns.
    const bool granted =
        changed_.wait_for(lock, timeout, [&] { return shutdown_ || CanTakeLocked(session, key); });
    if (!granted || shutdown_)
        return hislip::kLockFailure;
    if (exclusive) {
        exclusiveOwner_ = session;
    } else {
        // The first shared holder sets the key; later holders only match it.
        sharedKey_ = key;
        sharedHolders_.insert(session);
    }
    return hislip::kLockSuccess;
}

std::uint8_t HislipLockTable::Release(std::uint16_t session) {
    std::uint8_t result = hislip::kLockError;
    {
        std::lock_guard lock(mutex_);
        // The exclusive lock goes first: a client holding both needs a second Release to drop its
        // shared lock.
        if (exclusiveOwner_ == session) {
            exclusiveOwner_.reset();
            result = hislip::kLockSuccess;
        } else if (sharedHolders_.erase(session) != 0) {
            if (sharedHolders_.empty())
                sharedKey_.clear();
            result = hislip::kLockSharedReleased;
        }
    }
    changed_.notify_all();
    return result;
}

void HislipLockTable::ReleaseAll(std::uint16_t session) {
    {
        std::lock_guard lock(mutex_);
        if (exclusiveOwner_ == session)
            exclusiveOwner_.reset();
        if (sharedHolders_.erase(session) != 0 && sharedHolders_.empty())
            sharedKey_.clear();
    }
    changed_.notify_all();
}

HislipLockTable::Info HislipLockTable::Query() const {
    std::lock_guard lock(mutex_);
    Info info;
    info.exclusiveHeld = exclusiveOwner_.has_value();
    // The union counts a client holding both locks once. For example, shared {2, 4} plus exclusive
    // owner 2 gives 2 holders.
    std::set<std::uint16_t> holders = sharedHolders_;
    if (exclusiveOwner_)
        holders.insert(*exclusiveOwner_);
    info.holders = static_cast<std::uint32_t>(holders.size());
    return info;
}

void HislipLockTable::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    changed_.notify_all();
}

}  // namespace norvanesa::sim
