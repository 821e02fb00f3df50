/*
 * Initialises libxml2 once per process, and for as long as the object lives silences the calling
 * thread's generic error handler.
 */
#include "platform/iviconfig/libxml_init.h"

#include <libxml/globals.h>
#include <libxml/parser.h>

#include <mutex>

namespace norvanesa::iviconfig {

namespace {

void Silent(void*, const char*, ...) {}

}  // namespace

LibxmlScope::LibxmlScope() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    // Saved before the swap so that the destructor puts back this thread's own handler and
    // context, not a default one.
    previousHandler_ = xmlGenericError;
    previousContext_ = xmlGenericErrorContext;
    xmlSetGenericErrorFunc(nullptr, Silent);
}

LibxmlScope::~LibxmlScope() {
    xmlSetGenericErrorFunc(previousContext_, previousHandler_);
}

}  // namespace norvanesa::iviconfig
