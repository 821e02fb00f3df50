/*
 * Tests the store file reader ParseStoreXml and the writer FormatStoreXml against each other and
 * against hand-written text. Writing the sample store, reading it back and writing again must give
 * identical text, with references linked to the store's own entries. Hand-written files may hold
 * comments, lists in any order and left-out fields. Bad files are refused with a StoreError naming
 * file and line, while dangling references are only reported as problems. The writer refuses any
 * store the reader would refuse. The helpers wrap a body in the minimal store header and capture
 * the reader's error text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "platform/iviconfig/store_xml_reader.h"
#include "platform/iviconfig/store_xml_writer.h"
#include "tests/platform/iviconfig/sample_store.h"

namespace norvanesa::iviconfig {
namespace {

using test::kAwkwardText;
using test::MakeSampleStore;
using ::testing::HasSubstr;

// The error text of parsing `text` as "store.xml", or "<parsed>" when it parsed.
std::string ParseError(const std::string& text) {
    // Every refusal must carry kErrDeserializeFailed; a text that parses returns "<parsed>", which
    // holds none of the expected messages, so that case fails.
    try {
        ParseStoreXml(text, "store.xml");
    } catch (const StoreError& error) {
        EXPECT_EQ(error.Code(), kErrDeserializeFailed);
        return error.what();
    }
    return "<parsed>";
}

std::string Store(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<IviConfigStore formatVersion=\"1\">\n" + body +
           "</IviConfigStore>\n";
}

TEST(StoreXml, RoundTripKeepsEveryField) {
    const std::string first = FormatStoreXml(MakeSampleStore());
    ParsedStore parsed = ParseStoreXml(first, "sample");
    EXPECT_TRUE(parsed.problems.empty());
    // Writing what was read gives the same text, so no field is lost or changed on the way.
    EXPECT_EQ(FormatStoreXml(parsed.store), first);

    const ConfigStore& store = parsed.store;
    EXPECT_EQ(store.info.description, kAwkwardText) << "blanks, CR and markup survive";
    auto session = store.driverSessions.Get("SA1");
    EXPECT_EQ(session->hardwareAsset.Target(), store.hardwareAssets.Get("Bench1"))
        << "references are linked to the store's own entries";
    EXPECT_EQ(session->softwareModule.Target(), store.softwareModules.Get("NorvaneSa"));
    EXPECT_FALSE(session->cache);
    EXPECT_TRUE(session->recordCoercions);
    ASSERT_EQ(session->virtualNames.size(), 2u);
    const auto& range = *session->virtualNames[0]->ranges.at(0);
    EXPECT_EQ(range.min, 1);
    EXPECT_EQ(range.max, 3);
    EXPECT_EQ(range.startingPhysicalIndex, 2);
    auto settings = session->dataComponents.Find(kInitialSettingsName);
    ASSERT_NE(settings, nullptr);
    // Compared with ==, not with a tolerance, so the written text must restore the same double.
    EXPECT_EQ(settings->children.Find("Level")->realValue, 0.1 + 0.2) << "reals round-trip exactly";
    // The sample sets the smallest 32-bit integer, which must come back unchanged.
    EXPECT_EQ(settings->children.Find("Count")->integerValue, INT32_MIN);
    auto module = store.softwareModules.Get("NorvaneSa");
    ASSERT_EQ(module->publishedApis.size(), 2u);
    EXPECT_EQ(module->publishedApis[0], store.FindPublishedApi("IviDriver", 1, 0, "IVI-COM"))
        << "module lists the global API object";
    EXPECT_EQ(store.logicalNames.Get("MySA")->session.Target(), session);
}

TEST(StoreXml, HandWrittenFileWithCommentsAndDefaults) {
    // The session refers to asset A before A appears in the file, and the reference is still
    // resolved.
    const std::string text = Store(R"(
  <!-- sessions first, lists in any order -->
  <DriverSessions>
    <IviDriverSession><Name>S</Name><HardwareAsset>A</HardwareAsset>
      <Simulate> 1 </Simulate></IviDriverSession>
  </DriverSessions>
  <HardwareAssets>
    <IviHardwareAsset><Name>A</Name><IOResourceDescriptor><![CDATA[GPIB0::7::INSTR]]></IOResourceDescriptor></IviHardwareAsset>
  </HardwareAssets>
)");
    ParsedStore parsed = ParseStoreXml(text, "hand.xml");
    EXPECT_TRUE(parsed.problems.empty());
    auto session = parsed.store.GetDriverSession("S");
    // " 1 " with surrounding blanks reads as true.
    EXPECT_TRUE(session->simulate);
    EXPECT_TRUE(session->cache) << "fields left out take their defaults";
    EXPECT_TRUE(session->rangeCheck);
    // The CDATA section reads as plain text.
    EXPECT_EQ(session->hardwareAsset.Target()->ioResourceDescriptor, "GPIB0::7::INSTR");
}

TEST(StoreXml, DocumentedExampleReadsAsDescribed) {
    std::ifstream in(IVICONFIG_FORMAT_DOC);
    const std::string doc{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Takes the first ```xml fence of the format document; 7 is the length of "```xml\n", so the
    // example runs from begin + 7 up to the closing fence.
    const auto begin = doc.find("```xml\n");
    ASSERT_NE(begin, std::string::npos);
    const auto end = doc.find("```", begin + 7);
    ASSERT_NE(end, std::string::npos);
    ParsedStore parsed = ParseStoreXml(doc.substr(begin + 7, end - begin - 7), "example");
    EXPECT_TRUE(parsed.problems.empty());
    auto session = parsed.store.GetDriverSession("MySA");
    EXPECT_EQ(session->hardwareAsset.Target()->ioResourceDescriptor,
              "TCPIP0::192.168.1.20::hislip0::INSTR");
    EXPECT_EQ(session->virtualNames.at(0)->ranges.at(0)->startingPhysicalIndex, 2);
}

TEST(StoreXml, RefusesBadFilesNamingFileAndLine) {
    std::string deep;
    // Runs kMaxStructureDepth + 1 times, one structure more than the reader allows, for the "too
    // deep" case.
    for (int i = 0; i <= kMaxStructureDepth; ++i)
        deep = "<IviStructure><Name>s</Name><DataComponents>\n" + deep +
               "</DataComponents></IviStructure>";
    const struct {
        const char* what;
        std::string text;
        const char* expected;
    } cases[] = {
        {"empty", "", "store.xml: the file is empty"},
        {"blank", " \n\n", "store.xml: the file is empty"},
        {"not XML", "hello", "store.xml:1:"},
        {"not UTF-8", "<IviConfigStore formatVersion=\"1\">\n<Name>\xE9</Name></IviConfigStore>",
         "store.xml:2: Input is not proper UTF-8, indicate encoding ! Bytes: 0xE9"},
        {"unclosed", "<IviConfigStore formatVersion=\"1\">\n<LogicalNames>\n", "store.xml:3:"},
        {"other root", "<Store/>", "store.xml:1: the root element must be <IviConfigStore>"},
        {"no version", "<IviConfigStore/>", "lacks the attribute formatVersion"},
        {"newer version", "<IviConfigStore formatVersion=\"2\"/>", "format version \"2\""},
        {"unknown field",
         Store("<DriverSessions>\n<IviDriverSession><Name>S</Name>\n<Cahce>true</Cahce>"
               "</IviDriverSession></DriverSessions>\n"),
         "store.xml:5: unknown element <Cahce> in <IviDriverSession>"},
        {"field twice",
         Store("<HardwareAssets><IviHardwareAsset>\n<Name>A</Name>\n<Name>B</Name>"
               "</IviHardwareAsset></HardwareAssets>\n"),
         "store.xml:5: <Name> appears twice"},
        {"wrong item", Store("<LogicalNames>\n<IviHardwareAsset/></LogicalNames>\n"),
         "store.xml:4: <LogicalNames> may hold only <IviLogicalName>"},
        {"no name", Store("<LogicalNames>\n<IviLogicalName/></LogicalNames>\n"),
         "store.xml:4: <IviLogicalName> needs a non-empty <Name>"},
        {"bad boolean",
         Store("<DriverSessions><IviDriverSession><Name>S</Name>\n<Cache>maybe</Cache>"
               "</IviDriverSession></DriverSessions>\n"),
         "store.xml:4: <Cache> must hold true or false, not \"maybe\""},
        {"integer overflow",
         Store("<PublishedAPIs><IviPublishedAPI><Name>X</Name>\n"
               "<MajorVersion>2147483648</MajorVersion></IviPublishedAPI></PublishedAPIs>\n"),
         "store.xml:4: <MajorVersion> must hold a whole number"},
        {"not a number",
         Store("<SoftwareModules><IviSoftwareModule><Name>M</Name><DataComponents>\n"
               "<IviReal><Name>R</Name><Value>1.5dB</Value></IviReal>"
               "</DataComponents></IviSoftwareModule></SoftwareModules>\n"),
         "store.xml:4: <Value> must hold a number"},
        {"duplicate session",
         Store("<DriverSessions>\n<IviDriverSession><Name>S</Name></IviDriverSession>\n"
               "<IviDriverSession><Name>S</Name></IviDriverSession></DriverSessions>\n"),
         "store.xml:5: The store already has a driver session named \"S\""},
        {"duplicate component",
         Store("<HardwareAssets><IviHardwareAsset><Name>A</Name><DataComponents>\n"
               "<IviString><Name>x</Name></IviString>\n<IviBoolean><Name>x</Name></IviBoolean>"
               "</DataComponents></IviHardwareAsset></HardwareAssets>\n"),
         "store.xml:5: A data component named \"x\" already exists"},
        {"range upside down",
         Store("<DriverSessions><IviDriverSession><Name>S</Name><VirtualNames><IviVirtualName>"
               "<Name>V</Name><VirtualRanges>\n<IviVirtualRange><Min>3</Min><Max>1</Max>"
               "</IviVirtualRange></VirtualRanges></IviVirtualName></VirtualNames>"
               "</IviDriverSession></DriverSessions>\n"),
         "store.xml:4: the virtual range of \"V\" has Max 1 below Min 3"},
        {"stray text", Store("<LogicalNames>oops</LogicalNames>\n"),
         "store.xml:3: text is not allowed directly inside <LogicalNames>"},
        {"markup in a value",
         Store("<LogicalNames><IviLogicalName><Name>L<b/></Name></IviLogicalName>"
               "</LogicalNames>\n"),
         "<Name> must hold text only"},
        {"entity expansion",
         "<!DOCTYPE IviConfigStore [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n"
         "<IviConfigStore formatVersion=\"1\"><Name>&b;</Name></IviConfigStore>",
         "document type declaration is not allowed"},
        {"external entity",
         "<!DOCTYPE IviConfigStore SYSTEM \"/etc/passwd\">\n<IviConfigStore formatVersion=\"1\"/>",
         "document type declaration is not allowed"},
        {"too deep",
         Store("<HardwareAssets><IviHardwareAsset><Name>A</Name><DataComponents>\n" + deep +
               "</DataComponents></IviHardwareAsset></HardwareAssets>"),
         "nested more than 32 levels deep"},
    };
    // Each case needs only to contain its expected part; the two DOCTYPE cases show that a
    // document type declaration is refused, with or without entities.
    for (const auto& c : cases)
        EXPECT_THAT(ParseError(c.text), HasSubstr(c.expected)) << c.what;
}

TEST(StoreXml, EveryTruncationIsRefusedCleanly) {
    const std::string full = FormatStoreXml(MakeSampleStore());
    // Tries every third prefix length, from empty up to all but the last byte; each prefix must
    // fail with a message naming the file, and ASSERT stops at the first prefix that does not.
    for (std::size_t n = 0; n + 1 < full.size(); n += 3) {
        const std::string error = ParseError(full.substr(0, n));
        ASSERT_THAT(error, HasSubstr("store.xml")) << "prefix of " << n << " bytes";
    }
}

TEST(StoreXml, DanglingReferencesAreReportedWithTheirLine) {
    const std::string text = Store(R"(<DriverSessions>
<IviDriverSession><Name>S</Name><HardwareAsset>Gone</HardwareAsset>
  <SoftwareModule>NoDriver</SoftwareModule></IviDriverSession>
</DriverSessions>
<LogicalNames>
<IviLogicalName><Name>L</Name><Session>Missing</Session></IviLogicalName>
<IviLogicalName><Name>Good</Name><Session>S</Session></IviLogicalName>
</LogicalNames>
)");
    ParsedStore parsed = ParseStoreXml(text, "store.xml");
    // Dangling references do not throw. For one session the module is listed before the asset, and
    // the logical name comes after them.
    EXPECT_THAT(parsed.problems,
                ::testing::ElementsAre(
                    "store.xml:4: The driver session \"S\" refers to software module "
                    "\"NoDriver\", which is not in the store.",
                    "store.xml:4: The driver session \"S\" refers to hardware asset \"Gone\", "
                    "which is not in the store.",
                    "store.xml:8: The logical name \"L\" refers to driver session \"Missing\", "
                    "which is not in the store."));
    const ConfigStore& store = parsed.store;
    // GetDriverSession resolves logical name Good to session S; the hand-written test shows it
    // also takes a session name directly.
    EXPECT_EQ(store.GetDriverSession("Good"), store.driverSessions.Get("S"))
        << "the rest of the store is usable";
    try {
        // Resolving a logical name whose session is missing throws kErrSessionNotFound.
        store.GetDriverSession("L");
        ADD_FAILURE() << "a logical name without its session resolved";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.Code(), kErrSessionNotFound);
        EXPECT_THAT(error.what(), HasSubstr("\"Missing\", which is not in the store"));
    }
    // Saved again, the dangling names are kept for the user to repair.
    EXPECT_THAT(FormatStoreXml(store), HasSubstr("<HardwareAsset>Gone</HardwareAsset>"));
}

TEST(StoreXml, ModuleApiMissingFromTheGlobalListIsAdded) {
    // The module names an API by attributes while the file has no global API list; the reader adds
    // the API to the store, and the module holds that same object.
    const std::string text = Store(R"(<SoftwareModules><IviSoftwareModule><Name>M</Name>
<PublishedAPIs><PublishedAPIReference name="IviDriver" majorVersion="1" minorVersion="0" type="IVI-COM"/>
</PublishedAPIs></IviSoftwareModule></SoftwareModules>
)");
    ParsedStore parsed = ParseStoreXml(text, "store.xml");
    auto api = parsed.store.FindPublishedApi("IviDriver", 1, 0, "IVI-COM");
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(parsed.store.softwareModules.Get("M")->publishedApis.at(0), api);
}

TEST(StoreXml, WriterRefusesWhatCouldNotBeReadBack) {
    // Object-model clients can rename entries and set any text; a file the reader would
    // refuse must never be written.
    auto setDescription = [](std::string text) {
        // Captures text by value, so the returned change can run after the argument is gone.
        return
            [text](ConfigStore& store) { store.hardwareAssets.Get("Bench1")->description = text; };
    };
    // Each case breaks one rule the reader enforces, and the writer must refuse it with
    // kErrSerializeFailed and the expected message.
    const struct {
        std::function<void(ConfigStore&)> change;
        const char* expected;
    } cases[] = {
        {setDescription("a\x01"
                        "b"),
         "The Description of hardware asset \"Bench1\" holds the control character U+0001"},
        {setDescription("\xC3"), "The Description of hardware asset \"Bench1\" is not valid UTF-8"},
        {setDescription("\xE0\x80\xAF"), "is not valid UTF-8"},  // overlong "/"
        {setDescription("\xED\xA0\x80"), "is not valid UTF-8"},  // surrogate
        {[](ConfigStore& store) {
             auto other = std::make_shared<HardwareAsset>();
             other->name = "Bench2";
             store.AddHardwareAsset(other);
             // Renaming after AddHardwareAsset gives two assets named Bench1, which the writer
             // must catch.
             other->name = "Bench1";
         },
         "Two hardware assets of the store are named \"Bench1\""},
        {[](ConfigStore& store) { store.logicalNames.Get("MySA")->name.clear(); },
         "A logical name of the store has no name"},
        {[](ConfigStore& store) {
             store.driverSessions.Get("SA1")->virtualNames[1]->name = "MyTrace";
         },
         "Two virtual names of driver session \"SA1\" are named \"MyTrace\""},
        {[](ConfigStore& store) {
             store.driverSessions.Get("SA1")->virtualNames[0]->ranges[0]->max = 0;
         },
         "has Max 0 below Min 1"},
        {[](ConfigStore& store) {
             auto settings =
                 store.softwareModules.Get("NorvaneSa")->dataComponents.Find(kInitialSettingsName);
             settings->children.Find("Model")->name = "simulate";
         },
         "Two data components of data component \"Configurable Initial Settings\" of software "
         "module \"NorvaneSa\" are named \"simulate\""},
        {[](ConfigStore& store) {
             // The top structure plus kMaxStructureDepth nested levels is one structure past the
             // limit.
             auto top = DataComponent::Make(DataType::Structure, "deep");
             auto level = top;
             for (int i = 0; i < kMaxStructureDepth; ++i) {
                 auto next = DataComponent::Make(DataType::Structure, "deep");
                 level->children.Add(next, level.get());
                 level = next;
             }
             store.hardwareAssets.Get("Bench1")->dataComponents.Add(top);
         },
         "nested more than 32 levels deep"},
    };
    for (const auto& c : cases) {
        // A fresh sample store for each case, so each change is the only fault the writer sees.
        ConfigStore store = MakeSampleStore();
        c.change(store);
        try {
            FormatStoreXml(store);
            ADD_FAILURE() << "wrote " << c.expected;
        } catch (const StoreError& error) {
            EXPECT_EQ(error.Code(), kErrSerializeFailed);
            EXPECT_THAT(error.what(), HasSubstr(c.expected));
        }
    }
}

}  // namespace
}  // namespace norvanesa::iviconfig
