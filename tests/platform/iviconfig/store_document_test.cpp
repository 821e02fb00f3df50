/*
 * Tests StoreDocument, which loads a store file once, lets callers change the loaded ConfigStore,
 * and on save merges those changes into whatever the file holds at that moment. Before each test
 * the fixture writes the sample store to a temporary store file. The tests cover a missing file, a
 * second load, refusing to save after a failed load or over a file that no longer parses, merging
 * saves from separate documents entry by entry, many threads saving at once, and readers never
 * seeing a half-written file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <fstream>
#include <thread>

#include "platform/iviconfig/atomic_file.h"
#include "platform/iviconfig/store_document.h"
#include "platform/iviconfig/store_xml_reader.h"
#include "platform/iviconfig/store_xml_writer.h"
#include "tests/platform/iviconfig/sample_store.h"
#include "tests/support/temporary_config_store.h"

namespace norvanesa::iviconfig {
namespace {

using test::MakeSampleStore;
using ::testing::HasSubstr;

std::string FileText(const std::filesystem::path& path) {
    // value_or turns an absent result into the text "<missing>", so a comparison fails with a
    // readable message instead of throwing.
    return ReadWholeFile(path, kMaxStoreFileSize).value_or("<missing>");
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    // Binary mode writes the bytes unchanged, so the byte-for-byte checks after a refused save
    // hold; the temporary stream closes at the end of the statement, before anything reads the
    // file.
    std::ofstream(path, std::ios::binary) << text;
}

ConfigStore LoadFile(const std::filesystem::path& path) {
    StoreDocument document;
    // Passing false makes a missing file throw rather than load as an empty store.
    document.Load(path, false);
    return std::move(document.Store());
}

LogicalNamePtr MakeLogicalName(const std::string& name, const DriverSessionPtr& session) {
    auto logicalName = std::make_shared<LogicalName>();
    logicalName->name = name;
    logicalName->session = Ref<DriverSession>(session);
    return logicalName;
}

// SetUp rewrites the sample store before every test, so each test starts with one session SA1, one
// asset Bench1 and one logical name MySA.
class StoreDocumentTest : public ::testing::Test {
protected:
    void SetUp() override { WriteText(path_, FormatStoreXml(MakeSampleStore())); }

    norvanesa::test::TemporaryConfigStore temp_;
    // Members are initialized in declaration order, so temp_ must stay declared above path_.
    std::filesystem::path path_ = temp_.Path();
};

TEST_F(StoreDocumentTest, MissingFileIsEmptyOnlyWhereAllowed) {
    StoreDocument master;
    // With true, a missing file loads as an empty store; with false, as below, the same case
    // throws kErrDeserializeFailed.
    master.Load(temp_.Folder() / "not-yet.xml", true);
    EXPECT_EQ(master.Store().driverSessions.Count(), 0u);
    master.Save(temp_.Folder() / "not-yet.xml");  // first save creates it
    EXPECT_THAT(FileText(temp_.Folder() / "not-yet.xml"), HasSubstr("<IviConfigStore"));

    StoreDocument other;
    try {
        other.Load(temp_.Folder() / "typo.xml", false);
        ADD_FAILURE() << "a missing file loaded";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.Code(), kErrDeserializeFailed);
        EXPECT_THAT(error.what(), HasSubstr("typo.xml does not exist"));
    }
}

TEST_F(StoreDocumentTest, LoadsOnlyOnce) {
    StoreDocument document;
    document.Load(path_, false);
    EXPECT_EQ(document.ActualLocation(), path_);
    try {
        // A document that has loaded successfully refuses a second Load, even of the same path.
        document.Load(path_, false);
        ADD_FAILURE() << "loaded twice";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.Code(), kErrAlreadyDeserialized);
    }
}

TEST_F(StoreDocumentTest, FailedLoadNeverOverwritesTheFile) {
    // A hand edit broke line 3; the file still holds the user's entries below it.
    std::string good = FileText(path_);
    std::string broken = good;
    // Inserting an unknown element before the first <Name> makes the reader refuse the file while
    // the entries after it stay in the text.
    broken.insert(broken.find("<Name>"), "<Oops>");
    WriteText(path_, broken);

    StoreDocument document;
    try {
        document.Load(path_, false);
        ADD_FAILURE() << "a broken file loaded";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.Code(), kErrDeserializeFailed);
        // The message begins with the path followed by a colon, the form the reader uses in front
        // of a line number.
        EXPECT_THAT(error.what(), HasSubstr(path_.string() + ":"));
    }
    // What a registration script would do next: add its entry and save.
    auto module = std::make_shared<SoftwareModule>();
    module->name = "Other";
    document.Store().AddSoftwareModule(module);
    try {
        // The save is refused because loading failed, even though the store now holds a new entry.
        document.Save(path_);
        ADD_FAILURE() << "saved over a store it could not load";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.Code(), kErrSerializeFailed);
        EXPECT_THAT(error.what(), HasSubstr("because loading it failed"));
    }
    EXPECT_EQ(FileText(path_), broken);

    // Repaired, the same document loads.
    WriteText(path_, good);
    // The failed load did not count as a load, so the same document may load again once the file
    // is repaired.
    document.Load(path_, false);
    EXPECT_EQ(document.Store().driverSessions.Count(), 1u);
}

TEST_F(StoreDocumentTest, ConcurrentChangesToDifferentEntriesAreMerged) {
    StoreDocument a;
    StoreDocument b;
    a.Load(path_, false);
    b.Load(path_, false);
    // Kept so the test can show that B's own session object survives the merge done by B's save.
    auto bSession = b.Store().driverSessions.Get("SA1");

    a.Store().AddLogicalName(MakeLogicalName("FromA", a.Store().driverSessions.Get("SA1")));
    a.Store().hardwareAssets.Get("Bench1")->ioResourceDescriptor = "GPIB0::9::INSTR";
    a.Save(path_);

    b.Store().AddLogicalName(MakeLogicalName("FromB", bSession));
    b.Store().RemoveLogicalName("MySA");
    bSession->simulate = false;
    // B loaded before A saved; its save merges, so A's new logical name and asset change stay
    // while B's removal of MySA and its change to SA1 are added.
    b.Save(path_);

    ConfigStore result = LoadFile(path_);
    EXPECT_NE(result.logicalNames.Find("FromA"), nullptr);
    EXPECT_NE(result.logicalNames.Find("FromB"), nullptr);
    EXPECT_EQ(result.logicalNames.Find("MySA"), nullptr);
    EXPECT_EQ(result.hardwareAssets.Get("Bench1")->ioResourceDescriptor, "GPIB0::9::INSTR");
    EXPECT_FALSE(result.driverSessions.Get("SA1")->simulate);

    // B now holds the merged store, with its own session object still in place.
    EXPECT_EQ(b.Store().driverSessions.Get("SA1"), bSession);
    EXPECT_EQ(b.Store().hardwareAssets.Get("Bench1")->ioResourceDescriptor, "GPIB0::9::INSTR");
    EXPECT_EQ(bSession->hardwareAsset.Target(), b.Store().hardwareAssets.Get("Bench1"));

    // A saves again without changes of its own: B's changes stay.
    a.Save(path_);
    EXPECT_NE(LoadFile(path_).logicalNames.Find("FromB"), nullptr);
    EXPECT_EQ(LoadFile(path_).logicalNames.Find("MySA"), nullptr);
}

TEST_F(StoreDocumentTest, SameEntryChangedTwiceKeepsTheLaterSave) {
    StoreDocument a;
    StoreDocument b;
    a.Load(path_, false);
    b.Load(path_, false);
    a.Store().hardwareAssets.Get("Bench1")->ioResourceDescriptor = "from A";
    a.Store().hardwareAssets.Get("Bench1")->description = "A's description";
    a.Save(path_);
    // B changed only the descriptor, but its whole Bench1 entry replaces A's, so the file ends
    // with descriptor "from B" and the description back at "analyzer on the bench".
    b.Store().hardwareAssets.Get("Bench1")->ioResourceDescriptor = "from B";
    b.Save(path_);
    auto asset = LoadFile(path_).hardwareAssets.Get("Bench1");
    EXPECT_EQ(asset->ioResourceDescriptor, "from B");
    EXPECT_EQ(asset->description, "analyzer on the bench") << "the entry is merged whole";
}

TEST_F(StoreDocumentTest, FileBrokenByAnotherProgramIsNotOverwritten) {
    StoreDocument document;
    document.Load(path_, false);
    // Another program leaves truncated XML, so the save has nothing readable to merge into and
    // must leave it alone.
    WriteText(path_, "<IviConfigStore formatVersion=\"1\"><Name>half");
    document.Store().RemoveLogicalName("MySA");
    try {
        document.Save(path_);
        ADD_FAILURE() << "saved over a file it could not merge with";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.Code(), kErrSerializeFailed);
        EXPECT_THAT(error.what(), HasSubstr("no longer reads as a store"));
    }
    EXPECT_EQ(FileText(path_), "<IviConfigStore formatVersion=\"1\"><Name>half");
}

TEST_F(StoreDocumentTest, SimultaneousSavesLoseNothing) {
    constexpr int kWriters = 6;
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        // A fresh barrier for six threads each round: all of them load before any passes the
        // barrier, then all saves start together, so each save must merge with files the others
        // are writing.
        std::barrier start(kWriters);
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                StoreDocument document;
                document.Load(path_, false);
                const std::string id = std::to_string(round) + "-" + std::to_string(w);
                auto asset = std::make_shared<HardwareAsset>();
                asset->name = "asset " + id;
                document.Store().AddHardwareAsset(asset);
                document.Store().AddLogicalName(
                    MakeLogicalName("name " + id, document.Store().driverSessions.Get("SA1")));
                start.arrive_and_wait();
                document.Save(path_);
            });
        }
        for (auto& t : writers)
            t.join();
    }
    ConfigStore result = LoadFile(path_);
    // One sample entry plus one per thread per round: 1 + 6 × 3 = 19 assets and 19 logical names.
    EXPECT_EQ(result.hardwareAssets.Count(), 1u + kWriters * kRounds);
    EXPECT_EQ(result.logicalNames.Count(), 1u + kWriters * kRounds);
    EXPECT_TRUE(result.Problems().empty());
}

TEST_F(StoreDocumentTest, ReadersNeverSeeAPartlyWrittenFile) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 40; ++i) {
            // Each Edit adds one asset with a 2000-character description, so every write is long
            // while the reader below keeps reading.
            StoreDocument::Edit(path_, false, [&](ConfigStore& store) {
                auto asset = std::make_shared<HardwareAsset>();
                asset->name = "asset " + std::to_string(i);
                asset->description = std::string(2000, 'x');
                store.AddHardwareAsset(asset);
            });
        }
        done = true;
    });
    int reads = 0;
    // Keeps reading until the writer is done, and reads at least once even if the writer finishes
    // first.
    while (!done || reads == 0) {
        std::string text = FileText(path_);
        EXPECT_NO_THROW(ParseStoreXml(text, path_.string())) << "read " << reads;
        ++reads;
    }
    writer.join();
    // One sample asset plus 40 edits gives 41, so no edit was lost.
    EXPECT_EQ(LoadFile(path_).hardwareAssets.Count(), 41u);
}

}  // namespace
}  // namespace norvanesa::iviconfig
