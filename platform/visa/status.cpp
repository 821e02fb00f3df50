/*
 * Prefixes context to a failing status's description; a successful status is returned unchanged.
 */
#include "platform/visa/status.h"

namespace norvanesa::visa {

Status Status::WithContext(const std::string& context) const {
    if (ok()) {
        return *this;
    }
    return Status(code_, context + ": " + description_);
}

}  // namespace norvanesa::visa
