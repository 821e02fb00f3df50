/*
 * Out-of-line members of the store entries: PublishedApi's message label and DriverSession's
 * lookup of a virtual name.
 */
#include "platform/iviconfig/store_entities.h"

#include <algorithm>

namespace norvanesa::iviconfig {

std::string PublishedApi::Label() const {
    return name + " " + std::to_string(majorVersion) + "." + std::to_string(minorVersion) + " " +
           type;
}

VirtualNamePtr DriverSession::FindVirtualName(std::string_view wanted) const {
    // Exact, case-sensitive match; the first of several equal names wins.
    auto it = std::find_if(virtualNames.begin(), virtualNames.end(),
                           [&](const VirtualNamePtr& v) { return v->name == wanted; });
    return it == virtualNames.end() ? nullptr : *it;
}

}  // namespace norvanesa::iviconfig
