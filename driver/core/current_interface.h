// The interface whose method is running on the calling thread: the interface identifier of
// every error report made during the call.
//
// It belongs to the call, not to the driver object: each thread has its own, so a report made
// by one thread's call carries that call's interface even while other threads are calling
// other interfaces of the same object. Call frames set it on entry and put the previous value
// back on exit, so after a nested call the outer call reports under its own interface again.
#pragma once

#include "platform/com/guid.h"

namespace norvanesa::driver {

// The calling thread's current interface (all zero outside any call).
const GUID& CurrentInterface() noexcept;

// Replaces the calling thread's current interface and returns the previous one.
GUID ExchangeCurrentInterface(const GUID& iid) noexcept;

// Sets the current interface for a scope and puts the previous one back at its end, for
// members that run without a call frame but still report errors.
class InterfaceScope {
public:
    explicit InterfaceScope(const GUID& iid) noexcept : saved_(ExchangeCurrentInterface(iid)) {}
    ~InterfaceScope() { ExchangeCurrentInterface(saved_); }
    InterfaceScope(const InterfaceScope&) = delete;
    InterfaceScope& operator=(const InterfaceScope&) = delete;

private:
    GUID saved_;
};

}  // namespace norvanesa::driver
