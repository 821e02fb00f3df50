// DriverPart: what every interface implementation of the main driver object shares. Each
// implementation class derives from its interface and from nothing else; it reaches the
// session, the error reports and the object's own interfaces through Core(), which the main
// object (one DriverCore for all of them) provides once for all its parts.
#pragma once

#include "driver/core/driver_core.h"

namespace norvanesa::driver {

// Declares Core() in an interface implementation class. The main object overrides it.
#define NV_DRIVER_PART_CORE() virtual ::norvanesa::driver::DriverCore& Core() noexcept = 0

}  // namespace norvanesa::driver
