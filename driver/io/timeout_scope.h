// TimeoutScope: a session timeout for the duration of one call.
//
// With a timeout of -1 or more and an open session, the session's timeout is read and, when
// that worked, replaced by the given one; at the end of the scope the saved value is put
// back, also when the transfer in between failed. A timeout below -1 (-2 by convention)
// changes nothing.
#pragma once

#include "idl/VisaComLib.h"

namespace norvanesa::driver {

class TimeoutScope {
public:
    TimeoutScope(IVisaSession* session, LONG timeout) noexcept;
    ~TimeoutScope();
    TimeoutScope(const TimeoutScope&) = delete;
    TimeoutScope& operator=(const TimeoutScope&) = delete;

private:
    IVisaSession* session_;
    LONG saved_ = -2;
    bool restore_ = false;
};

}  // namespace norvanesa::driver
