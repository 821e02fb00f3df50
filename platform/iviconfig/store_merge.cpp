/*
 * Merges three versions of a store one entry at a time, telling whether an entry changed by
 * comparing its XML text from FormatEntryXml. MergeItems walks theirs' order and keeps our version
 * of each entry that ours added, changed or removed relative to base. Otherwise it reuses our
 * object with theirs' contents copied in, or takes theirs' object outright. Entries that only ours
 * added are then appended. MergeStores runs this over the store info, the published APIs and each
 * entry list, then points module API pointers at the merged API list and links references again.
 */
#include "platform/iviconfig/store_merge.h"

#include <map>
#include <set>

#include "platform/iviconfig/store_xml_writer.h"

namespace norvanesa::iviconfig {

namespace {

// Key and text of every entry of a list.
template <class T, class KeyFn>
std::map<std::string, std::string> Texts(const std::vector<std::shared_ptr<T>>& items, KeyFn key) {
    // Entries with the same key keep the first one's text, since emplace does not overwrite.
    std::map<std::string, std::string> texts;
    for (const auto& item : items)
        texts.emplace(key(*item), FormatEntryXml(*item));
    return texts;
}

// The merged sequence of entries: theirs' order first, then what only ours has.
template <class T, class KeyFn>
std::vector<std::shared_ptr<T>> MergeItems(const std::vector<std::shared_ptr<T>>& ours,
                                           const std::vector<std::shared_ptr<T>>& base,
                                           const std::vector<std::shared_ptr<T>>& theirs,
                                           KeyFn key) {
    const auto baseTexts = Texts(base, key);
    const auto ourTexts = Texts(ours, key);
    std::map<std::string, std::shared_ptr<T>> ourItems;
    for (const auto& item : ours)
        ourItems.emplace(key(*item), item);

    // True when ours added or removed the entry relative to base (present on one side only) or
    // both have it with different text; a key absent from both base and ours gives false.
    auto weChanged = [&](const std::string& k) {
        auto b = baseTexts.find(k);
        auto o = ourTexts.find(k);
        if (b == baseTexts.end() || o == ourTexts.end())
            return (b == baseTexts.end()) != (o == ourTexts.end());
        return b->second != o->second;
    };

    std::vector<std::shared_ptr<T>> merged;
    std::set<std::string> seen;
    for (const auto& their : theirs) {
        const std::string k = key(*their);
        // A key repeated in theirs is taken only at its first position.
        if (!seen.insert(k).second)
            continue;
        auto mine = ourItems.find(k);
        if (weChanged(k)) {
            // Ours changed it, so our object stays; if ours removed it, nothing is pushed and the
            // removal wins.
            if (mine != ourItems.end())
                merged.push_back(mine->second);
        } else if (mine != ourItems.end()) {
            *mine->second = *their;
            // Our object receives theirs' contents, so pointers held to it elsewhere stay valid.
            merged.push_back(mine->second);
        } else {
            // Only theirs has it unchanged by us (theirs added it), so theirs' own object is
            // shared.
            merged.push_back(their);
        }
    }
    // Adds what ours added and theirs lacks, in our order; entries ours left unchanged but theirs
    // removed are not kept.
    for (const auto& mine : ours) {
        const std::string k = key(*mine);
        if (!seen.count(k) && weChanged(k))
            merged.push_back(mine);
    }
    return merged;
}

template <class T>
void MergeList(EntryList<T>& ours, const EntryList<T>& base, const EntryList<T>& theirs) {
    auto merged = MergeItems(ours.Items(), base.Items(), theirs.Items(),
                             [](const T& entry) { return entry.name; });
    // The list is rebuilt through Add, so its own bookkeeping sees the merged order.
    ours.Clear();
    for (auto& entry : merged)
        ours.Add(std::move(entry));
}

}  // namespace

void MergeStores(ConfigStore& ours, const ConfigStore& base, const ConfigStore& theirs) {
    // The store's own fields merge as one unit: theirs are taken only when ours still match base.
    if (FormatEntryXml(ours.info) == FormatEntryXml(base.info))
        ours.info = theirs.info;

    // Published APIs are keyed by Label(), not by name alone.
    ours.publishedApis_ =
        MergeItems(ours.publishedApis_, base.publishedApis_, theirs.publishedApis_,
                   [](const PublishedApi& api) { return api.Label(); });
    MergeList(ours.softwareModules, base.softwareModules, theirs.softwareModules);
    MergeList(ours.hardwareAssets, base.hardwareAssets, theirs.hardwareAssets);
    MergeList(ours.driverSessions, base.driverSessions, theirs.driverSessions);
    MergeList(ours.logicalNames, base.logicalNames, theirs.logicalNames);

    // Modules copied from theirs list theirs' API objects; point them at the merged list.
    for (const auto& module : ours.softwareModules.Items()) {
        // `api` refers to the slot in the module's vector, so assigning replaces the pointer in
        // place; an API not found is appended to the global list.
        for (auto& api : module->publishedApis) {
            PublishedApiPtr listed =
                ours.FindPublishedApi(api->name, api->majorVersion, api->minorVersion, api->type);
            if (listed)
                api = listed;
            else
                ours.publishedApis_.push_back(api);
        }
    }
    // Cross-entry references are relinked against the merged lists.
    ours.LinkReferences();
}

}  // namespace norvanesa::iviconfig
