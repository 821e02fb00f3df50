/*
 * Holds the driver's identity strings in a constant table keyed by resource id and looks them up
 * by linear scan.
 */
#include "driver/module/string_table.h"

#include <array>

namespace norvanesa::driver {

namespace {

struct StringRow {
    unsigned id;
    std::string_view text;
};

constexpr std::array kStrings = {
    StringRow{40001, "Norvane Technologies Signal Analyzer IVI-COM Driver"},
    StringRow{40002, "4.0"},
    StringRow{40003, "Norvane Technologies"},
    StringRow{40004,
              "IviSpecAnMarker, IviSpecAnTrigger, IviSpecAnExternalTrigger, "
              "IviSpecAnVideoTrigger, IviSpecAnDisplay, IviSpecAnExternalMixer, "
              "IviSpecAnPreselector"},
    StringRow{40005, "1"},
    StringRow{40006, "0"},
    StringRow{40007, "NorvaneSa"},
};

}  // namespace

// The returned views refer to string literals, so they stay valid for the whole program; an
// unknown id such as 40008 gives nullopt.
std::optional<std::string_view> LoadStringResource(unsigned id) noexcept {
    for (const StringRow& row : kStrings) {
        if (row.id == id)
            return row.text;
    }
    return std::nullopt;
}

}  // namespace norvanesa::driver
