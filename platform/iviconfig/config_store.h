// ConfigStore: the configuration store in memory, the catalogue of published APIs,
// software modules, hardware assets, driver sessions and logical names, with the lookups
// and consistency rules the object model and the command-line tool share.
//
// Not thread-safe: callers serialise access (the object model holds one lock for it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/iviconfig/entry_list.h"
#include "platform/iviconfig/store_entities.h"

namespace norvanesa::iviconfig {

// The store's own description fields.
struct StoreInfo {
    std::string name = "IVI Configuration Server";
    std::string description = "The IVI configuration store";
    std::string vendor = "norvanesa";
    std::string revision = "1.0";
    std::int32_t specificationMajorVersion = 2;
    std::int32_t specificationMinorVersion = 0;
};

// Kinds of top-level entries, for messages and for the tool.
enum class EntryKind { PublishedApi, SoftwareModule, HardwareAsset, DriverSession, LogicalName };

class ConfigStore {
public:
    ConfigStore() = default;
    ConfigStore(ConfigStore&&) noexcept = default;
    ConfigStore& operator=(ConfigStore&&) noexcept = default;
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    StoreInfo info;
    EntryList<SoftwareModule> softwareModules{"software module"};
    EntryList<HardwareAsset> hardwareAssets{"hardware asset"};
    EntryList<DriverSession> driverSessions{"driver session"};
    EntryList<LogicalName> logicalNames{"logical name"};

    // --- published APIs (the store-global list, keyed by name, version and type) ---

    const std::vector<PublishedApiPtr>& PublishedApis() const noexcept { return publishedApis_; }
    // The entry with that key, or null.
    PublishedApiPtr FindPublishedApi(std::string_view name, std::int32_t major, std::int32_t minor,
                                     std::string_view type) const;
    // Adds an API to the global list; ALREADY_EXIST when its key is present, E_INVALIDARG
    // for an empty name.
    void AddPublishedApi(PublishedApiPtr api);
    // Removes the API with that key. NOT_EXIST when absent; LOCAL_REFERENCE_EXIST while a
    // software module lists it.
    void RemovePublishedApi(std::string_view name, std::int32_t major, std::int32_t minor,
                            std::string_view type);

    // --- entries with references to them ---

    // Adds an entry and links references to it: sessions and logical names that refer by
    // name to an entry of that name not in the store now refer to the added one.
    void AddSoftwareModule(SoftwareModulePtr module);
    void AddHardwareAsset(HardwareAssetPtr asset);
    void AddDriverSession(DriverSessionPtr session);
    void AddLogicalName(LogicalNamePtr logicalName);

    // Removes a hardware asset or driver session; LOCAL_REFERENCE_EXIST (naming the
    // referrers) while a driver session or logical name refers to it.
    void RemoveHardwareAsset(std::string_view name);
    void RemoveDriverSession(std::string_view name);
    // Removes a software module even while sessions refer to it: modules belong to the
    // installed drivers, which remove and add them again when they are registered anew.
    // Sessions keep the module's name and are linked to the next module of that name.
    void RemoveSoftwareModule(std::string_view name);
    void RemoveLogicalName(std::string_view name);

    // The driver session a logical name refers to, or else the session of that name.
    // SESSION_NOT_FOUND when neither exists or the logical name's session is missing.
    DriverSessionPtr GetDriverSession(std::string_view name) const;

    // Points every reference at the store's entry of the name it gives, when the store has
    // one; other references keep what they have. Run after loading and merging.
    void LinkReferences();

    // Sentences describing references that lead nowhere: a session naming a hardware asset
    // or software module the store lacks, a logical name naming a missing session. Empty
    // when the store is consistent.
    std::vector<std::string> Problems() const;

    // Copies a software module's data components that sessions use ("Required" or
    // "Optional") into the session, skipping names the session already has.
    static void CopySessionComponents(const SoftwareModule& module, DriverSession& session);

private:
    friend void MergeStores(ConfigStore& ours, const ConfigStore& base, const ConfigStore& theirs);

    std::vector<std::string> ReferrersOfSession(const DriverSession* session) const;

    std::vector<PublishedApiPtr> publishedApis_;
};

}  // namespace norvanesa::iviconfig
