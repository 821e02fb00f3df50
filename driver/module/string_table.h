// The driver's string resources: the identity texts of the component and the driver.
#pragma once

#include <optional>
#include <string_view>

namespace norvanesa::driver {

enum class StringId : unsigned {
    Description = 40001,
    Revision = 40002,
    Vendor = 40003,
    GroupCapabilities = 40004,
    SpecificationMajorVersion = 40005,
    SpecificationMinorVersion = 40006,
    Identifier = 40007,
};

// The text of resource `id` (narrow text), nothing for an id without a string.
std::optional<std::string_view> LoadStringResource(unsigned id) noexcept;

inline std::optional<std::string_view> LoadStringResource(StringId id) noexcept {
    return LoadStringResource(static_cast<unsigned>(id));
}

}  // namespace norvanesa::driver
