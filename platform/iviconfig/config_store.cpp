/*
 * Implements the store's catalogue operations. Published APIs sit in one vector keyed by name,
 * major version, minor version and type. Modules, assets, sessions and logical names sit in
 * EntryLists. Sessions and logical names refer to other entries through Ref objects, which carry a
 * name and may point at an entry. Each Add reruns LinkReferences so that refs naming the new entry
 * bind to it, and Problems reports refs whose target is null or is not the list's own object.
 * Removing an asset, a session or a published API is refused while something still points at it,
 * while removing a module leaves its sessions holding a dangling ref by name.
 */
#include "platform/iviconfig/config_store.h"

#include <algorithm>

namespace norvanesa::iviconfig {

namespace {

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string JoinQuoted(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " and " : ", ";
        text += Quoted(names[i]);
    }
    return text;
}

// Points `ref` at the list's entry of the name it gives, when there is one.
template <class T>
void Link(Ref<T>& ref, const EntryList<T>& list) {
    // A ref that is unset, or that already points at an object this list holds, is left alone;
    // only a ref that is unbound or whose target has left the list gets rebound by name.
    if (!ref.IsSet() || (ref.Target() && list.Holds(ref.Target().get())))
        return;
    // When no entry has that name, the ref keeps its old target, and Check reports it later.
    if (auto entry = list.Find(ref.Name()))
        ref = Ref<T>(entry);
}

// A problem sentence when `ref` is set but leads to no entry of the list.
template <class T>
void Check(const Ref<T>& ref, const EntryList<T>& list, const std::string& owner,
           std::vector<std::string>& problems) {
    if (!ref.IsSet())
        return;
    // A target that exists but is not an object held by this list counts as missing, just like a
    // null target.
    if (ref.Target() && list.Holds(ref.Target().get()))
        return;
    problems.push_back(owner + " refers to " + list.Kind() + " " + Quoted(ref.Name()) +
                       ", which is not in the store.");
}

}  // namespace

PublishedApiPtr ConfigStore::FindPublishedApi(std::string_view name, std::int32_t major,
                                              std::int32_t minor, std::string_view type) const {
    // A linear scan that matches all four key fields exactly, with case-sensitive strings.
    auto it =
        std::find_if(publishedApis_.begin(), publishedApis_.end(), [&](const PublishedApiPtr& api) {
            return api->name == name && api->majorVersion == major && api->minorVersion == minor &&
                   api->type == type;
        });
    return it == publishedApis_.end() ? nullptr : *it;
}

void ConfigStore::AddPublishedApi(PublishedApiPtr api) {
    if (!api)
        throw StoreError(kErrInvalidHandle, "No published API was given to add.");
    if (api->name.empty())
        throw StoreError(E_INVALIDARG,
                         "A published API needs a name before it can join the store.");
    if (FindPublishedApi(api->name, api->majorVersion, api->minorVersion, api->type))
        throw StoreError(kErrAlreadyExist,
                         "The store already lists the published API " + api->Label() + ".");
    publishedApis_.push_back(std::move(api));
}

void ConfigStore::RemovePublishedApi(std::string_view name, std::int32_t major, std::int32_t minor,
                                     std::string_view type) {
    PublishedApiPtr api = FindPublishedApi(name, major, minor, type);
    if (!api) {
        // This temporary exists only so that Label() can format the missing key in the message;
        // its second member stays default.
        PublishedApi key{std::string(name), {}, major, minor, std::string(type)};
        throw StoreError(kErrNotExist,
                         "The store does not list the published API " + key.Label() + ".");
    }
    std::vector<std::string> users;
    for (const auto& module : softwareModules.Items()) {
        // Modules list APIs by shared pointer, so the match is by identity with the stored object,
        // not by an equal key.
        if (std::find(module->publishedApis.begin(), module->publishedApis.end(), api) !=
            module->publishedApis.end())
            users.push_back(module->name);
    }
    if (!users.empty())
        throw StoreError(kErrLocalReferenceExist, "The published API " + api->Label() +
                                                      " is still listed by software module " +
                                                      JoinQuoted(users) + ".");
    // This find cannot fail, because `api` came from this vector just above.
    publishedApis_.erase(std::find(publishedApis_.begin(), publishedApis_.end(), api));
}

void ConfigStore::AddSoftwareModule(SoftwareModulePtr module) {
    // When Add throws, LinkReferences does not run, so existing links are unchanged.
    softwareModules.Add(std::move(module));
    LinkReferences();
}

void ConfigStore::AddHardwareAsset(HardwareAssetPtr asset) {
    hardwareAssets.Add(std::move(asset));
    LinkReferences();
}

void ConfigStore::AddDriverSession(DriverSessionPtr session) {
    driverSessions.Add(std::move(session));
    LinkReferences();
}

void ConfigStore::AddLogicalName(LogicalNamePtr logicalName) {
    logicalNames.Add(std::move(logicalName));
    LinkReferences();
}

void ConfigStore::RemoveHardwareAsset(std::string_view name) {
    // Get throws NOT_EXIST before any referrer is checked.
    HardwareAssetPtr asset = hardwareAssets.Get(name);
    std::vector<std::string> users;
    for (const auto& session : driverSessions.Items()) {
        // Only sessions whose target is this very object count; a session that merely names the
        // asset without being bound to it does not block removal.
        if (session->hardwareAsset.Target() == asset)
            users.push_back(session->name);
    }
    if (!users.empty())
        throw StoreError(kErrLocalReferenceExist,
                         "The hardware asset " + Quoted(name) + " is used by driver session " +
                             JoinQuoted(users) + "; change or remove those sessions first.");
    hardwareAssets.Remove(name);
}

std::vector<std::string> ConfigStore::ReferrersOfSession(const DriverSession* session) const {
    std::vector<std::string> users;
    for (const auto& logicalName : logicalNames.Items()) {
        if (logicalName->session.Target().get() == session)
            users.push_back(logicalName->name);
    }
    return users;
}

void ConfigStore::RemoveDriverSession(std::string_view name) {
    DriverSessionPtr session = driverSessions.Get(name);
    std::vector<std::string> users = ReferrersOfSession(session.get());
    if (!users.empty())
        throw StoreError(kErrLocalReferenceExist,
                         "The driver session " + Quoted(name) + " is used by logical name " +
                             JoinQuoted(users) + "; change or remove those names first.");
    driverSessions.Remove(name);
}

void ConfigStore::RemoveSoftwareModule(std::string_view name) {
    // The module is removed first, and a missing name throws before any session is touched; the
    // returned object is then used to find its sessions by identity.
    SoftwareModulePtr module = softwareModules.Remove(name);
    // Sessions of the module keep its name until a module of that name is added again.
    for (const auto& session : driverSessions.Items()) {
        if (session->softwareModule.Target() == module)
            session->softwareModule = Ref<SoftwareModule>::Dangling(module->name);
    }
}

void ConfigStore::RemoveLogicalName(std::string_view name) {
    logicalNames.Remove(name);
}

DriverSessionPtr ConfigStore::GetDriverSession(std::string_view name) const {
    // Logical names win: a name that is both a logical name and a session resolves through the
    // logical name, and a broken logical name throws instead of falling back to the same-named
    // session.
    if (LogicalNamePtr logicalName = logicalNames.Find(name)) {
        const Ref<DriverSession>& ref = logicalName->session;
        if (!ref.IsSet())
            throw StoreError(kErrSessionNotFound,
                             "The logical name " + Quoted(name) + " refers to no driver session.");
        if (!ref.Target() || !driverSessions.Holds(ref.Target().get()))
            throw StoreError(kErrSessionNotFound,
                             "The logical name " + Quoted(name) + " refers to driver session " +
                                 Quoted(ref.Name()) + ", which is not in the store.");
        return ref.Target();
    }
    if (DriverSessionPtr session = driverSessions.Find(name))
        return session;
    throw StoreError(kErrSessionNotFound,
                     "The store has no logical name or driver session named " + Quoted(name) + ".");
}

void ConfigStore::LinkReferences() {
    // Sessions are linked before logical names, but neither pass depends on the other, because
    // each pass binds refs only to entries that are already in the lists.
    for (const auto& session : driverSessions.Items()) {
        Link(session->softwareModule, softwareModules);
        Link(session->hardwareAsset, hardwareAssets);
    }
    for (const auto& logicalName : logicalNames.Items())
        Link(logicalName->session, driverSessions);
}

std::vector<std::string> ConfigStore::Problems() const {
    std::vector<std::string> problems;
    // Problems are listed session by session, with the module before the asset, and then logical
    // names, all in list order.
    for (const auto& session : driverSessions.Items()) {
        const std::string owner = "The driver session " + Quoted(session->name);
        Check(session->softwareModule, softwareModules, owner, problems);
        Check(session->hardwareAsset, hardwareAssets, owner, problems);
    }
    for (const auto& logicalName : logicalNames.Items()) {
        Check(logicalName->session, driverSessions, "The logical name " + Quoted(logicalName->name),
              problems);
    }
    return problems;
}

void ConfigStore::CopySessionComponents(const SoftwareModule& module, DriverSession& session) {
    for (const auto& component : module.dataComponents.Items()) {
        // Only components marked exactly "Required" or "Optional" are copied; "None" and any other
        // text are skipped.
        if (component->usedInSession != "Required" && component->usedInSession != "Optional")
            continue;
        // A session component of the same name keeps its own values, and Clone gives the session a
        // deep copy that edits to the module's component cannot reach.
        if (!session.dataComponents.Find(component->name))
            session.dataComponents.Add(component->Clone());
    }
}

}  // namespace norvanesa::iviconfig
