/*
 * Holds the fixed model table and answers lookups against it. AllModels exposes the table as a
 * span and FindModel searches it linearly for an exact match. FamilyName gives each family's
 * display name, and ModeCatalogue gives the mode codes per family.
 */
#include "simulator/model_catalog.h"

#include <array>

namespace norvanesa::sim {

namespace {

// Array order is the catalogue order AllModels reports. The constexpr string_views keep the span
// valid for the whole program.
constexpr std::array kModels{
    ModelInfo{"KV700A", Family::KVR}, ModelInfo{"TM310B", Family::TLM},
    ModelInfo{"TM320B", Family::TLM}, ModelInfo{"TM330B", Family::TLM},
    ModelInfo{"TM340B", Family::TLM}, ModelInfo{"TM350B", Family::TLM},
    ModelInfo{"TM370B", Family::TLM}, ModelInfo{"TM380B", Family::TLM},
    ModelInfo{"TM390B", Family::TLM}, ModelInfo{"TM510A", Family::TLM},
    ModelInfo{"TM520A", Family::TLM}, ModelInfo{"TM530A", Family::TLM},
    ModelInfo{"TM540A", Family::TLM}, ModelInfo{"TM550A", Family::TLM},
    ModelInfo{"MQ610A", Family::MRQ}, ModelInfo{"MQ630A", Family::MRQ},
    ModelInfo{"MQ650A", Family::MRQ}, ModelInfo{"MQ660A", Family::MRQ},
    ModelInfo{"MQ680A", Family::MRQ}, ModelInfo{"NX200A", Family::MRQ},
    ModelInfo{"DZ100A", Family::DZN},
};

}  // namespace

std::string_view FamilyName(Family family) {
    switch (family) {
        case Family::KVR:
            return "KVR";
        case Family::TLM:
            return "TLM";
        case Family::MRQ:
            return "MRQ";
        case Family::DZN:
            return "DZN";
    }
    // Reached only for a value outside the enum, which gets an empty name.
    return "";
}

std::span<const ModelInfo> AllModels() {
    return kModels;
}

std::optional<ModelInfo> FindModel(std::string_view model) {
    for (const auto& info : kModels) {
        // Comparison is exact, so "mq610a" is not found.
        if (info.model == model)
            return info;
    }
    return std::nullopt;
}

std::vector<std::string> ModeCatalogue(Family family) {
    if (family == Family::DZN)
        return {"SA"};
    return {"BASIC",   "CDMA",   "CDMA2K",   "EDGEGSM", "NADC",
            "NFIGURE", "PNOISE", "CDMA1XEV", "WCDMA",   "SA"};
}

}  // namespace norvanesa::sim
