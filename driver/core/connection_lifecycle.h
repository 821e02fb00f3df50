// Initialize and Close: connecting a driver object to one instrument (real, or simulated
// through the playback connection the configuration store names) and releasing it again.
// These are the method bodies; the callers run them in their call frames (Initialize
// unguarded, Close guarded).
#pragma once

#include "driver/core/driver_core.h"

namespace norvanesa::driver {

// Resolves the resource name through the configuration store, applies the option string,
// opens the connection, marks the session initialised, runs the post-connection step, and
// then the identity check (IdQuery) and the reset (Reset, not while simulating).
HRESULT InitializeDriver(DriverCore& core, const InitializeArguments& arguments) noexcept;

// Closes the connection, releases the configuration-store objects, clears the initialised
// and identity state and runs the post-close step. Message 0x0E when not initialised.
HRESULT CloseDriver(DriverCore& core) noexcept;

}  // namespace norvanesa::driver
