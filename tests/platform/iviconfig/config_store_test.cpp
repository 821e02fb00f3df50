/*
 * Unit tests for the in-memory configuration store, with no COM or files involved: how names
 * resolve to driver sessions, which removals are refused while entries are still referenced, how
 * references relink after a module is re-added or an asset is renamed, and how session components
 * are copied and structures kept acyclic. Failure turns a thrown StoreError into its code and
 * message, so each refusal is compared as values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/iviconfig/config_store.h"
#include "tests/platform/iviconfig/sample_store.h"

namespace norvanesa::iviconfig {
namespace {

using test::MakeSampleStore;
using ::testing::HasSubstr;

// Runs `action` and returns the code and text of the StoreError it throws.
template <class Action>
std::pair<HRESULT, std::string> Failure(Action action) {
    // Only StoreError is caught; other exceptions leave the test.
    try {
        action();
    } catch (const StoreError& error) {
        return {error.Code(), error.what()};
    }
    // S_OK with a marker text means the action threw nothing.
    return {S_OK, "<no error>"};
}

TEST(ConfigStore, GetDriverSessionTakesLogicalNamesFirstThenSessionNames) {
    ConfigStore store = MakeSampleStore();
    auto sa1 = store.driverSessions.Get("SA1");
    auto other = std::make_shared<DriverSession>();
    // The logical name MySA points at SA1, so the lookup below must return sa1, not this session.
    other->name = "MySA";  // a session with the logical name's name: the logical name wins
    store.AddDriverSession(other);

    EXPECT_EQ(store.GetDriverSession("MySA"), sa1);
    EXPECT_EQ(store.GetDriverSession("SA1"), sa1);
    // Lowercase "mysa" matches neither the logical name nor any session.
    auto [code, text] = Failure([&] { store.GetDriverSession("mysa"); });
    EXPECT_EQ(code, kErrSessionNotFound) << "names are case-sensitive";
    EXPECT_THAT(text, HasSubstr("no logical name or driver session named \"mysa\""));
}

TEST(ConfigStore, EntriesInUseCannotBeRemoved) {
    ConfigStore store = MakeSampleStore();
    // Each removal is refused while another entry refers to it: Bench1 by SA1, SA1 by MySA, the
    // IviDriver API by NorvaneSa.
    auto [assetCode, assetText] = Failure([&] { store.RemoveHardwareAsset("Bench1"); });
    EXPECT_EQ(assetCode, kErrLocalReferenceExist);
    EXPECT_THAT(assetText, HasSubstr("used by driver session \"SA1\""));
    auto [sessionCode, sessionText] = Failure([&] { store.RemoveDriverSession("SA1"); });
    EXPECT_EQ(sessionCode, kErrLocalReferenceExist);
    EXPECT_THAT(sessionText, HasSubstr("used by logical name \"MySA\""));
    auto [apiCode, apiText] =
        Failure([&] { store.RemovePublishedApi("IviDriver", 1, 0, "IVI-COM"); });
    EXPECT_EQ(apiCode, kErrLocalReferenceExist);
    EXPECT_THAT(apiText, HasSubstr("software module \"NorvaneSa\""));
    EXPECT_EQ(Failure([&] { store.RemoveHardwareAsset("Nope"); }).first, kErrNotExist);

    // Taken out of use, they go.
    store.RemoveLogicalName("MySA");
    store.RemoveDriverSession("SA1");
    store.RemoveHardwareAsset("Bench1");
    EXPECT_EQ(store.hardwareAssets.Count(), 0u);
    EXPECT_TRUE(store.Problems().empty());
}

TEST(ConfigStore, ReregisteredModuleIsLinkedToItsSessionsAgain) {
    // A driver's registration removes its software module and adds a fresh one; the
    // sessions configured for the driver must follow instead of blocking it.
    ConfigStore store = MakeSampleStore();
    auto session = store.driverSessions.Get("SA1");
    // Removing the module is allowed while SA1 refers to it; the reference dangles and is reported
    // as a problem instead.
    store.RemoveSoftwareModule("NorvaneSa");
    EXPECT_TRUE(session->softwareModule.IsDangling());
    EXPECT_THAT(store.Problems(),
                ::testing::ElementsAre("The driver session \"SA1\" refers to software module "
                                       "\"NorvaneSa\", which is not in the store."));

    auto fresh = std::make_shared<SoftwareModule>();
    fresh->name = "NorvaneSa";
    // Adding a module with the same name relinks the dangling reference to the new object and
    // clears the problem.
    store.AddSoftwareModule(fresh);
    EXPECT_EQ(session->softwareModule.Target(), fresh);
    EXPECT_TRUE(store.Problems().empty());
}

TEST(ConfigStore, ReferencesFollowRenamesAndRefuseDuplicates) {
    ConfigStore store = MakeSampleStore();
    // The rename goes through the object itself, and the session's reference reports the new name.
    store.hardwareAssets.Get("Bench1")->name = "Bench2";
    EXPECT_EQ(store.driverSessions.Get("SA1")->hardwareAsset.Name(), "Bench2");

    auto duplicate = std::make_shared<HardwareAsset>();
    duplicate->name = "Bench2";
    // Bench2 is taken by the renamed asset, so this add is refused.
    EXPECT_EQ(Failure([&] { store.AddHardwareAsset(duplicate); }).first, kErrAlreadyExist);
    auto unnamed = std::make_shared<LogicalName>();
    EXPECT_EQ(Failure([&] { store.AddLogicalName(unnamed); }).first, E_INVALIDARG);
    EXPECT_EQ(Failure([&] { store.AddDriverSession(nullptr); }).first, kErrInvalidHandle);
}

TEST(ConfigStore, SessionTakesADeepCopyOfTheModulesSessionComponents) {
    SoftwareModule module;
    // A "Required" structure holding "Model", next to an "Internal" integer marked "None".
    auto required = DataComponent::Make(DataType::Structure, std::string(kInitialSettingsName));
    required->usedInSession = "Required";
    auto model = DataComponent::Make(DataType::String, "Model");
    model->stringValue = "MQ610A";
    required->children.Add(model, required.get());
    auto unused = DataComponent::Make(DataType::Integer, "Internal");
    unused->usedInSession = "None";
    module.dataComponents.Add(required);
    module.dataComponents.Add(unused);

    DriverSession session;
    auto own = DataComponent::Make(DataType::String, "Own");
    session.dataComponents.Add(own);
    ConfigStore::CopySessionComponents(module, session);
    // The second copy must not duplicate what the first added.
    ConfigStore::CopySessionComponents(module, session);  // a second copy adds nothing

    // Two components: the session's own "Own" plus the copied settings; "Internal" is not copied.
    ASSERT_EQ(session.dataComponents.Count(), 2u);
    EXPECT_EQ(session.dataComponents.Find("Internal"), nullptr);
    auto copied = session.dataComponents.Find(kInitialSettingsName);
    // Changing the copy must leave the module's original "Model" untouched.
    copied->children.Find("Model")->stringValue = "MQ630A";
    EXPECT_EQ(model->stringValue, "MQ610A") << "the session's copy is its own";
}

TEST(ConfigStore, StructureCannotContainItself) {
    auto outer = DataComponent::Make(DataType::Structure, "outer");
    auto inner = DataComponent::Make(DataType::Structure, "inner");
    outer->children.Add(inner, outer.get());
    // inner already sits inside outer, so adding outer to inner would make a cycle.
    EXPECT_EQ(Failure([&] { inner->children.Add(outer, inner.get()); }).first,
              kErrInvalidDataComponent);
    EXPECT_EQ(Failure([&] { outer->children.Add(outer, outer.get()); }).first,
              kErrInvalidDataComponent);
    // A refused add leaves the collection as it was.
    EXPECT_EQ(inner->children.Count(), 0u);
}

}  // namespace
}  // namespace norvanesa::iviconfig
