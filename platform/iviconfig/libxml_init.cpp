#include "platform/iviconfig/libxml_init.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <mutex>

namespace norvanesa::iviconfig {

namespace {

void Silent(void*, const char*, ...) {}

}  // namespace

void PrepareLibxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlThrDefSetGenericErrorFunc(nullptr, Silent);
    });
    thread_local bool quiet = false;
    if (!quiet) {
        xmlSetGenericErrorFunc(nullptr, Silent);
        quiet = true;
    }
}

}  // namespace norvanesa::iviconfig
