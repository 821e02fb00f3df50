// One-time initialisation of libxml2 for the store's reader and writer.
#pragma once

namespace norvanesa::iviconfig {

// Initialises libxml2 once per process; safe to call from any thread, any number of times.
void EnsureLibxmlInitialized();

}  // namespace norvanesa::iviconfig
