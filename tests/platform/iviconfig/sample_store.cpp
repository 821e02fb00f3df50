/*
 * Builds the sample store by creating each entry with its fields filled in and then registering it
 * with the store: the two published APIs, the software module that lists them, the hardware asset,
 * the driver session that refers to module and asset, and last the logical name that refers to the
 * session. The APIs are shared objects, so the module's list and the store's list hold the same
 * instances, which the round-trip test compares by pointer. Values are chosen to be hard to write
 * out: awkward text, the smallest 32-bit integer and a real with no short decimal form.
 */
#include "tests/platform/iviconfig/sample_store.h"

namespace norvanesa::iviconfig::test {

ConfigStore MakeSampleStore() {
    ConfigStore store;
    // The same text is used again as the session description, and the round-trip test compares it
    // exactly, so leading and trailing blanks, the carriage return, quotes and markup must all
    // survive writing and reading.
    store.info.description = kAwkwardText;
    store.info.revision = "7.1";
    store.info.specificationMinorVersion = 3;

    auto driverApi = std::make_shared<PublishedApi>(
        PublishedApi{"IviDriver", "inherent capabilities", 1, 0, "IVI-COM"});
    auto specAnApi = std::make_shared<PublishedApi>(PublishedApi{"IviSpecAn", "", 1, 0, "IVI-COM"});
    store.AddPublishedApi(driverApi);
    store.AddPublishedApi(specAnApi);

    auto module = std::make_shared<SoftwareModule>();
    module->name = "NorvaneSa";
    module->description = "Signal analyzer driver";
    module->modulePath = "/opt/norvanesa/lib/libnorvanesa.so";
    module->modulePath32 = "/opt/32";
    module->modulePath64 = "/opt/64";
    module->prefix = "NorvaneSa";
    module->progId = "NorvaneSa.NorvaneSa.4";
    module->supportedInstrumentModels = "TM310B,MQ610A";
    module->assemblyQualifiedClassName = "Assembly.Class";
    // The module lists the very objects added to the store above; after a round trip the test
    // expects its first entry to be the object that FindPublishedApi returns for IviDriver 1, 0,
    // IVI-COM.
    module->publishedApis = {driverApi, specAnApi};
    // Named kInitialSettingsName so that tests can find it by that constant, both on the module
    // and on the session after CopySessionComponents.
    auto settings = DataComponent::Make(DataType::Structure, std::string(kInitialSettingsName));
    // These attributes are set so that a writer or reader that dropped any of them would change
    // the round-trip text.
    settings->readOnly = true;
    settings->usedInSession = "Required";
    settings->helpContextId = 12;
    settings->helpFilePath = "/help.txt";
    settings->softwareModuleKey = "key";
    auto simulate = DataComponent::Make(DataType::String, "simulate");
    simulate->description = "Resource descriptor using IO playback file";
    simulate->stringValue = "PBKSIM::/var/lib/norvanesa/ivi/Drivers/NorvaneSa/NorvaneSa.apr";
    auto model = DataComponent::Make(DataType::String, "Model");
    model->stringValue = "MQ610A";
    auto flag = DataComponent::Make(DataType::Boolean, "Flag");
    flag->booleanValue = true;
    auto count = DataComponent::Make(DataType::Integer, "Count");
    // Written as -2147483647 - 1 because 2147483648 does not fit in an int, so a plain negated
    // literal would not have type int; the round-trip test expects INT32_MIN back.
    count->integerValue = -2147483647 - 1;
    count->units = "points";
    auto level = DataComponent::Make(DataType::Real, "Level");
    // The round-trip test compares the value read back with == against 0.1 + 0.2, so the writer
    // must emit enough digits to restore this exact double, 0.30000000000000004.
    level->realValue = 0.1 + 0.2;  // not exactly representable in short decimal
    level->units = "dBm";
    // Each child gets the structure as its parent. The five names differ, and the writer test
    // shows that renaming Model to simulate makes the writer refuse the store.
    for (const auto& c : {simulate, model, flag, count, level})
        settings->children.Add(c, settings.get());
    module->dataComponents.Add(settings);
    store.AddSoftwareModule(module);

    auto asset = std::make_shared<HardwareAsset>();
    asset->name = "Bench1";
    asset->description = "analyzer on the bench";
    asset->ioResourceDescriptor = "TCPIP0::192.168.1.20::hislip0::INSTR";
    store.AddHardwareAsset(asset);

    auto session = std::make_shared<DriverSession>();
    session->name = "SA1";
    session->description = kAwkwardText;
    session->softwareModule = Ref<SoftwareModule>(module);
    session->hardwareAsset = Ref<HardwareAsset>(asset);
    // cache and rangeCheck are false here because a session that leaves them out reads them as
    // true, as the hand-written file test shows, so a dropped field would read back changed.
    session->cache = false;
    session->interchangeCheck = true;
    session->queryInstrStatus = true;
    session->rangeCheck = false;
    session->recordCoercions = true;
    session->simulate = true;
    session->driverSetup = "Model=MQ630A; Trace=false";
    auto trace = std::make_shared<VirtualName>(VirtualName{"MyTrace", "Trace", {}});
    // The range has min 1, max 3 and starting physical index 2, in that order, as the round-trip
    // test reads them back; the writer test sets max to 0 to get "Max 0 below Min 1".
    trace->ranges.push_back(std::make_shared<VirtualRange>(VirtualRange{"r", 1, 3, 2}));
    session->virtualNames = {trace,
                             std::make_shared<VirtualName>(VirtualName{"MyMarker", "Marker", {}})};
    // Gives the session the module's data components, including the initial-settings structure
    // that the round-trip test looks up on the session by kInitialSettingsName.
    ConfigStore::CopySessionComponents(*module, *session);
    store.AddDriverSession(session);

    auto logicalName = std::make_shared<LogicalName>();
    logicalName->name = "MySA";
    logicalName->description = "the bench analyzer";
    logicalName->session = Ref<DriverSession>(session);
    store.AddLogicalName(logicalName);
    return store;
}

}  // namespace norvanesa::iviconfig::test
