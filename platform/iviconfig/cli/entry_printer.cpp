/*
 * Renders configuration store entries for ivi-config, either as aligned text on an ostream or
 * through a JsonWriter. Both paths recurse over DataComponentList trees: a structure nests its
 * children, and any other component shows a value chosen by its DataType. Entries refer to other
 * entries by name. The text forms mark a dangling reference with "(missing)", while the JSON forms
 * write the bare name. WriteStore emits each top-level collection in a fixed order through the
 * matching WriteEntry overload.
 */
#include "platform/iviconfig/cli/entry_printer.h"

#include <charconv>
#include <iomanip>

namespace norvanesa::iviconfig::cli {

namespace {

// Prints true or false, words that ParseBool also accepts, so a printed value can be typed back as
// an option.
const char* YesNo(bool value) {
    return value ? "true" : "false";
}

std::string RealText(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// "  label:            value"
void Field(std::ostream& out, const char* label, const std::string& value) {
    // setw(22) pads the label together with its colon, so the values start in one column;
    // std::left stays set on the stream afterwards, while the width applies to one output only.
    out << "  " << std::left << std::setw(22) << (std::string(label) + ":") << value << '\n';
}

// For min 1, max 3 and start 2 this gives "1-3@2", the form ParseVirtualName reads, with the range
// name and a space in front when the name is set.
std::string RangeText(const VirtualRange& range) {
    std::string text = std::to_string(range.min) + "-" + std::to_string(range.max) + "@" +
                       std::to_string(range.startingPhysicalIndex);
    return range.name.empty() ? text : range.name + " " + text;
}

// Units follow a number after a space, as in "5 V", and strings are quoted so empty or blank
// values stay visible.
std::string ComponentValue(const DataComponent& c) {
    switch (c.type) {
        case DataType::Boolean:
            return YesNo(c.booleanValue);
        case DataType::Integer:
            return std::to_string(c.integerValue) + (c.units.empty() ? "" : " " + c.units);
        case DataType::Real:
            return RealText(c.realValue) + (c.units.empty() ? "" : " " + c.units);
        case DataType::String:
            return "\"" + c.stringValue + "\"";
        case DataType::Structure:
            return "";
    }
    // Reached only for a type value outside the listed enumerators; it gives empty text, like a
    // structure.
    return "";
}

// Each nesting level indents two more spaces; a structure prints its name with "(structure)" and
// then its children on the lines below.
void PrintComponents(std::ostream& out, const DataComponentList& list, int indent) {
    for (const auto& c : list.Items()) {
        out << std::string(static_cast<std::size_t>(indent), ' ') << c->name;
        if (c->type == DataType::Structure) {
            out << " (structure)\n";
            PrintComponents(out, c->children, indent + 2);
        } else {
            out << " = " << ComponentValue(*c) << " (" << DataTypeName(c->type) << ")\n";
        }
    }
}

// Every object carries name, type, description, readOnly and usedInSession. The value and units
// keys depend on the type, and a structure nests its children under dataComponents through a
// recursive call.
void WriteComponents(JsonWriter& json, const DataComponentList& list) {
    json.BeginArray();
    for (const auto& c : list.Items()) {
        json.BeginObject();
        json.Key("name").String(c->name);
        json.Key("type").String(DataTypeName(c->type));
        json.Key("description").String(c->description);
        json.Key("readOnly").Bool(c->readOnly);
        json.Key("usedInSession").String(c->usedInSession);
        switch (c->type) {
            case DataType::Boolean:
                json.Key("value").Bool(c->booleanValue);
                break;
            case DataType::Integer:
                json.Key("value").Number(static_cast<std::int64_t>(c->integerValue));
                json.Key("units").String(c->units);
                break;
            case DataType::Real:
                json.Key("value").Number(c->realValue);
                json.Key("units").String(c->units);
                break;
            case DataType::String:
                json.Key("value").String(c->stringValue);
                break;
            case DataType::Structure:
                // Only the key is written here; the recursive call supplies its value, an array of
                // the children.
                json.Key("dataComponents");
                WriteComponents(json, c->children);
                break;
        }
        json.EndObject();
    }
    json.EndArray();
}

// Prints lines such as "Driver sessions (2)", using the count the caller passes.
void Heading(std::ostream& out, const char* title, std::size_t count) {
    out << title << " (" << count << ")\n";
}

void Row(std::ostream& out, const std::string& name, const std::string& detail) {
    // A name shorter than 24 characters is padded; a longer one pushes the detail to the right and
    // is not cut.
    out << "  " << std::left << std::setw(24) << name << ' ' << detail << '\n';
}

}  // namespace

void PrintEntry(std::ostream& out, const HardwareAsset& asset) {
    out << "hardware asset " << asset.name << '\n';
    Field(out, "description", asset.description);
    Field(out, "resource descriptor", asset.ioResourceDescriptor);
    // The data components section appears only when the list is non-empty, here and for sessions
    // and modules alike.
    if (asset.dataComponents.Count() > 0) {
        out << "  data components:\n";
        PrintComponents(out, asset.dataComponents, 4);
    }
}

void PrintEntry(std::ostream& out, const DriverSession& s) {
    out << "driver session " << s.name << '\n';
    Field(out, "description", s.description);
    Field(out, "software module",
          s.softwareModule.Name() + (s.softwareModule.IsDangling() ? " (missing)" : ""));
    // A dangling reference is marked missing. A resolved one adds the target's resource
    // descriptor, and any other case shows the bare name.
    std::string asset = s.hardwareAsset.Name();
    if (s.hardwareAsset.IsDangling())
        asset += " (missing)";
    else if (s.hardwareAsset.Target())
        asset += " (" + s.hardwareAsset.Target()->ioResourceDescriptor + ")";
    Field(out, "hardware asset", asset);
    Field(out, "cache", YesNo(s.cache));
    Field(out, "interchange check", YesNo(s.interchangeCheck));
    Field(out, "query instr status", YesNo(s.queryInstrStatus));
    Field(out, "range check", YesNo(s.rangeCheck));
    Field(out, "record coercions", YesNo(s.recordCoercions));
    Field(out, "simulate", YesNo(s.simulate));
    Field(out, "driver setup", s.driverSetup);
    if (!s.virtualNames.empty()) {
        out << "  virtual names:\n";
        for (const auto& v : s.virtualNames) {
            out << "    " << v->name << " -> " << v->mapTo;
            for (const auto& r : v->ranges)
                out << "  [" << RangeText(*r) << "]";
            out << '\n';
        }
    }
    if (s.dataComponents.Count() > 0) {
        out << "  data components:\n";
        PrintComponents(out, s.dataComponents, 4);
    }
}

void PrintEntry(std::ostream& out, const LogicalName& l, const ConfigStore& store) {
    out << "logical name " << l.name << '\n';
    Field(out, "description", l.description);
    std::string session = l.session.Name();
    // Logical names check their session by looking up its name in the store, and only when a
    // session is set, so an unset session prints without a marker.
    if (l.session.IsSet() && !store.driverSessions.Find(session))
        session += " (missing)";
    Field(out, "driver session", session);
}

void PrintEntry(std::ostream& out, const SoftwareModule& m) {
    out << "software module " << m.name << '\n';
    Field(out, "description", m.description);
    Field(out, "prog id", m.progId);
    Field(out, "prefix", m.prefix);
    Field(out, "module path", m.modulePath);
    Field(out, "supported models", m.supportedInstrumentModels);
    std::string apis;
    // Labels are joined with ", ", with nothing in front of the first.
    for (const auto& api : m.publishedApis)
        apis += (apis.empty() ? "" : ", ") + api->Label();
    Field(out, "published APIs", apis);
    if (m.dataComponents.Count() > 0) {
        out << "  data components:\n";
        PrintComponents(out, m.dataComponents, 4);
    }
}

// Summary view: one heading with a count per collection, then a row per entry. Assets show their
// resource descriptor, sessions their module, asset and simulate flag, logical names their
// session, modules their ProgID, and APIs only their label.
void PrintList(std::ostream& out, const ConfigStore& store) {
    Heading(out, "Hardware assets", store.hardwareAssets.Count());
    for (const auto& a : store.hardwareAssets.Items())
        Row(out, a->name, a->ioResourceDescriptor);
    Heading(out, "Driver sessions", store.driverSessions.Count());
    for (const auto& s : store.driverSessions.Items()) {
        std::string detail = "module " + s->softwareModule.Name() + ", asset " +
                             s->hardwareAsset.Name() + ", simulate " + YesNo(s->simulate);
        Row(out, s->name, detail);
    }
    Heading(out, "Logical names", store.logicalNames.Count());
    for (const auto& l : store.logicalNames.Items())
        Row(out, l->name, "-> " + l->session.Name());
    Heading(out, "Software modules", store.softwareModules.Count());
    for (const auto& m : store.softwareModules.Items())
        Row(out, m->name, m->progId);
    Heading(out, "Published APIs", store.PublishedApis().size());
    for (const auto& api : store.PublishedApis())
        out << "  " << api->Label() << '\n';
}

void WriteEntry(JsonWriter& json, const HardwareAsset& a) {
    json.BeginObject();
    json.Key("name").String(a.name);
    json.Key("description").String(a.description);
    json.Key("ioResourceDescriptor").String(a.ioResourceDescriptor);
    json.Key("dataComponents");
    WriteComponents(json, a.dataComponents);
    json.EndObject();
}

void WriteEntry(JsonWriter& json, const DriverSession& s) {
    json.BeginObject();
    json.Key("name").String(s.name);
    json.Key("description").String(s.description);
    // References are written by name only, so a dangling module or asset gets no missing marker,
    // unlike in PrintEntry.
    json.Key("softwareModule").String(s.softwareModule.Name());
    json.Key("hardwareAsset").String(s.hardwareAsset.Name());
    json.Key("cache").Bool(s.cache);
    json.Key("interchangeCheck").Bool(s.interchangeCheck);
    json.Key("queryInstrStatus").Bool(s.queryInstrStatus);
    json.Key("rangeCheck").Bool(s.rangeCheck);
    json.Key("recordCoercions").Bool(s.recordCoercions);
    json.Key("simulate").Bool(s.simulate);
    json.Key("driverSetup").String(s.driverSetup);
    // Key returns the writer, so BeginArray chains on. The nesting runs virtualNames, then an
    // object per name, then its virtualRanges array of range objects.
    json.Key("virtualNames").BeginArray();
    for (const auto& v : s.virtualNames) {
        json.BeginObject();
        json.Key("name").String(v->name);
        json.Key("mapTo").String(v->mapTo);
        json.Key("virtualRanges").BeginArray();
        for (const auto& r : v->ranges) {
            json.BeginObject();
            json.Key("name").String(r->name);
            json.Key("min").Number(static_cast<std::int64_t>(r->min));
            json.Key("max").Number(static_cast<std::int64_t>(r->max));
            json.Key("startingPhysicalIndex")
                .Number(static_cast<std::int64_t>(r->startingPhysicalIndex));
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    json.Key("dataComponents");
    WriteComponents(json, s.dataComponents);
    json.EndObject();
}

void WriteEntry(JsonWriter& json, const LogicalName& l) {
    json.BeginObject();
    json.Key("name").String(l.name);
    json.Key("description").String(l.description);
    json.Key("session").String(l.session.Name());
    json.EndObject();
}

void WriteEntry(JsonWriter& json, const SoftwareModule& m) {
    json.BeginObject();
    json.Key("name").String(m.name);
    json.Key("description").String(m.description);
    json.Key("progId").String(m.progId);
    json.Key("prefix").String(m.prefix);
    json.Key("modulePath").String(m.modulePath);
    json.Key("supportedInstrumentModels").String(m.supportedInstrumentModels);
    json.Key("publishedApis").BeginArray();
    // Nested APIs use the same object form as the store-level publishedApis list.
    for (const auto& api : m.publishedApis)
        WriteEntry(json, *api);
    json.EndArray();
    json.Key("dataComponents");
    WriteComponents(json, m.dataComponents);
    json.EndObject();
}

void WriteEntry(JsonWriter& json, const PublishedApi& api) {
    json.BeginObject();
    json.Key("name").String(api.name);
    json.Key("majorVersion").Number(static_cast<std::int64_t>(api.majorVersion));
    json.Key("minorVersion").Number(static_cast<std::int64_t>(api.minorVersion));
    json.Key("type").String(api.type);
    json.EndObject();
}

// Sections come out as APIs, modules, assets, sessions and then logical names, so each kind of
// entry comes after the kinds it names.
void WriteStore(JsonWriter& json, const ConfigStore& store) {
    json.BeginObject();
    json.Key("publishedApis").BeginArray();
    for (const auto& api : store.PublishedApis())
        WriteEntry(json, *api);
    json.EndArray();
    json.Key("softwareModules").BeginArray();
    for (const auto& m : store.softwareModules.Items())
        WriteEntry(json, *m);
    json.EndArray();
    json.Key("hardwareAssets").BeginArray();
    for (const auto& a : store.hardwareAssets.Items())
        WriteEntry(json, *a);
    json.EndArray();
    json.Key("driverSessions").BeginArray();
    for (const auto& s : store.driverSessions.Items())
        WriteEntry(json, *s);
    json.EndArray();
    json.Key("logicalNames").BeginArray();
    for (const auto& l : store.logicalNames.Items())
        WriteEntry(json, *l);
    json.EndArray();
    json.EndObject();
}

}  // namespace norvanesa::iviconfig::cli
