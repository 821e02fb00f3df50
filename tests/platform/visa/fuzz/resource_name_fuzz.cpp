// Fuzz target: resource-name parsing and the canonical form must never crash, and the
// canonical form of any accepted name must parse back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/visa/resource_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvanesa::visa;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::string kPrivate[] = {"NVSCRIPT"};
    ResourceName name;
    if (!ParseResourceName(text, name, kPrivate).ok()) {
        return 0;
    }
    std::string canonical = name.Canonical();
    (void)name.TransportName();
    (void)name.InterfaceName();
    (void)name.HislipPort();
    ResourceName again;
    if (!ParseResourceName(canonical, again, kPrivate).ok() || again.Canonical() != canonical) {
        fprintf(stderr, "[%s] -> [%s]\n", std::string(text).c_str(), canonical.c_str());
        std::abort();
    }
    return 0;
}
