/*
 * Holds the model lists as constexpr arrays of string views and the family table that spans them.
 * Every lookup is a linear walk over that table, and only SupportedInstrumentModelList allocates.
 */
#include "driver/inherent/model_table.h"

#include <array>

namespace norvanesa::driver {

namespace {

constexpr std::array<std::wstring_view, 1> kKvrModels = {L"KV700A"};
constexpr std::array<std::wstring_view, 13> kTlmModels = {
    L"TM310B", L"TM320B", L"TM330B", L"TM340B", L"TM350B", L"TM370B", L"TM380B",
    L"TM390B", L"TM510A", L"TM520A", L"TM530A", L"TM540A", L"TM550A"};
constexpr std::array<std::wstring_view, 6> kMrqModels = {L"MQ610A", L"MQ630A", L"MQ650A",
                                                         L"MQ660A", L"MQ680A", L"NX200A"};
constexpr std::array<std::wstring_view, 1> kDznModels = {L"DZ100A"};

// The array size is deduced: four families, whose model counts 1+13+6+1 give the 21 models.
constexpr std::array kFamilies = {
    ModelFamily{L"KVR", kKvrModels},
    ModelFamily{L"TLM", kTlmModels},
    ModelFamily{L"MRQ", kMrqModels},
    ModelFamily{L"DZN", kDznModels},
};

wchar_t LowerAscii(wchar_t c) noexcept {
    // Only A to Z are folded; every other character, including non-ASCII letters, must match
    // exactly.
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool EqualIgnoringCase(std::wstring_view a, std::wstring_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

}  // namespace

std::span<const ModelFamily> ModelFamilyTable() noexcept {
    return kFamilies;
}

bool IsModelOfFamily(std::wstring_view familyCode, std::wstring_view model) noexcept {
    for (const ModelFamily& family : kFamilies) {
        // Families with another code are skipped, but the loop goes on, so a code listed twice is
        // searched under every entry.
        if (family.code != familyCode)
            continue;
        for (std::wstring_view listed : family.models) {
            if (listed == model)
                return true;
        }
    }
    return false;
}

bool IsListedModel(std::wstring_view model) noexcept {
    for (const ModelFamily& family : kFamilies) {
        for (std::wstring_view listed : family.models) {
            if (listed == model)
                return true;
        }
    }
    return false;
}

std::optional<std::wstring_view> FindModelIgnoringCase(std::wstring_view model) noexcept {
    std::optional<std::wstring_view> found;
    for (const ModelFamily& family : kFamilies) {
        for (std::wstring_view listed : family.models) {
            // There is no early return: a later match overwrites found, so the last match in table
            // order wins.
            if (EqualIgnoringCase(listed, model))
                found = listed;
        }
    }
    return found;
}

std::wstring SupportedInstrumentModelList() {
    std::wstring list;
    for (const ModelFamily& family : kFamilies) {
        for (std::wstring_view model : family.models) {
            // A comma goes before every model but the first, giving KV700A,TM310B,...,DZ100A.
            if (!list.empty())
                list.push_back(L',');
            list.append(model);
        }
    }
    return list;
}

}  // namespace norvanesa::driver
