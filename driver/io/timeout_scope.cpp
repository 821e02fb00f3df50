/*
 * Swaps a session's timeout in at construction and puts the saved one back in the destructor, only
 * when reading the old value succeeded.
 */
#include "driver/io/timeout_scope.h"

namespace norvanesa::driver {

TimeoutScope::TimeoutScope(IVisaSession* session, LONG timeout) noexcept : session_(session) {
    if (timeout < -1 || session_ == nullptr)
        return;
    LONG current = 0;
    if (FAILED(session_->get_Timeout(&current)))
        return;
    saved_ = current;
    restore_ = true;
    session_->put_Timeout(timeout);
}

TimeoutScope::~TimeoutScope() {
    if (restore_)
        session_->put_Timeout(saved_);
}

}  // namespace norvanesa::driver
