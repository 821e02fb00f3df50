// Preparing libxml2 for the store's reader and writer.
#pragma once

namespace norvanesa::iviconfig {

// Initialises libxml2 once per process and stops it from printing on the calling thread:
// libxml2 writes some errors (encoding failures) to stderr through a per-thread handler
// even when a parse asks for silence, and the store reports every error itself.
// Call before each use of libxml2; safe from any thread, any number of times.
void PrepareLibxml();

}  // namespace norvanesa::iviconfig
