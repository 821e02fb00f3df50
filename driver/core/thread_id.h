// The calling thread's numeric identifier as the kernel knows it (the id trace lines and the
// session lock record).
#pragma once

#include <cstdint>

namespace norvanesa::driver {

// The kernel's id of the calling thread; never 0.
std::uint32_t CurrentThreadId() noexcept;

}  // namespace norvanesa::driver
