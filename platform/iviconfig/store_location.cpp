#include "platform/iviconfig/store_location.h"

#include <cstdlib>

namespace norvanesa::iviconfig {

std::string MasterLocation() {
    if (const char* fromEnvironment = std::getenv(kMasterLocationVariable);
        fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return kDefaultMasterLocation;
}

}  // namespace norvanesa::iviconfig
