#include "platform/iviconfig/libxml_init.h"

#include <libxml/parser.h>

#include <mutex>

namespace norvanesa::iviconfig {

void EnsureLibxmlInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace norvanesa::iviconfig
