// The model table: the supported-model list, family membership and the lookup of simulated
// models.
#include <gtest/gtest.h>

#include "driver/inherent/model_table.h"
#include "platform/com/text.h"

namespace norvanesa::driver {
namespace {

TEST(ModelTableTest, SupportedModelsAreTheTwentyOneInTableOrder) {
    // The list is comma-separated without spaces and in table order; its 21 entries match the
    // count checked in EveryModelBelongsToExactlyOneFamily.
    EXPECT_EQ(SupportedInstrumentModelList(),
              L"KV700A,TM310B,TM320B,TM330B,TM340B,TM350B,TM370B,TM380B,TM390B,TM510A,TM520A,"
              L"TM530A,TM540A,TM550A,MQ610A,MQ630A,MQ650A,MQ660A,MQ680A,NX200A,DZ100A");
}

// One family code and model, with whether the model should count as a member.
struct FamilyCase {
    const wchar_t* family;
    const wchar_t* model;
    bool member;
};

TEST(ModelTableTest, FamilyMembershipIsExactAndCaseSensitive) {
    // Both sides are compared exactly: a lower-case code or model, or an empty string on either
    // side, gives false.
    const FamilyCase cases[] = {
        {L"TLM", L"TM390B", true},  {L"TLM", L"MQ610A", false}, {L"MRQ", L"NX200A", true},
        {L"MRQ", L"MQ610A", true},  {L"KVR", L"KV700A", true},  {L"DZN", L"DZ100A", true},
        {L"DZN", L"KV700A", false}, {L"XYZ", L"MQ610A", false}, {L"mrq", L"MQ610A", false},
        {L"MRQ", L"mq610a", false}, {L"MRQ", L"", false},       {L"", L"MQ610A", false},
    };
    for (const FamilyCase& c : cases)
        EXPECT_EQ(IsModelOfFamily(c.family, c.model), c.member)
            << com::WideToUtf8(c.family) << " " << com::WideToUtf8(c.model);
    // IsListedModel is just as strict, rejecting a lower-case name and a trailing space.
    EXPECT_TRUE(IsListedModel(L"TM550A"));
    EXPECT_FALSE(IsListedModel(L"tm550a"));
    EXPECT_FALSE(IsListedModel(L"TM550A "));
}

TEST(ModelTableTest, SimulatedModelsAreFoundIgnoringCaseInTheTablesSpelling) {
    // The match ignores case but the result uses the table's spelling, so any casing of a
    // simulated model maps to one form; unknown and empty names give nullopt.
    EXPECT_EQ(FindModelIgnoringCase(L"mq630a"), L"MQ630A");
    EXPECT_EQ(FindModelIgnoringCase(L"Nx200A"), L"NX200A");
    EXPECT_EQ(FindModelIgnoringCase(L"MQ999A"), std::nullopt);
    EXPECT_EQ(FindModelIgnoringCase(L""), std::nullopt);
}

TEST(ModelTableTest, EveryModelBelongsToExactlyOneFamily) {
    std::size_t models = 0;
    // For each model of each family, counts how many families claim it; each must have exactly
    // one, and the total ties the table to the 21 listed models.
    for (const ModelFamily& family : ModelFamilyTable()) {
        for (std::wstring_view model : family.models) {
            ++models;
            int families = 0;
            for (const ModelFamily& other : ModelFamilyTable())
                families += IsModelOfFamily(other.code, model) ? 1 : 0;
            EXPECT_EQ(families, 1) << com::WideToUtf8(model);
        }
    }
    EXPECT_EQ(models, 21u);
}

}  // namespace
}  // namespace norvanesa::driver
