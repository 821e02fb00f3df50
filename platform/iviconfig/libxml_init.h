// Preparing libxml2 for the store's reader and writer.
#pragma once

#include <libxml/xmlerror.h>

namespace norvanesa::iviconfig {

// While alive: libxml2 is initialised (once per process) and prints nothing on the calling
// thread. libxml2 writes some errors (encoding failures) to stderr through a per-thread
// handler even when a parse asks for silence, and the store reports every error itself.
// The thread's previous handler is restored on destruction, so no pointer into this code
// stays with libxml2 (the code may live in a module that is unloaded later).
class LibxmlScope {
public:
    LibxmlScope();
    ~LibxmlScope();
    LibxmlScope(const LibxmlScope&) = delete;
    LibxmlScope& operator=(const LibxmlScope&) = delete;

private:
    xmlGenericErrorFunc previousHandler_;
    void* previousContext_;
};

}  // namespace norvanesa::iviconfig
