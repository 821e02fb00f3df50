/*
 * Runs the ivi-config commands against a configuration store. RunCommand builds a Tool for one
 * parsed command line, and Run picks a handler from the first word. The list, show, resolve and
 * check commands load a StoreDocument and print it either as text through the entry printer or as
 * JSON through a JsonWriter. The add, change and remove commands check the kind and the allowed
 * options first, then pass StoreDocument::Edit a callback that removes one entry or applies the
 * option values to one entry. Bad invocations throw UsageError and store refusals throw
 * StoreError, and main turns them into exit codes.
 */
#include "platform/iviconfig/cli/store_commands.h"

#include <algorithm>
#include <set>

#include "platform/iviconfig/cli/entry_options.h"
#include "platform/iviconfig/cli/entry_printer.h"
#include "platform/iviconfig/cli/json_writer.h"
#include "platform/iviconfig/store_document.h"
#include "platform/iviconfig/store_location.h"

namespace norvanesa::iviconfig::cli {

namespace {

// These are the four kinds a KIND argument can name. No kind word is accepted for published APIs.
enum class Kind { HardwareAsset, DriverSession, LogicalName, SoftwareModule };

struct KindName {
    const char* word;
    const char* alias;
    Kind kind;
};
// Each kind has a full word and a short alias. ParseKind accepts either one, but KindWord returns
// only the full word, so messages say "driver-session" even when the user typed "session".
constexpr KindName kKinds[] = {{"hardware-asset", "asset", Kind::HardwareAsset},
                               {"driver-session", "session", Kind::DriverSession},
                               {"logical-name", "logical", Kind::LogicalName},
                               {"software-module", "module", Kind::SoftwareModule}};

// The match is exact and case-sensitive, so "Session" or "assets" throws a UsageError listing the
// full words.
Kind ParseKind(const std::string& word) {
    for (const auto& k : kKinds) {
        if (word == k.word || word == k.alias)
            return k.kind;
    }
    throw UsageError("unknown kind of entry \"" + word +
                     "\"; use hardware-asset, driver-session, logical-name or software-module");
}

const char* KindWord(Kind kind) {
    for (const auto& k : kKinds) {
        if (k.kind == kind)
            return k.word;
    }
    // Every enumerator appears in kKinds, so the loop always returns first. This line only
    // satisfies the return type.
    return "";
}

// Options each kind accepts with add and change.
std::set<std::string> OptionsFor(Kind kind, bool change) {
    // Every kind accepts --description, and only change accepts --name and the remove- options.
    // For example, OptionsFor(SoftwareModule, false) gives {description, models, module-path,
    // prefix, prog-id, setting}.
    std::set<std::string> options{"description"};
    if (change)
        options.insert("name");
    switch (kind) {
        case Kind::HardwareAsset:
            options.insert("resource");
            break;
        case Kind::DriverSession:
            options.insert({"software-module", "hardware-asset", "cache", "interchange-check",
                            "query-instr-status", "range-check", "record-coercions", "simulate",
                            "driver-setup", "virtual-name", "setting"});
            if (change)
                options.insert({"remove-virtual-name", "remove-setting"});
            break;
        case Kind::LogicalName:
            options.insert("session");
            break;
        case Kind::SoftwareModule:
            options.insert({"prog-id", "prefix", "module-path", "models", "setting"});
            if (change)
                options.insert("remove-setting");
            break;
    }
    return options;
}

void CheckOptions(const CommandLine& line, const std::set<std::string>& allowed,
                  const std::string& command) {
    // Only option names are checked here, and the first name outside the allowed set is reported.
    // Values are parsed later in Apply. Because remove passes an empty set, any option given with
    // remove is an error.
    for (const auto& [name, value] : line.options) {
        if (!allowed.count(name))
            throw UsageError("--" + name + " does not apply to \"" + command + "\"");
    }
}

template <class T>
void Rename(EntryList<T>& list, T& entry, const std::optional<std::string>& newName) {
    // Renaming is skipped when --name is absent or equals the current name. On add, --name is
    // always absent because CheckOptions rejects it, so Rename only acts for change.
    if (!newName || *newName == entry.name)
        return;
    if (newName->empty())
        throw UsageError("--name needs a non-empty name");
    // A name already used by another entry of the same list is a store error, not a usage error.
    // Entries of other kinds may share the name.
    if (list.Find(*newName))
        throw StoreError(kErrAlreadyExist, "The store already has a " + std::string(list.Kind()) +
                                               " named \"" + *newName + "\".");
    entry.name = *newName;
}

class Tool {
public:
    Tool(const CommandLine& line, std::ostream& out, std::ostream& err)
        : line_(line), out_(out), err_(err), path_(line.store.value_or(MasterLocation())) {}

    // Words includes the command itself. For example, "show asset Scope1" has three words, with
    // words[0] being "show".
    int Run() {
        if (line_.words.empty())
            throw UsageError("no command given");
        const std::string& command = line_.words[0];
        if (command == "list")
            return List();
        if (command == "show")
            return Show();
        if (command == "resolve")
            return Resolve();
        if (command == "check")
            return Check();
        if (command == "add" || command == "change" || command == "remove")
            return Modify(command);
        throw UsageError("unknown command \"" + command + "\"");
    }

private:
    // Both bounds count the command word. Words(2, 3) for show therefore accepts either NAME or
    // KIND NAME.
    void Words(std::size_t min, std::size_t max, const char* usage) const {
        if (line_.words.size() < min || line_.words.size() > max)
            throw UsageError(std::string("usage: ivi-config ") + usage);
    }

    // Loads the store for reading. The master store may not exist yet (it is empty then);
    // a file named with --store must exist.
    StoreDocument Load() const {
        StoreDocument document;
        // The second argument is true only when no --store was given, which is the case where a
        // missing master store reads as empty.
        document.Load(path_, !line_.store.has_value());
        for (const auto& problem : document.LoadProblems())
            err_ << "ivi-config: warning: " << problem << '\n';
        return document;
    }

    // Each JSON result is one compact document followed by a newline on the output stream.
    void Emit(const JsonWriter& json) const { out_ << json.Text() << '\n'; }

    int List() {
        Words(1, 2, "list [KIND]");
        // line_.options holds only the entry options. --store and --json are parsed into
        // line_.store and line_.json, so they never trigger this error.
        if (!line_.options.empty())
            throw UsageError("list takes no options but --store and --json");
        StoreDocument document = Load();
        const ConfigStore& store = document.Store();
        // With no KIND, the whole store is printed: JSON as WriteStore's single object, or text as
        // PrintList.
        if (line_.words.size() == 1) {
            if (line_.json) {
                JsonWriter json;
                WriteStore(json, store);
                Emit(json);
            } else {
                PrintList(out_, store);
            }
            return 0;
        }
        Kind kind = ParseKind(line_.words[1]);
        // The array is built even in text mode, but it stays unused and is only emitted with
        // --json. Text mode lists bare names, one per line, while JSON holds each entry in full.
        JsonWriter json;
        json.BeginArray();
        // This generic lambda works for any of the four entry lists, because each one's Items
        // yields pointers to entries with a name.
        auto each = [&](const auto& list) {
            for (const auto& entry : list.Items()) {
                if (line_.json)
                    WriteEntry(json, *entry);
                else
                    out_ << entry->name << '\n';
            }
        };
        switch (kind) {
            case Kind::HardwareAsset:
                each(store.hardwareAssets);
                break;
            case Kind::DriverSession:
                each(store.driverSessions);
                break;
            case Kind::LogicalName:
                each(store.logicalNames);
                break;
            case Kind::SoftwareModule:
                each(store.softwareModules);
                break;
        }
        json.EndArray();
        if (line_.json)
            Emit(json);
        return 0;
    }

    void ShowEntry(const ConfigStore& store, Kind kind, const std::string& name) {
        JsonWriter json;
        switch (kind) {
            case Kind::HardwareAsset: {
                auto entry = store.hardwareAssets.Get(name);
                // The conditional picks the JSON or the text form of the entry. In JSON mode
                // nothing is printed until Emit below.
                line_.json ? WriteEntry(json, *entry) : PrintEntry(out_, *entry);
                break;
            }
            case Kind::DriverSession: {
                auto entry = store.driverSessions.Get(name);
                line_.json ? WriteEntry(json, *entry) : PrintEntry(out_, *entry);
                break;
            }
            case Kind::LogicalName: {
                auto entry = store.logicalNames.Get(name);
                // Only the text form of a logical name also gets the store; the JSON form of a
                // logical name is written from the entry alone.
                line_.json ? WriteEntry(json, *entry) : PrintEntry(out_, *entry, store);
                break;
            }
            case Kind::SoftwareModule: {
                auto entry = store.softwareModules.Get(name);
                line_.json ? WriteEntry(json, *entry) : PrintEntry(out_, *entry);
                break;
            }
        }
        if (line_.json)
            Emit(json);
    }

    int Show() {
        Words(2, 3, "show [KIND] NAME");
        if (!line_.options.empty())
            throw UsageError("show takes no options but --store and --json");
        StoreDocument document = Load();
        const ConfigStore& store = document.Store();
        if (line_.words.size() == 3) {
            ShowEntry(store, ParseKind(line_.words[1]), line_.words[2]);
            return 0;
        }
        // Without a kind: the one entry of any kind that has the name.
        const std::string& name = line_.words[1];
        // A name can appear in several kinds. For example, an asset and a session both called
        // "Scope1" give found = {HardwareAsset, DriverSession}, and the user is asked to give
        // "hardware-asset, driver-session" as the KIND.
        std::vector<Kind> found;
        if (store.hardwareAssets.Find(name))
            found.push_back(Kind::HardwareAsset);
        if (store.driverSessions.Find(name))
            found.push_back(Kind::DriverSession);
        if (store.logicalNames.Find(name))
            found.push_back(Kind::LogicalName);
        if (store.softwareModules.Find(name))
            found.push_back(Kind::SoftwareModule);
        if (found.empty())
            throw StoreError(kErrNotExist,
                             "The store " + path_ + " has no entry named \"" + name + "\".");
        if (found.size() > 1) {
            std::string kinds;
            for (Kind k : found)
                kinds += std::string(kinds.empty() ? "" : ", ") + KindWord(k);
            throw UsageError("\"" + name + "\" names several entries (" + kinds +
                             "); say which: ivi-config show KIND " + name);
        }
        ShowEntry(store, found[0], name);
        return 0;
    }

    int Resolve() {
        Words(2, 2, "resolve NAME");
        if (!line_.options.empty())
            throw UsageError("resolve takes no options but --store and --json");
        StoreDocument document = Load();
        const ConfigStore& store = document.Store();
        const std::string& name = line_.words[1];
        // Per the usage text, the name may be either a logical name or a session name, and
        // GetDriverSession is asked to resolve it to one session.
        DriverSessionPtr session = store.GetDriverSession(name);
        const auto& asset = session->hardwareAsset;
        // The resource is empty when the session has no asset target or its asset reference is
        // dangling, so no descriptor from a missing asset is shown.
        const std::string resource =
            asset.Target() && !asset.IsDangling() ? asset.Target()->ioResourceDescriptor : "";
        if (line_.json) {
            JsonWriter json;
            json.BeginObject();
            json.Key("name").String(name);
            // This is true when the argument itself is a logical name, and false when it was a
            // session name given directly.
            json.Key("logicalName").Bool(store.logicalNames.Find(name) != nullptr);
            json.Key("session").String(session->name);
            json.Key("hardwareAsset").String(asset.Name());
            json.Key("ioResourceDescriptor").String(resource);
            json.Key("simulate").Bool(session->simulate);
            json.EndObject();
            Emit(json);
        } else {
            out_ << name << " -> driver session " << session->name;
            // A set but dangling asset is still named here, followed by empty parentheses, because
            // the resource was left empty above.
            if (asset.IsSet())
                out_ << ", hardware asset " << asset.Name() << " (" << resource << ")";
            out_ << (session->simulate ? ", simulated" : "") << '\n';
        }
        return 0;
    }

    int Check() {
        Words(1, 1, "check");
        if (!line_.options.empty())
            throw UsageError("check takes no options but --store and --json");
        // The document is loaded directly instead of through Load, so load problems become the
        // command's result on the output stream rather than warnings. The exit status is 1 if
        // there are any.
        StoreDocument document;
        document.Load(path_, !line_.store.has_value());
        std::vector<std::string> problems = document.LoadProblems();
        if (line_.json) {
            JsonWriter json;
            json.BeginObject().Key("store").String(path_).Key("problems").BeginArray();
            for (const auto& p : problems)
                json.String(p);
            json.EndArray().EndObject();
            Emit(json);
        } else if (problems.empty()) {
            out_ << path_ << ": no problems found\n";
        } else {
            for (const auto& p : problems)
                out_ << p << '\n';
        }
        return problems.empty() ? 0 : 1;
    }

    int Modify(const std::string& command) {
        // Exactly three words are needed: command, KIND and NAME. Everything else comes from
        // options. The temporary from c_str() stays valid for the whole Words call.
        Words(3, 3, (command + " KIND NAME [OPTIONS]").c_str());
        const Kind kind = ParseKind(line_.words[1]);
        const std::string& name = line_.words[2];
        // For example, this is "change driver-session". It is used in option errors and stands for
        // the command as it applies to the chosen kind.
        const std::string full = command + " " + KindWord(kind);
        CheckOptions(
            line_,
            command == "remove" ? std::set<std::string>{} : OptionsFor(kind, command == "change"),
            full);
        if (name.empty())
            throw UsageError("an entry needs a non-empty name");
        // This starts as the given name and is replaced with the returned one, so the message
        // after a --name rename shows the new name.
        std::string finalName = name;
        JsonWriter json;
        // The second argument is true only for add. The callback changes the store, filling json
        // with the result as it goes. Edit's returned list is printed as warnings.
        auto problems = StoreDocument::Edit(path_, command == "add", [&](ConfigStore& store) {
            if (command == "remove") {
                Remove(store, kind, name);
                json.BeginObject().Key("removed").String(name).EndObject();
                return;
            }
            finalName = Apply(store, kind, name, command == "add", json);
        });
        // Warnings collected by Apply, such as a session with no hardware asset, come after Edit's
        // problems. They never change the exit status of 0.
        problems.insert(problems.end(), warnings_.begin(), warnings_.end());
        for (const auto& problem : problems)
            err_ << "ivi-config: warning: " << problem << '\n';
        if (line_.json) {
            // json holds either {"removed":NAME} or the entry as WriteEntry wrote it after the
            // change.
            Emit(json);
        } else {
            const char* done = command == "add"      ? "Added"
                               : command == "change" ? "Changed"
                                                     : "Removed";
            out_ << done << " " << KindWord(kind) << " \"" << finalName << "\" in " << path_
                 << ".\n";
        }
        return 0;
    }

    // Each kind is passed to the store's own remove call for that kind. Any refusal, such as a
    // missing name, comes from the store.
    static void Remove(ConfigStore& store, Kind kind, const std::string& name) {
        switch (kind) {
            case Kind::HardwareAsset:
                store.RemoveHardwareAsset(name);
                break;
            case Kind::DriverSession:
                store.RemoveDriverSession(name);
                break;
            case Kind::LogicalName:
                store.RemoveLogicalName(name);
                break;
            case Kind::SoftwareModule:
                store.RemoveSoftwareModule(name);
                break;
        }
    }

    // Adds or changes one entry; returns its final name and writes it to `json`.
    std::string Apply(ConfigStore& store, Kind kind, const std::string& name, bool add,
                      JsonWriter& json) {
        // These two options are read once because every kind uses them. An option that is not
        // given leaves its field as it was: default values on add, the current values on change.
        auto description = line_.Last("description");
        auto newName = line_.Last("name");
        switch (kind) {
            case Kind::HardwareAsset: {
                // Get returns the shared entry, so on change every field is edited in place inside
                // the store. Add works on a new object until AddHardwareAsset.
                auto asset =
                    add ? std::make_shared<HardwareAsset>() : store.hardwareAssets.Get(name);
                if (add)
                    asset->name = name;
                Rename(store.hardwareAssets, *asset, newName);
                if (description)
                    asset->description = *description;
                if (auto resource = line_.Last("resource"))
                    asset->ioResourceDescriptor = *resource;
                // The entry is added only after all fields are set. An exception thrown earlier
                // therefore leaves add without a half-built entry in the list.
                if (add)
                    store.AddHardwareAsset(asset);
                WriteEntry(json, *asset);
                return asset->name;
            }
            case Kind::DriverSession: {
                auto session =
                    add ? std::make_shared<DriverSession>() : store.driverSessions.Get(name);
                if (add)
                    session->name = name;
                Rename(store.driverSessions, *session, newName);
                ApplySession(store, *session, description);
                if (add)
                    store.AddDriverSession(session);
                // This is only a warning, and the session is kept without an asset.
                if (!session->hardwareAsset.IsSet())
                    warnings_.push_back("The driver session \"" + session->name +
                                        "\" has no hardware asset; a driver initialised with it "
                                        "finds no instrument address (add one with "
                                        "--hardware-asset).");
                WriteEntry(json, *session);
                return session->name;
            }
            case Kind::LogicalName: {
                auto logicalName =
                    add ? std::make_shared<LogicalName>() : store.logicalNames.Get(name);
                if (add)
                    logicalName->name = name;
                Rename(store.logicalNames, *logicalName, newName);
                if (description)
                    logicalName->description = *description;
                auto session = line_.Last("session");
                // This is checked before AddLogicalName, so an add without --session throws and
                // inserts nothing.
                if (add && !session)
                    throw UsageError("add logical-name needs --session SESSION");
                // Unlike --software-module and --hardware-asset, an empty --session gets no
                // special clearing case; it is looked up with Get like any name.
                if (session)
                    logicalName->session = Ref<DriverSession>(store.driverSessions.Get(*session));
                if (add)
                    store.AddLogicalName(logicalName);
                WriteEntry(json, *logicalName);
                return logicalName->name;
            }
            case Kind::SoftwareModule: {
                auto module =
                    add ? std::make_shared<SoftwareModule>() : store.softwareModules.Get(name);
                if (add)
                    module->name = name;
                Rename(store.softwareModules, *module, newName);
                if (description)
                    module->description = *description;
                if (auto v = line_.Last("prog-id"))
                    module->progId = *v;
                if (auto v = line_.Last("prefix"))
                    module->prefix = *v;
                if (auto v = line_.Last("module-path"))
                    module->modulePath = *v;
                if (auto v = line_.Last("models"))
                    module->supportedInstrumentModels = *v;
                // Removals run before additions, so "--remove-setting X --setting X=1" ends with
                // X=1.
                for (const auto& setting : line_.All("remove-setting"))
                    RemoveSetting(module->dataComponents, setting);
                for (const auto& setting : line_.All("setting"))
                    ApplySetting(module->dataComponents, setting);
                if (add)
                    store.AddSoftwareModule(module);
                WriteEntry(json, *module);
                return module->name;
            }
        }
        return name;
    }

    void ApplySession(ConfigStore& store, DriverSession& s,
                      const std::optional<std::string>& description) {
        if (description)
            s.description = *description;
        // An empty value clears the module reference. A name that is not in the store is a
        // StoreError. A found module is referenced and then passed with the session to
        // ConfigStore::CopySessionComponents.
        if (auto module = line_.Last("software-module")) {
            if (module->empty()) {
                s.softwareModule = {};
            } else {
                auto found = store.softwareModules.Find(*module);
                if (!found)
                    throw StoreError(kErrNotExist,
                                     "There is no software module named \"" + *module +
                                         "\" in the store; register its driver first or add it "
                                         "with \"ivi-config add software-module\".");
                s.softwareModule = Ref<SoftwareModule>(found);
                ConfigStore::CopySessionComponents(*found, s);
            }
        }
        if (auto asset = line_.Last("hardware-asset")) {
            // An empty value clears the asset reference. Otherwise the asset is looked up by name
            // with Get.
            s.hardwareAsset = asset->empty() ? Ref<HardwareAsset>()
                                             : Ref<HardwareAsset>(store.hardwareAssets.Get(*asset));
        }
        // This table pairs each boolean option with its DriverSession member. Each given value
        // goes through ParseBool, which also receives the option name, and only options that were
        // given change their field.
        struct {
            const char* option;
            bool DriverSession::*field;
        } const flags[] = {{"cache", &DriverSession::cache},
                           {"interchange-check", &DriverSession::interchangeCheck},
                           {"query-instr-status", &DriverSession::queryInstrStatus},
                           {"range-check", &DriverSession::rangeCheck},
                           {"record-coercions", &DriverSession::recordCoercions},
                           {"simulate", &DriverSession::simulate}};
        for (const auto& flag : flags) {
            if (auto value = line_.Last(flag.option))
                s.*flag.field = ParseBool(flag.option, *value);
        }
        if (auto setup = line_.Last("driver-setup"))
            s.driverSetup = *setup;
        // A virtual name that is not in the session is an error. Removals run before the additions
        // below, so a name can be removed and redefined in one change.
        for (const auto& name : line_.All("remove-virtual-name")) {
            auto it = std::find_if(s.virtualNames.begin(), s.virtualNames.end(),
                                   [&](const VirtualNamePtr& v) { return v->name == name; });
            if (it == s.virtualNames.end())
                throw StoreError(kErrNotExist, "The driver session \"" + s.name +
                                                   "\" has no virtual name \"" + name + "\".");
            s.virtualNames.erase(it);
        }
        // A parsed virtual name replaces the entry with the same name in its position, or else
        // goes on the end. For example, with [A, B], --virtual-name B=... replaces B at index 1
        // and keeps the order.
        for (const auto& option : line_.All("virtual-name")) {
            VirtualNamePtr parsed = ParseVirtualName(option);
            auto it =
                std::find_if(s.virtualNames.begin(), s.virtualNames.end(),
                             [&](const VirtualNamePtr& v) { return v->name == parsed->name; });
            if (it != s.virtualNames.end())
                *it = parsed;
            else
                s.virtualNames.push_back(parsed);
        }
        for (const auto& setting : line_.All("remove-setting"))
            RemoveSetting(s.dataComponents, setting);
        for (const auto& setting : line_.All("setting"))
            ApplySetting(s.dataComponents, setting);
    }

    // This is a reference, so the CommandLine must outlive the Tool. RunCommand makes sure of that
    // by using the Tool only within its own call.
    const CommandLine& line_;
    // Apply fills this list inside the Edit callback, and Modify prints it after Edit returns.
    std::vector<std::string> warnings_;
    std::ostream& out_;
    std::ostream& err_;
    std::string path_;
};

}  // namespace

int RunCommand(const CommandLine& line, std::ostream& out, std::ostream& err) {
    // A new Tool is made for each call, so warnings_ never carries over between commands.
    return Tool(line, out, err).Run();
}

}  // namespace norvanesa::iviconfig::cli
