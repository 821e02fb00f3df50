#include "platform/iviconfig/store_location.h"

#include <cstdlib>

namespace norvanesa::iviconfig {

std::string MasterLocation() {
    if (const char* fromEnvironment = std::getenv(kMasterLocationVariable);
        fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return kDefaultMasterLocation;
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.empty() || b.empty())
        return false;
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec))
        return true;
    std::error_code ecA;
    std::error_code ecB;
    auto canonicalA = std::filesystem::weakly_canonical(a, ecA);
    auto canonicalB = std::filesystem::weakly_canonical(b, ecB);
    return !ecA && !ecB && canonicalA == canonicalB;
}

}  // namespace norvanesa::iviconfig
