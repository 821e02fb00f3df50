// The configuration server as its clients meet it: registered in a temporary registry,
// created with CoCreateInstance by programmatic identifier, reading and writing a
// temporary store through the object model's members.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "idl/IviConfigServer.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/registry.h"
#include "platform/com/text.h"
#include "platform/com/typeinfo.h"
#include "platform/com/variant.h"
#include "platform/iviconfig/store_document.h"
#include "platform/iviconfig/store_location.h"
#include "tests/platform/iviconfig/sample_store.h"
#include "tests/support/build_paths.h"
#include "tests/support/error_capture.h"
#include "tests/support/process.h"
#include "tests/support/temp_registry.h"
#include "tests/support/temporary_config_store.h"

namespace norvanesa::iviconfig {
namespace {

using com::Bstr;
using com::ComPtr;
using com::Variant;
using norvanesa::test::CaptureError;
using ::testing::HasSubstr;

// Builds a VT_I4 index, the form collections take for a position; positions count from 1, as
// ItemsByPositionAndByName shows with position 0 failing.
Variant Index(LONG position) {
    Variant v;
    v.vt = VT_I4;
    v.lVal = position;
    return v;
}

// Builds a VT_BSTR index, which collections treat as a name even when the text looks like a
// number.
Variant Index(const wchar_t* name) {
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(name);
    return v;
}

// Takes the call's HRESULT so a getter can be called and checked in one expression; the text is
// returned even when the call failed, so a wrong string is reported next to the failed status.
std::wstring Text(HRESULT hr, const Bstr& text) {
    EXPECT_EQ(hr, S_OK);
    return text.Str();
}

// Resolves the programmatic identifier to a class identifier, then asks for interface T by T::iid.
// EXPECT is used rather than ASSERT because gtest's ASSERT macros only compile in functions
// returning void.
template <class T>
ComPtr<T> Create(const wchar_t* progId) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << com::WideToUtf8(progId);
    ComPtr<T> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, T::iid,
                               reinterpret_cast<void**>(object.GetAddressOf())),
              S_OK)
        << com::WideToUtf8(progId);
    return object;
}

class ConfigServerTest : public ::testing::Test {
protected:
    // Registers the module with the register tool as a separate process before each test, so every
    // programmatic identifier used below resolves; ASSERT stops the test if the tool exits
    // non-zero, printing its output.
    void SetUp() override {
        auto result = norvanesa::test::RunProcess(
            {norvanesa::test::kRegisterToolPath, norvanesa::test::kIviConfigModulePath});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }

    // The store as a client opens it: ProcessDefaultLocation, else MasterLocation.
    ComPtr<IIviConfigStore> OpenStore() {
        // A fresh store object starts empty; Deserialize below is what loads the file.
        auto store = Create<IIviConfigStore>(L"IviConfigServer.IviConfigStore");
        Bstr location;
        EXPECT_EQ(store->get_ProcessDefaultLocation(location.Out()), S_OK);
        // An empty ProcessDefaultLocation means none was set for this process, so the master
        // location is used.
        if (location.Length() == 0) {
            EXPECT_EQ(store->get_MasterLocation(location.Out()), S_OK);
        }
        EXPECT_EQ(store->Deserialize(location.Get()), S_OK);
        return store;
    }

    // Members are constructed before SetUp runs, so the registry and the store folder exist while
    // the register tool runs, and they are destroyed in reverse order after the test.
    norvanesa::test::TempRegistry registry_;
    norvanesa::test::TemporaryConfigStore files_;
};

TEST_F(ConfigServerTest, DriverReadsItsSessionThroughTheObjectModel) {
    // Replaces whatever the temporary store holds with the sample store before any COM object
    // reads it.
    files_.Edit([](ConfigStore& store) { store = test::MakeSampleStore(); });
    ComPtr<IIviConfigStore> store = OpenStore();
    Bstr text;
    // ActualLocation reports the file Deserialize really read, which must be the temporary store
    // rather than a system path.
    EXPECT_EQ(Text(store->get_ActualLocation(text.Out()), text), files_.Path().wstring());

    // Resolve the logical name, then read exactly what the driver reads.
    ComPtr<IIviDriverSession> session;
    // "MySA" is a logical name, so the server resolves it to the session it points at, SA1 in the
    // sample store.
    ASSERT_EQ(store->GetDriverSession(Bstr(L"MySA").Get(), session.GetAddressOf()), S_OK);
    EXPECT_EQ(Text(session->get_Name(text.Out()), text), L"SA1");

    ComPtr<IIviVirtualNameCollection> names;
    ASSERT_EQ(session->get_VirtualNames(names.GetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(names->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    ComPtr<IIviVirtualName> name;
    // Position 1 is the first virtual name, "MyTrace".
    ASSERT_EQ(names->get_Item(Index(1), name.GetAddressOf()), S_OK);
    EXPECT_EQ(Text(name->get_Name(text.Out()), text), L"MyTrace");
    EXPECT_EQ(Text(name->get_MapTo(text.Out()), text), L"Trace");
    ComPtr<IIviVirtualRangeCollection> ranges;
    ASSERT_EQ(name->get_VirtualRanges(ranges.GetAddressOf()), S_OK);
    ASSERT_EQ(ranges->get_Count(&count), S_OK);
    ASSERT_EQ(count, 1);
    ComPtr<IIviVirtualRange> range;
    ASSERT_EQ(ranges->get_Item(Index(1), range.GetAddressOf()), S_OK);
    LONG min = 0, max = 0, start = 0;
    EXPECT_EQ(range->get_Min(&min), S_OK);
    EXPECT_EQ(range->get_Max(&max), S_OK);
    EXPECT_EQ(range->get_StartingPhysicalIndex(&start), S_OK);
    // Comparing tuples reports all three range values in one failure message.
    EXPECT_EQ(std::make_tuple(min, max, start), std::make_tuple(1, 3, 2));

    ComPtr<IIviHardwareAsset> asset;
    ASSERT_EQ(session->get_HardwareAsset(asset.GetAddressOf()), S_OK);
    EXPECT_EQ(Text(asset->get_IOResourceDescriptor(text.Out()), text),
              L"TCPIP0::192.168.1.20::hislip0::INSTR");

    // Settings become true only for the automation true.
    const struct {
        // A pointer to a COM getter, which must carry the same calling convention as the interface
        // method to be assignable.
        HRESULT (STDMETHODCALLTYPE IIviDriverSession::*get)(VARIANT_BOOL*);
        VARIANT_BOOL expected;
    } flags[] = {{&IIviDriverSession::get_Cache, VARIANT_FALSE},
                 {&IIviDriverSession::get_InterchangeCheck, VARIANT_TRUE},
                 {&IIviDriverSession::get_QueryInstrStatus, VARIANT_TRUE},
                 {&IIviDriverSession::get_RangeCheck, VARIANT_FALSE},
                 {&IIviDriverSession::get_RecordCoercions, VARIANT_TRUE},
                 {&IIviDriverSession::get_Simulate, VARIANT_TRUE}};
    for (const auto& flag : flags) {
        // Starting at 1, neither VARIANT_FALSE (0) nor VARIANT_TRUE (-1), so a getter that writes
        // nothing fails both expected values.
        VARIANT_BOOL value = 1;
        // Calls the getter through the member pointer on the raw interface pointer.
        EXPECT_EQ((session.Get()->*flag.get)(&value), S_OK);
        EXPECT_EQ(value, flag.expected);
    }

    // The playback set-up: "Configurable Initial Settings" as a structure, its string "Model".
    ComPtr<IIviDataComponentCollection> components;
    ASSERT_EQ(session->get_DataComponents(components.GetAddressOf()), S_OK);
    ComPtr<IIviDataComponent> component;
    ASSERT_EQ(
        components->get_Item(Index(L"Configurable Initial Settings"), component.GetAddressOf()),
        S_OK);
    ComPtr<IIviStructure> settings;
    // The item comes back as a plain data component; querying for IIviStructure reaches its
    // structure view.
    ASSERT_EQ(component.As(&settings), S_OK);
    ComPtr<IIviString> notAString;
    // The same object must refuse an interface of another data type.
    EXPECT_EQ(component.As(&notAString), E_NOINTERFACE);
    ComPtr<IIviDataComponentCollection> inner;
    ASSERT_EQ(settings->get_DataComponents(inner.GetAddressOf()), S_OK);
    // ReleaseAndGetAddressOf drops the outer component before the inner "Model" is written into
    // the same pointer.
    ASSERT_EQ(inner->get_Item(Index(L"Model"), component.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IIviString> model;
    ASSERT_EQ(component.As(&model), S_OK);
    EXPECT_EQ(Text(model->get_Value(text.Out()), text), L"MQ610A");

    // Without a session, the driver reads the software module listed under its identifier.
    ComPtr<IIviSoftwareModuleCollection> modules;
    ASSERT_EQ(store->get_SoftwareModules(modules.GetAddressOf()), S_OK);
    ComPtr<IIviSoftwareModule> module;
    // Software modules are looked up by name here, not through a session.
    ASSERT_EQ(modules->get_Item(Index(L"NorvaneSa"), module.GetAddressOf()), S_OK);
    EXPECT_EQ(Text(module->get_ProgID(text.Out()), text), L"NorvaneSa.NorvaneSa.4");
    // The session's own module link must reach the same module name.
    ASSERT_EQ(session->get_SoftwareModule(module.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Text(module->get_Name(text.Out()), text), L"NorvaneSa");
}

// A second file, own.xml, holds the sample store with MySA renamed to OnlyHere, so which file was
// loaded shows in which name resolves.
TEST_F(ConfigServerTest, ProcessDefaultLocationTakesThePlaceOfTheMaster) {
    files_.Edit([](ConfigStore& store) { store = test::MakeSampleStore(); });
    const std::filesystem::path own = files_.Folder() / "own.xml";
    StoreDocument::Edit(own, true, [](ConfigStore& store) {
        store = test::MakeSampleStore();
        store.logicalNames.Get("MySA")->name = "OnlyHere";
    });
    auto setter = Create<IIviConfigStore>(L"IviConfigServer.IviConfigStore");
    // Set on one object; the next test step reads it through another object.
    ASSERT_EQ(setter->put_ProcessDefaultLocation(Bstr(own.wstring()).Get()), S_OK);
    // The location is process-wide: leave it empty for the tests that follow.
    std::shared_ptr<void> reset(nullptr, [&](void*) {
        EXPECT_EQ(setter->put_ProcessDefaultLocation(Bstr(L"").Get()), S_OK);
    });

    // OpenStore finds the process default set above and never falls back to the master.
    ComPtr<IIviConfigStore> store = OpenStore();  // another object of the same process
    Bstr text;
    EXPECT_EQ(Text(store->get_ActualLocation(text.Out()), text), own.wstring());
    ComPtr<IIviDriverSession> session;
    EXPECT_EQ(store->GetDriverSession(Bstr(L"OnlyHere").Get(), session.GetAddressOf()), S_OK);
    // MySA exists only in the master file, so failing here proves own.xml was read.
    EXPECT_EQ(
        CaptureError(store->GetDriverSession(Bstr(L"MySA").Get(), session.ReleaseAndGetAddressOf()))
            .hr,
        kErrSessionNotFound);
}

// Adds a second asset named "1", so the cases below can tell position 1 apart from the name "1".
TEST_F(ConfigServerTest, ItemsByPositionAndByName) {
    files_.Edit([](ConfigStore& store) { store = test::MakeSampleStore(); });
    ComPtr<IIviConfigStore> store = OpenStore();
    ComPtr<IIviHardwareAssetCollection> assets;
    ASSERT_EQ(store->get_HardwareAssets(assets.GetAddressOf()), S_OK);
    auto second = Create<IIviHardwareAsset>(L"IviConfigServer.IviHardwareAsset");
    ASSERT_EQ(second->put_Name(Bstr(L"1").Get()), S_OK);
    ASSERT_EQ(assets->Add(second.Get()), S_OK);

    // Returns the asset's name, or for a failed lookup "HRESULT: description", so successes and
    // failures compare as one string.
    auto nameOf = [&](const VARIANT& index) {
        ComPtr<IIviHardwareAsset> asset;
        auto error = CaptureError(assets->get_Item(index, asset.GetAddressOf()));
        if (FAILED(error.hr))
            return std::to_string(error.hr) + ": " + error.Description();
        Bstr name;
        asset->get_Name(name.Out());
        return com::WideToUtf8(name.View());
    };
    // A VT_I2 index of 2 must resolve like VT_I4 2, to the asset "1".
    Variant shortIndex;
    shortIndex.vt = VT_I2;
    shortIndex.iVal = 2;
    // A VT_R8 of 1.0 is accepted as position 1.
    Variant realIndex;
    realIndex.vt = VT_R8;
    realIndex.dblVal = 1.0;
    // A by-reference variant pointing at Index(2) must be followed to position 2.
    Variant byReference;
    byReference.vt = VT_VARIANT | VT_BYREF;
    Variant inner = Index(2);
    byReference.pvarVal = &inner;
    // Failures start with the numeric kErrNotExist, then the description; the cases append the
    // expected description.
    const std::string notExist = std::to_string(kErrNotExist) + ": ";
    const struct {
        Variant index;
        std::string expected;
    } cases[] = {
        {Index(1), "Bench1"},
        {Index(2), "1"},
        {shortIndex, "1"},
        {realIndex, "Bench1"},
        {byReference, "1"},
        {Index(L"Bench1"), "Bench1"},
        {Index(L"1"), "1"},  // a string is a name, even when it looks like a number
        {Index(0), notExist + "There is no hardware asset at position 0; there are 2."},
        {Index(3), notExist + "There is no hardware asset at position 3; there are 2."},
        {Index(L"bench1"), notExist + "There is no hardware asset named \"bench1\"."},
        {Variant(), std::to_string(E_INVALIDARG) + ": Item needs an index"},
    };
    // StartsWith lets descriptions carry more text after the expected part.
    for (const auto& c : cases)
        EXPECT_THAT(nameOf(c.index), ::testing::StartsWith(c.expected));
}

TEST_F(ConfigServerTest, FailuresComeWithErrorInformation) {
    std::ofstream(files_.Path()) << "<IviConfigStore formatVersion=\"1\">\n<LogicalNames>\n";
    auto store = Create<IIviConfigStore>(L"IviConfigServer.IviConfigStore");
    Bstr master;
    ASSERT_EQ(store->get_MasterLocation(master.Out()), S_OK);
    auto error = CaptureError(store->Deserialize(master.Get()));
    // The error object must carry the store's identifier, its interface and a "file:line:"
    // location, checked on the next lines.
    EXPECT_EQ(error.hr, kErrDeserializeFailed);
    EXPECT_EQ(error.Source(), "IviConfigServer.IviConfigStore");
    EXPECT_EQ(error.guid, IID_IIviConfigStore);
    EXPECT_THAT(error.Description(), HasSubstr(files_.Path().string() + ":3:"));

    error = CaptureError(store->Serialize(master.Get()));
    // Serialize refuses an object whose Deserialize failed, so a partly loaded store cannot
    // overwrite the file.
    EXPECT_EQ(error.hr, kErrSerializeFailed) << "a store that failed to load is never saved";
    EXPECT_THAT(error.Description(), HasSubstr("because loading it failed"));

    // A null out pointer is rejected with E_POINTER before the name is looked up.
    error = CaptureError(store->GetDriverSession(Bstr(L"Nope").Get(), nullptr));
    EXPECT_EQ(error.hr, E_POINTER);
    ComPtr<IIviDriverSession> session;
    error = CaptureError(store->GetDriverSession(Bstr(L"Nope").Get(), session.GetAddressOf()));
    EXPECT_EQ(error.hr, kErrSessionNotFound);
    // On failure the out pointer is left null, not pointing at a stale object.
    EXPECT_EQ(session.Get(), nullptr);

    // With no file at the master location, Deserialize succeeds with an empty store.
    std::filesystem::remove(files_.Path());  // no master yet: an empty store
    auto fresh = Create<IIviConfigStore>(L"IviConfigServer.IviConfigStore");
    ASSERT_EQ(fresh->Deserialize(master.Get()), S_OK);
    // Each store object loads at most once; a second Deserialize fails even on the same file.
    EXPECT_EQ(CaptureError(fresh->Deserialize(master.Get())).hr, kErrAlreadyDeserialized);

    // A session without a hardware asset, and objects this server did not make.
    auto lonely = Create<IIviDriverSession>(L"IviConfigServer.IviDriverSession");
    ComPtr<IIviHardwareAsset> none;
    error = CaptureError(lonely->get_HardwareAsset(none.GetAddressOf()));
    EXPECT_EQ(error.hr, kErrNotExist);
    EXPECT_EQ(error.Source(), "IviConfigServer.IviDriverSession");
    ComPtr<IIviDriverSessionCollection> sessions;
    ASSERT_EQ(fresh->get_DriverSessions(sessions.GetAddressOf()), S_OK);
    // Adding a null session fails with kErrInvalidHandle, and adding a session without a name
    // fails with E_INVALIDARG.
    EXPECT_EQ(CaptureError(sessions->Add(nullptr)).hr, kErrInvalidHandle);
    EXPECT_EQ(CaptureError(sessions->Add(lonely.Get())).hr, E_INVALIDARG) << "needs a name";
}

// What a driver's registration does with the store, twice over: the module is replaced,
// not duplicated, and the published APIs are shared.
TEST_F(ConfigServerTest, RegistrationScriptFlowLeavesOneModule) {
    // Each call works on a new store object, loads the master, replaces the module and saves. An
    // ASSERT inside the lambda leaves only the lambda, so the second call runs even after a failed
    // first one.
    auto registerDriver = [&] {
        auto store = Create<IIviConfigStore>(L"IviConfigServer.IviConfigStore");
        Bstr master;
        ASSERT_EQ(store->get_MasterLocation(master.Out()), S_OK);
        ASSERT_EQ(store->Deserialize(master.Get()), S_OK) << "a missing master reads as empty";
        ComPtr<IIviSoftwareModuleCollection> modules;
        ASSERT_EQ(store->get_SoftwareModules(modules.GetAddressOf()), S_OK);
        // The first run finds no module to remove; the second removes the one the first saved,
        // which keeps the module count at 1.
        modules->Remove(Bstr(L"NorvaneSa").Get());  // fails the first time; ignored
        auto module = Create<IIviSoftwareModule>(L"IviConfigServer.IviSoftwareModule");
        module->put_Name(Bstr(L"NorvaneSa").Get());
        module->put_Prefix(Bstr(L"NorvaneSa").Get());
        module->put_ProgID(Bstr(L"NorvaneSa.NorvaneSa.4").Get());
        ASSERT_EQ(modules->Add(module.Get()), S_OK);

        ComPtr<IIviPublishedAPICollection> global;
        ASSERT_EQ(store->get_PublishedAPIs(global.GetAddressOf()), S_OK);
        ComPtr<IIviPublishedAPICollection> own;
        ASSERT_EQ(module->get_PublishedAPIs(own.GetAddressOf()), S_OK);
        for (const wchar_t* apiName : {L"IviDriver", L"IviSpecAn"}) {
            ComPtr<IIviPublishedAPI> api;
            // Looks the API up by name, major 1, minor 0 and type "IVI-COM"; the first run creates
            // it in the store-wide list, the second reuses that entry, so the list stays at two.
            if (FAILED(global->get_Item(Index(apiName), 1, 0, Bstr(L"IVI-COM").Get(),
                                        api.GetAddressOf()))) {
                api = Create<IIviPublishedAPI>(L"IviConfigServer.IviPublishedAPI");
                api->put_Name(Bstr(apiName).Get());
                api->put_MajorVersion(1);
                api->put_MinorVersion(0);
                api->put_Type(Bstr(L"IVI-COM").Get());
                ASSERT_EQ(global->Add(api.Get()), S_OK);
            }
            // The module's list receives the store-wide API object itself, not a copy.
            ASSERT_EQ(own->Add(api.Get()), S_OK);
        }

        auto settings = Create<IIviStructure>(L"IviConfigServer.IviStructure");
        settings->put_Name(Bstr(L"Configurable Initial Settings").Get());
        settings->put_ReadOnly(VARIANT_TRUE);
        settings->put_UsedInSession(Bstr(L"Required").Get());
        ComPtr<IIviDataComponentCollection> inner;
        ASSERT_EQ(settings->get_DataComponents(inner.GetAddressOf()), S_OK);
        auto model = Create<IIviString>(L"IviConfigServer.IviString");
        model->put_Name(Bstr(L"Model").Get());
        model->put_UsedInSession(Bstr(L"Optional").Get());
        model->put_Value(Bstr(L"MQ610A").Get());
        ComPtr<IIviDataComponent> asComponent;
        // Collections add IIviDataComponent, so the string is queried for that interface first.
        ASSERT_EQ(model.As(&asComponent), S_OK);
        ASSERT_EQ(inner->Add(asComponent.Get()), S_OK);
        ComPtr<IIviDataComponentCollection> moduleComponents;
        ASSERT_EQ(module->get_DataComponents(moduleComponents.GetAddressOf()), S_OK);
        // asComponent is reused for the structure; the string's reference was already handed to
        // the inner collection.
        ASSERT_EQ(settings.As(&asComponent), S_OK);
        ASSERT_EQ(moduleComponents->Add(asComponent.Get()), S_OK);
        // Nothing reaches the file until Serialize.
        ASSERT_EQ(store->Serialize(master.Get()), S_OK);
    };
    registerDriver();
    registerDriver();

    StoreDocument document;
    // Reads the saved file directly, bypassing COM, to see what a second registration really left.
    document.Load(files_.Path(), false);
    const ConfigStore& result = document.Store();
    ASSERT_EQ(result.softwareModules.Count(), 1u);
    EXPECT_EQ(result.PublishedApis().size(), 2u);
    auto module = result.softwareModules.Get("NorvaneSa");
    ASSERT_EQ(module->publishedApis.size(), 2u);
    // The module's second API and the store-wide IviSpecAn entry must be the same object, which
    // shows the two lists share entries.
    EXPECT_EQ(module->publishedApis[1], result.FindPublishedApi("IviSpecAn", 1, 0, "IVI-COM"));
    EXPECT_EQ(
        module->dataComponents.Find(kInitialSettingsName)->children.Find("Model")->stringValue,
        "MQ610A");
}

TEST_F(ConfigServerTest, RegistrationWritesTheIviRegistryValuesAndKeepsCustomOnes) {
    // Reads a string value under HKEY_LOCAL_MACHINE\SOFTWARE\IVI into a 1024-character buffer and
    // returns "<no key>" or "<no value>" instead of failing; size is in bytes as the registry API
    // expects, and c_str() cuts the text at its first terminator.
    auto read = [](const wchar_t* name) {
        HKEY key = nullptr;
        std::wstring value(1024, L'\0');
        DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        DWORD type = 0;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\IVI", 0, KEY_QUERY_VALUE, &key) !=
            ERROR_SUCCESS)
            return std::wstring(L"<no key>");
        LSTATUS status = RegQueryValueExW(key, name, nullptr, &type,
                                          reinterpret_cast<LPBYTE>(value.data()), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? std::wstring(value.c_str()) : L"<no value>";
    };
    // These are the values registration writes when none are set yet.
    EXPECT_EQ(read(L"IviStandardRootDir"), L"/var/lib/norvanesa/ivi/");
    EXPECT_EQ(read(L"MasterLocation"), L"/var/lib/norvanesa/ivi/Data/IviConfigurationStore.xml");

    // An administrator moved the store; registering again keeps the choice, and the store
    // follows it when the environment does not override it.
    const std::wstring moved = (files_.Folder() / "moved.xml").wstring();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\IVI", 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    // The byte count includes the terminating character, so the stored string reads back whole.
    ASSERT_EQ(RegSetValueExW(key, L"MasterLocation", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(moved.c_str()),
                             static_cast<DWORD>((moved.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    auto again = norvanesa::test::RunProcess(
        {norvanesa::test::kRegisterToolPath, norvanesa::test::kIviConfigModulePath});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // Registering again kept the administrator's value instead of restoring the default.
    EXPECT_EQ(read(L"MasterLocation"), moved);

    auto store = Create<IIviConfigStore>(L"IviConfigServer.IviConfigStore");
    Bstr location;
    ASSERT_EQ(store->get_MasterLocation(location.Out()), S_OK);
    // While kMasterLocationVariable is set it decides the master location, and here it names the
    // temporary store.
    EXPECT_EQ(location.Str(), files_.Path().wstring()) << "the environment wins";
    const std::string saved = std::getenv(kMasterLocationVariable);
    ::unsetenv(kMasterLocationVariable);
    // With the variable removed, the moved registry value decides the location; the variable is
    // restored before the check so a failed expectation cannot leave it unset for later tests.
    ASSERT_EQ(store->get_MasterLocation(location.Out()), S_OK);
    ::setenv(kMasterLocationVariable, saved.c_str(), 1);
    EXPECT_EQ(location.Str(), moved);

    ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadRegTypeLib(LIBID_IviConfigServerLib, 1, 0, 0, library.GetAddressOf()), S_OK)
        << "the module registers the type library it carries";
    // The library reference is dropped before unregistering, and the pointer is empty again for
    // the second LoadRegTypeLib.
    library.Reset();

    auto removed = norvanesa::test::RunProcess({norvanesa::test::kRegisterToolPath, "--unregister",
                                                norvanesa::test::kIviConfigModulePath});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    CLSID clsid{};
    // Unregistering removes the programmatic identifier, so its lookup fails with
    // CO_E_CLASSSTRING.
    EXPECT_EQ(CLSIDFromProgID(L"IviConfigServer.IviConfigStore", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(LoadRegTypeLib(LIBID_IviConfigServerLib, 1, 0, 0, library.GetAddressOf()),
              TYPE_E_LIBNOTREGISTERED);
}

TEST_F(ConfigServerTest, ThreadsShareOneStoreObject) {
    files_.Edit([](ConfigStore& store) { store = test::MakeSampleStore(); });
    ComPtr<IIviConfigStore> store = OpenStore();
    ComPtr<IIviDriverSession> session;
    // This session is held across threads; the threads reach it again by resolving MySA.
    ASSERT_EQ(store->GetDriverSession(Bstr(L"SA1").Get(), session.GetAddressOf()), S_OK);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // Four threads run 200 rounds each against the one store object, writing their thread
        // number as DriverSetup and reading it back through the held session; any of the four
        // digits may be read back, so only the length, 1, is checked.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                ComPtr<IIviLogicalNameCollection> names;
                ComPtr<IIviDriverSession> found;
                Bstr text;
                if (store->get_LogicalNames(names.GetAddressOf()) != S_OK ||
                    store->GetDriverSession(Bstr(L"MySA").Get(), found.GetAddressOf()) != S_OK ||
                    found->put_DriverSetup(Bstr(std::to_wstring(t)).Get()) != S_OK ||
                    session->get_DriverSetup(text.Out()) != S_OK || text.Length() != 1)
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Failures go to one atomic counter, since all four threads increment it.
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace norvanesa::iviconfig
