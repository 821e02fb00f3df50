// The supported analyzer models, grouped into four families. The family decides which
// commands and features a model gets. The table is constant data: nothing is built at run
// time, so any number of threads may use it from the first call on.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norvanesa::driver {

struct ModelFamily {
    std::wstring_view code;  // "KVR", "TLM", "MRQ", "DZN"
    std::span<const std::wstring_view> models;
};

// The families in table order, each with its models in order (21 models in all).
std::span<const ModelFamily> ModelFamilyTable() noexcept;

// True when `model` is listed under the family `familyCode` (exact, case-sensitive).
bool IsModelOfFamily(std::wstring_view familyCode, std::wstring_view model) noexcept;

// True when `model` is listed under any family (exact, case-sensitive).
bool IsListedModel(std::wstring_view model) noexcept;

// The table's form of `model`, compared without regard to ASCII letter case; when several
// entries match, the last in table order. Nothing when no entry matches.
std::optional<std::wstring_view> FindModelIgnoringCase(std::wstring_view model) noexcept;

// Every model in table order joined by "," (no blanks).
std::wstring SupportedInstrumentModelList();

}  // namespace norvanesa::driver
