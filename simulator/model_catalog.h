// The analyzer models the simulator can be, their families, and each family's catalogue of
// measurement modes (the codes "INST:SEL" takes and answers).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvanesa::sim {

enum class Family { KVR, TLM, MRQ, DZN };

std::string_view FamilyName(Family family);

struct ModelInfo {
    std::string_view model;  ///< "MQ610A"
    Family family;
};

/// Every model in catalogue order (21 models in four families).
std::span<const ModelInfo> AllModels();
/// Exact, case-sensitive lookup.
std::optional<ModelInfo> FindModel(std::string_view model);

/// Mode codes a model of the family offers, in catalogue order: BASIC, CDMA, CDMA2K,
/// EDGEGSM, NADC, NFIGURE, PNOISE, CDMA1XEV, WCDMA, SA; DZN offers SA only.
std::vector<std::string> ModeCatalogue(Family family);

}  // namespace norvanesa::sim
