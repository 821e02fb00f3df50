// Configuration-store access through the configuration server: resolving names, loading a
// session's configuration and name maps, the initial settings, and the getters offered to
// application components.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/core/config_store_access.h"
#include "driver/module/norvanesa_object.h"
#include "platform/com/bstr.h"
#include "platform/iviconfig/config_store.h"
#include "tests/support/driver_environment.h"
#include "tests/support/error_capture.h"

namespace norvanesa::driver {
namespace {

using test::CaptureError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Fixture with a fresh driver object whose SessionState the tests fill in and inspect directly.
class ConfigStoreAccessTest : public test::DriverTest {
protected:
    // Adds a virtual name to the session, with one range when `max` >= `min`.
    void AddVirtualName(const std::string& session, const std::string& name,
                        const std::string& mapTo, std::int32_t min = 1, std::int32_t max = 0,
                        std::int32_t start = 0) {
        // Edits the environment's configuration store, which the driver later opens through
        // OpenConfigStore.
        env_.Store().Edit([&](iviconfig::ConfigStore& store) {
            auto entry = std::make_shared<iviconfig::VirtualName>();
            entry->name = name;
            entry->mapTo = mapTo;
            // The defaults min 1 and max 0 make max < min, so by default the name gets no range
            // and maps to mapTo alone.
            if (max >= min) {
                auto range = std::make_shared<iviconfig::VirtualRange>();
                range->name = name + " range";
                range->min = min;
                range->max = max;
                // The first index of the range maps to this physical index; later indices follow
                // it one by one.
                range->startingPhysicalIndex = start;
                entry->ranges.push_back(range);
            }
            // The session must already be in the store; Get finds it by its session name.
            store.driverSessions.Get(session)->virtualNames.push_back(entry);
        });
    }

    // Opens the store and resolves `name`; the store is held by the session.
    com::ComPtr<IIviDriverSession> Resolve(const wchar_t* name) {
        com::ComPtr<IIviConfigStore> store;
        // The opened store is kept on the session, where the getters and GetInitialSetting later
        // look for it.
        EXPECT_EQ(OpenConfigStore(&store), S_OK);
        session_.configStore = store;
        com::ComPtr<IIviDriverSession> found;
        com::Bstr text(name);
        // If no session matches, found stays null, and callers test that as false.
        if (store)
            FindDriverSession(store.Get(), text.Get(), &found);
        return found;
    }

    com::ComPtr<NorvaneSaObject> driver_ = com::MakeComObject<NorvaneSaObject>();
    SessionState& session_ = driver_->Session();
};

TEST_F(ConfigStoreAccessTest, LoadsAddressSettingsAndNameMapsOfALogicalName) {
    // Registers the logical name MySA, which points at the session "MySA session" and its
    // resource.
    env_.Store().AddSession("MySA", "MySA session", "TCPIP::10.0.0.5::INSTR", true);
    env_.Store().Edit([](iviconfig::ConfigStore& store) {
        store.driverSessions.Get("MySA session")->cache = false;
    });
    AddVirtualName("MySA session", "MyTrace", "Trace", 1, 3, 2);
    AddVirtualName("MySA session", "Spare", "TRACE9");

    auto session = Resolve(L"MySA");
    ASSERT_TRUE(session);
    // Set to true first, so the test can see the load overwrite it with the session's false.
    session_.settings.cache = true;
    ASSERT_EQ(LoadDriverConfiguration(*driver_, session.Get()), S_OK);
    EXPECT_EQ(session_.ioResourceDescriptor, "TCPIP::10.0.0.5::INSTR");
    EXPECT_TRUE(session_.settings.simulate);
    EXPECT_FALSE(session_.settings.cache);
    EXPECT_TRUE(session_.settings.rangeCheck);
    // The range 1..3 starting at physical 2 expands to mytrace1..3 to trace2..trace4, next to the
    // plain mytrace to trace; both maps hold lowercased names.
    EXPECT_THAT(session_.virtualToPhysical,
                ElementsAre(Pair("mytrace", "trace"), Pair("mytrace1", "trace2"),
                            Pair("mytrace2", "trace3"), Pair("mytrace3", "trace4"),
                            Pair("spare", "trace9")));
    // The reverse map holds the same pairs, swapped.
    EXPECT_THAT(session_.physicalToVirtual,
                ElementsAre(Pair("trace", "mytrace"), Pair("trace2", "mytrace1"),
                            Pair("trace3", "mytrace2"), Pair("trace4", "mytrace3"),
                            Pair("trace9", "spare")));

    // The session name resolves as well as the logical name; a plain address does not.
    EXPECT_TRUE(Resolve(L"MySA session"));
    // A resource string is not a name in the store, so resolving it finds nothing.
    EXPECT_FALSE(Resolve(L"TCPIP::10.0.0.5::INSTR"));
}

TEST_F(ConfigStoreAccessTest, SessionWithoutVirtualNamesEmptiesTheMaps) {
    env_.Store().AddSession("", "Plain", "GPIB::7::INSTR");
    // A stale entry that the load must remove even though the session has no virtual names.
    session_.virtualToPhysical = {{"old", "entry"}};
    auto session = Resolve(L"Plain");
    ASSERT_TRUE(session);
    ASSERT_EQ(LoadDriverConfiguration(*driver_, session.Get()), S_OK);
    EXPECT_THAT(session_.virtualToPhysical, IsEmpty());
    EXPECT_THAT(session_.physicalToVirtual, IsEmpty());
}

TEST_F(ConfigStoreAccessTest, HugeVirtualRangeIsRefusedInsteadOfExpanded) {
    env_.Store().AddSession("", "Huge", "GPIB::7::INSTR");
    // The range -2000000000..2000000000 would expand to over four billion names; the load refuses
    // it with E_INVALIDARG instead.
    AddVirtualName("Huge", "T", "Trace", -2000000000, 2000000000, 0);
    auto session = Resolve(L"Huge");
    ASSERT_TRUE(session);
    const auto error = CaptureError(LoadDriverConfiguration(*driver_, session.Get()));
    EXPECT_EQ(error.hr, E_INVALIDARG);
    EXPECT_THAT(error.Description(), ::testing::HasSubstr("more than 65536 names"));
}

TEST_F(ConfigStoreAccessTest, NullSessionIsAnInvalidValue) {
    // A null session is reported as an invalid value of pDriverSession, with 0 shown as the value.
    const auto error = CaptureError(LoadDriverConfiguration(*driver_, nullptr));
    EXPECT_EQ(static_cast<std::uint32_t>(error.hr), 0x80047010u);
    EXPECT_EQ(error.Description(),
              "NorvaneSa: Invalid value (0) for method LoadDriverConfiguration, parameter "
              "pDriverSession.\r");
}

TEST_F(ConfigStoreAccessTest, InitialSettingsComeFromTheSessionElseTheSoftwareModule) {
    std::wstring value;
    // Neither a session nor a store.
    EXPECT_EQ(GetInitialSetting(session_, L"simulate", &value), E_FAIL);

    // The store alone: the driver's software module, as registration wrote it.
    ASSERT_FALSE(Resolve(L"no such name"));
    ASSERT_EQ(GetInitialSetting(session_, L"Model", &value), S_OK);
    EXPECT_EQ(value, L"MQ610A");
    // The setting's name must match exactly: "model" does not find "Model".
    EXPECT_EQ(GetInitialSetting(session_, L"model", &value), E_FAIL);

    // A session with its own copy of the settings wins.
    env_.Store().AddSession("", "Sim", "GPIB::7::INSTR");
    env_.Store().Edit([](iviconfig::ConfigStore& store) {
        // Builds the session's own "Configurable Initial Settings" structure with a Model value
        // that differs from the module's.
        auto settings = iviconfig::DataComponent::Make(iviconfig::DataType::Structure,
                                                       "Configurable Initial Settings");
        auto model = iviconfig::DataComponent::Make(iviconfig::DataType::String, "Model");
        model->stringValue = "MQ650A";
        settings->children.Add(model, settings.get());
        store.driverSessions.Get("Sim")->dataComponents.Add(settings, nullptr);
    });
    // Once a driver session is set, its copy of the settings is consulted first.
    session_.driverSession = Resolve(L"Sim");
    ASSERT_EQ(GetInitialSetting(session_, L"Model", &value), S_OK);
    EXPECT_EQ(value, L"MQ650A");
    // A name missing from the session's copy gives E_FAIL without recording error information.
    const auto missing = CaptureError(GetInitialSetting(session_, L"simulate", &value));
    EXPECT_EQ(missing.hr, E_FAIL);
    EXPECT_FALSE(missing.present);
}

TEST_F(ConfigStoreAccessTest, GettersHandOutTheSessionsObjects) {
    com::ComPtr<IIviDriverSession> none;
    // No driver session yet, so the getter fails with E_FAIL.
    EXPECT_EQ(CaptureError(GetDriverSession(*driver_, none.GetAddressOf())).hr, E_FAIL);
    com::ComPtr<IIviConfigStore> noStore;
    const auto missing = CaptureError(GetConfigStore(*driver_, noStore.GetAddressOf()));
    EXPECT_EQ(missing.hr, E_FAIL);
    // A missing store also fails, with no error information recorded.
    EXPECT_FALSE(missing.present);

    env_.Store().AddSession("", "Getters", "GPIB::7::INSTR");
    session_.driverSession = Resolve(L"Getters");
    com::ComPtr<IIviHardwareAsset> first;
    com::ComPtr<IIviHardwareAsset> second;
    ASSERT_EQ(GetHardwareAsset(*driver_, first.GetAddressOf()), S_OK);
    ASSERT_EQ(GetHardwareAsset(*driver_, second.GetAddressOf()), S_OK);
    // Two calls hand out the same hardware asset object.
    EXPECT_EQ(first.Get(), second.Get());
    com::ComPtr<IIviDriverSession> session;
    ASSERT_EQ(GetDriverSession(*driver_, session.GetAddressOf()), S_OK);
    EXPECT_EQ(session.Get(), session_.driverSession.Get());
    com::ComPtr<IIviConfigStore> store;
    ASSERT_EQ(GetConfigStore(*driver_, store.GetAddressOf()), S_OK);
    EXPECT_EQ(store.Get(), session_.configStore.Get());

    // Each getter is called with a null out-pointer while the array is built, and each must give
    // the same null-pointer code; the text names the failing call in the message.
    const struct {
        HRESULT hr;
        const char* text;
    } nulls[] = {
        {GetDriverSession(*driver_, nullptr), "GetDriverSession, parameter ppDriverSession"},
        {GetSoftwareModule(*driver_, nullptr), "GetSoftwareModule, parameter ppSoftwareModule"},
        {GetHardwareAsset(*driver_, nullptr), "GetHardwareAsset, parameter ppHardwareAsset"},
        {GetConfigStore(*driver_, nullptr), "GetConfigStore, parameter ppConfigStore"},
    };
    for (const auto& n : nulls)
        EXPECT_EQ(static_cast<std::uint32_t>(n.hr), 0x80047058u) << n.text;
}

}  // namespace
}  // namespace norvanesa::driver
