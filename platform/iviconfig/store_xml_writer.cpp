/*
 * Turns a ConfigStore, or one entry of it, into the text of a store file using libxml2's tree API.
 * FormatStoreXml first checks that the four top-level lists have unique, non-empty names. It then
 * builds the document in a fixed order: store info, published APIs, software modules, hardware
 * assets, driver sessions and logical names. Writer checks each text field as it is added and
 * throws StoreError on the first one an XML 1.0 file cannot hold; the DocFree owner then frees the
 * partial tree. FormatEntryXml builds one entry under a scratch Entry root with the same Writer,
 * so two entries can be compared by their text.
 */
#include "platform/iviconfig/store_xml_writer.h"

#include <libxml/tree.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <set>

#include "platform/iviconfig/libxml_init.h"

namespace norvanesa::iviconfig {

namespace {

// libxml2 takes strings as xmlChar (unsigned char); the bytes pass through unchanged.
const xmlChar* X(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// Deleter for unique_ptr, so the document tree is freed on every exit, including the throws from
// Writer and Refuse.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// The first code point of `text` that an XML 1.0 document cannot hold, or -1 when all can
// be written; -2 when the text is not valid UTF-8.
long FirstUnwritable(std::string_view text) {
    // Decodes one UTF-8 sequence per pass: the lead byte gives the length and its payload bits,
    // and each continuation byte adds six more. For example C3 A9 gives 0x03 << 6 | 0x29 = U+00E9.
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            cp = lead;
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F;
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F;
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07;
            length = 4;
        } else {
            // A continuation byte (10xxxxxx), or a byte of 0xF8 and above, cannot start a
            // sequence.
            return -2;
        }
        // A sequence cut off by the end of the text is invalid.
        if (i + length > text.size())
            return -2;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return -2;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Rejects overlong forms, code points past U+10FFFF and UTF-16 surrogates. For example C0
        // 80 decodes to 0, below the two-byte smallest value 0x80, so it gives -2 rather than a
        // hidden NUL.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return -2;
        // Tab, line feed and carriage return are the only code points below 0x20 allowed here, and
        // U+FFFE and U+FFFF are excluded. The first such code point is returned so the message can
        // name it.
        if ((cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) || cp == 0xFFFE || cp == 0xFFFF)
            return static_cast<long>(cp);
        i += length;
    }
    return -1;
}

std::string NumberText(std::int32_t value) {
    return std::to_string(value);
}

// std::to_chars without a format gives the shortest text that reads back as the same double, e.g.
// 0.1 gives "0.1", so a saved real round-trips and equal values write equal text.
std::string NumberText(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// Every refusal carries kErrSerializeFailed and is thrown before Dump, so no text is returned.
[[noreturn]] void Refuse(const std::string& why) {
    throw StoreError(kErrSerializeFailed, why + " The store was not saved.");
}

// The file is read back only when every name of a list is present and unique, so a list
// that lost that (an entry renamed through the object model) is refused before writing.
template <class Items, class NameOf>
void CheckNames(const Items& items, NameOf nameOf, const std::string& what,
                const std::string& where) {
    // Holds the names seen so far; insert returning false marks the second holder of a name.
    // Comparison is by exact bytes, so names that differ only in case both pass.
    std::set<std::string> seen;
    for (const auto& item : items) {
        const std::string& name = nameOf(*item);
        if (name.empty())
            Refuse("A " + what + where + " has no name.");
        if (!seen.insert(name).second)
            Refuse("Two " + what + "s" + where + " are named \"" + name + "\"; rename one.");
    }
}

// Checks one top-level list of the store and names it in messages by its Kind().
template <class T>
void CheckEntryNames(const EntryList<T>& list) {
    CheckNames(
        list.Items(), [](const T& e) -> const std::string& { return e.name; }, list.Kind(),
        " of the store");
}

// Stateless builders, one per entry kind, each creating an element under the given parent. Every
// text field passes through Check first; numbers and booleans are formatted here and need no
// check.
class Writer {
public:
    // Creates `name` under `parent` holding `value`, unless the value is empty and may be
    // left out (readers take an absent text field as empty); `owner` names the entry in
    // messages.
    void Text(xmlNode* parent, const char* name, const std::string& value, const std::string& owner,
              bool omitEmpty = true) const {
        // The value is checked even when it will be left out; an empty value always passes.
        Check(value, name, owner);
        if (value.empty() && omitEmpty)
            return;
        // xmlNewTextChild escapes markup characters such as < and & in the content.
        xmlNewTextChild(parent, nullptr, X(name), X(value.c_str()));
    }
    // Numbers and booleans have no empty form, so they are always written.
    void Int(xmlNode* parent, const char* name, std::int32_t value) const {
        xmlNewTextChild(parent, nullptr, X(name), X(NumberText(value).c_str()));
    }
    void Bool(xmlNode* parent, const char* name, bool value) const {
        xmlNewTextChild(parent, nullptr, X(name), X(value ? "true" : "false"));
    }
    // Attributes have no omit-empty rule: an empty value still yields the attribute.
    void Attr(xmlNode* node, const char* name, const std::string& value,
              const std::string& owner) const {
        Check(value, name, owner);
        xmlNewProp(node, X(name), X(value.c_str()));
    }

    // Writes the store's own fields straight under `root` with no wrapper element, so the same
    // code serves the IviConfigStore root and the Entry root.
    void Info(xmlNode* root, const StoreInfo& info) const {
        const std::string owner = "the store";
        Text(root, "Name", info.name, owner);
        Text(root, "Description", info.description, owner);
        Text(root, "Vendor", info.vendor, owner);
        Text(root, "Revision", info.revision, owner);
        Int(root, "SpecificationMajorVersion", info.specificationMajorVersion);
        Int(root, "SpecificationMinorVersion", info.specificationMinorVersion);
    }

    // Here `owner` comes from Label() rather than from the name.
    xmlNode* Api(xmlNode* parent, const PublishedApi& api) const {
        const std::string owner = "published API " + api.Label();
        xmlNode* node = xmlNewChild(parent, nullptr, X("IviPublishedAPI"), nullptr);
        Text(node, "Name", api.name, owner);
        Text(node, "Description", api.description, owner);
        Int(node, "MajorVersion", api.majorVersion);
        Int(node, "MinorVersion", api.minorVersion);
        Text(node, "Type", api.type, owner);
        return node;
    }

    void Components(xmlNode* parent, const DataComponentList& list, const std::string& owner,
                    int depth = 0) const {
        // An empty list writes no DataComponents element and is not counted against the depth
        // limit.
        if (list.Count() == 0)
            return;
        // depth is 0 for an entry's own list and grows by one per Structure. A list reached
        // through kMaxStructureDepth nested structures is refused, which also bounds this
        // recursion.
        if (depth >= kMaxStructureDepth)
            Refuse("The data components of " + owner + " are nested more than " +
                   std::to_string(kMaxStructureDepth) + " levels deep.");
        // Names are unique within one list, not across levels: a child may share its parent's
        // name.
        CheckNames(
            list.Items(), [](const DataComponent& d) -> const std::string& { return d.name; },
            "data component", " of " + owner);
        xmlNode* node = xmlNewChild(parent, nullptr, X("DataComponents"), nullptr);
        for (const auto& component : list.Items())
            Component(node, *component, owner, depth);
    }

    void Component(xmlNode* parent, const DataComponent& c, const std::string& owner,
                   int depth) const {
        const std::string where = "data component \"" + c.name + "\" of " + owner;
        // The element name carries the type, "Ivi" followed by DataTypeName, so a reader knows
        // which form of Value follows.
        std::string element = std::string("Ivi") + DataTypeName(c.type);
        xmlNode* node = xmlNewChild(parent, nullptr, X(element.c_str()), nullptr);
        Text(node, "Name", c.name, where);
        Text(node, "Description", c.description, where);
        Bool(node, "ReadOnly", c.readOnly);
        Text(node, "UsedInSession", c.usedInSession, where);
        Text(node, "HelpFilePath", c.helpFilePath, where);
        Int(node, "HelpContextID", c.helpContextId);
        Text(node, "SoftwareModuleKey", c.softwareModuleKey, where);
        switch (c.type) {
            case DataType::Boolean:
                Bool(node, "Value", c.booleanValue);
                break;
            case DataType::Integer:
                Int(node, "Value", c.integerValue);
                Text(node, "Units", c.units, where);
                break;
            case DataType::Real:
                // Real values go through the double overload of NumberText rather than Int.
                xmlNewTextChild(node, nullptr, X("Value"), X(NumberText(c.realValue).c_str()));
                Text(node, "Units", c.units, where);
                break;
            case DataType::String:
                // A string value is written even when empty (omitEmpty false), so the component
                // keeps its Value element.
                Text(node, "Value", c.stringValue, where, false);
                break;
            case DataType::Structure:
                // The child list gets this component's description as its owner, so messages name
                // the full path, e.g. data component "x" of data component "y" of software module
                // "m".
                Components(node, c.children, where, depth + 1);
                break;
        }
    }

    xmlNode* Module(xmlNode* parent, const SoftwareModule& m) const {
        const std::string owner = "software module \"" + m.name + "\"";
        xmlNode* node = xmlNewChild(parent, nullptr, X("IviSoftwareModule"), nullptr);
        Text(node, "Name", m.name, owner);
        Text(node, "Description", m.description, owner);
        Text(node, "ModulePath", m.modulePath, owner);
        Text(node, "ModulePath32", m.modulePath32, owner);
        Text(node, "ModulePath64", m.modulePath64, owner);
        Text(node, "Prefix", m.prefix, owner);
        Text(node, "ProgID", m.progId, owner);
        Text(node, "SupportedInstrumentModels", m.supportedInstrumentModels, owner);
        Text(node, "AssemblyQualifiedClassName", m.assemblyQualifiedClassName, owner);
        // The PublishedAPIs wrapper exists only when the module lists some; when it is null, the
        // loop below does not run.
        xmlNode* apis = m.publishedApis.empty()
                            ? nullptr
                            : xmlNewChild(node, nullptr, X("PublishedAPIs"), nullptr);
        for (const auto& api : m.publishedApis) {
            xmlNode* ref = xmlNewChild(apis, nullptr, X("PublishedAPIReference"), nullptr);
            // Each reference is written as attributes holding the API's key (name, both versions,
            // type). The API itself goes into the global list written by FormatStoreXml.
            Attr(ref, "name", api->name, owner);
            Attr(ref, "majorVersion", NumberText(api->majorVersion), owner);
            Attr(ref, "minorVersion", NumberText(api->minorVersion), owner);
            Attr(ref, "type", api->type, owner);
        }
        Components(node, m.dataComponents, owner);
        return node;
    }

    xmlNode* Asset(xmlNode* parent, const HardwareAsset& a) const {
        const std::string owner = "hardware asset \"" + a.name + "\"";
        xmlNode* node = xmlNewChild(parent, nullptr, X("IviHardwareAsset"), nullptr);
        Text(node, "Name", a.name, owner);
        Text(node, "Description", a.description, owner);
        // The resource descriptor is written even when empty.
        Text(node, "IOResourceDescriptor", a.ioResourceDescriptor, owner, false);
        Components(node, a.dataComponents, owner);
        return node;
    }

    xmlNode* Session(xmlNode* parent, const DriverSession& s) const {
        const std::string owner = "driver session \"" + s.name + "\"";
        // Virtual names are checked as a whole before any element of the session is built.
        CheckNames(
            s.virtualNames, [](const VirtualName& v) -> const std::string& { return v.name; },
            "virtual name", " of " + owner);
        xmlNode* node = xmlNewChild(parent, nullptr, X("IviDriverSession"), nullptr);
        Text(node, "Name", s.name, owner);
        Text(node, "Description", s.description, owner);
        // References to other entries are written by the name that Name() gives.
        Text(node, "SoftwareModule", s.softwareModule.Name(), owner);
        Text(node, "HardwareAsset", s.hardwareAsset.Name(), owner);
        Bool(node, "Cache", s.cache);
        Bool(node, "InterchangeCheck", s.interchangeCheck);
        Bool(node, "QueryInstrStatus", s.queryInstrStatus);
        Bool(node, "RangeCheck", s.rangeCheck);
        Bool(node, "RecordCoercions", s.recordCoercions);
        Bool(node, "Simulate", s.simulate);
        Text(node, "DriverSetup", s.driverSetup, owner);
        xmlNode* names = s.virtualNames.empty()
                             ? nullptr
                             : xmlNewChild(node, nullptr, X("VirtualNames"), nullptr);
        for (const auto& v : s.virtualNames) {
            const std::string where = "virtual name \"" + v->name + "\" of " + owner;
            xmlNode* name = xmlNewChild(names, nullptr, X("IviVirtualName"), nullptr);
            Text(name, "Name", v->name, where);
            Text(name, "MapTo", v->mapTo, where);
            xmlNode* ranges = v->ranges.empty()
                                  ? nullptr
                                  : xmlNewChild(name, nullptr, X("VirtualRanges"), nullptr);
            for (const auto& r : v->ranges) {
                // Equal Min and Max pass; only Max below Min is refused, e.g. Min 4 with Max 3.
                if (r->max < r->min)
                    Refuse("A range of " + where + " has Max " + std::to_string(r->max) +
                           " below Min " + std::to_string(r->min) + ".");
                xmlNode* range = xmlNewChild(ranges, nullptr, X("IviVirtualRange"), nullptr);
                Text(range, "Name", r->name, where);
                Int(range, "Min", r->min);
                Int(range, "Max", r->max);
                Int(range, "StartingPhysicalIndex", r->startingPhysicalIndex);
            }
        }
        Components(node, s.dataComponents, owner);
        return node;
    }

    xmlNode* Logical(xmlNode* parent, const LogicalName& l) const {
        const std::string owner = "logical name \"" + l.name + "\"";
        xmlNode* node = xmlNewChild(parent, nullptr, X("IviLogicalName"), nullptr);
        Text(node, "Name", l.name, owner);
        Text(node, "Description", l.description, owner);
        Text(node, "Session", l.session.Name(), owner);
        return node;
    }

private:
    static void Check(const std::string& value, const char* field, const std::string& owner) {
        // -1 means the whole value can be written, -2 means invalid UTF-8, and any other value is
        // the offending code point.
        long bad = FirstUnwritable(value);
        if (bad == -1)
            return;
        char code[16];
        // Formats the code point as U+ and at least four hex digits, e.g. 0x1B gives U+001B; for
        // -2 the text is built but not used.
        std::snprintf(code, sizeof code, "U+%04lX", bad < 0 ? 0L : bad);
        throw StoreError(kErrSerializeFailed,
                         "The " + std::string(field) + " of " + owner +
                             (bad == -2 ? std::string(" is not valid UTF-8 text")
                                        : " holds the control character " + std::string(code)) +
                             ", which a store file cannot hold.");
    }
};

// Dumps with formatting on (indented) and UTF-8 encoding; a null buffer is taken as running out of
// memory.
std::string Dump(xmlDoc* doc) {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &text, &size, "UTF-8", 1);
    if (!text)
        throw StoreError(E_OUTOFMEMORY, "Out of memory while writing the store.");
    // Copies `size` bytes as libxml reports them, so the copy does not depend on a terminating
    // NUL; the libxml buffer is then released with xmlFree.
    std::string result(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    xmlFree(text);
    return result;
}

// Builds one entry in a scratch document and returns its text.
template <class Build>
std::string EntryText(Build build) {
    // Keeps the libxml scope for both the build and the dump. The root is named Entry whatever the
    // entry kind, so only the builder's output differs between kinds.
    const LibxmlScope libxml;
    std::unique_ptr<xmlDoc, DocFree> doc(xmlNewDoc(X("1.0")));
    xmlNode* root = xmlNewNode(nullptr, X("Entry"));
    xmlDocSetRootElement(doc.get(), root);
    // A fresh stateless Writer is passed in. A failed check throws out of here, and the unique_ptr
    // frees the scratch document.
    build(Writer(), root);
    return Dump(doc.get());
}

}  // namespace

std::string FormatStoreXml(const ConfigStore& store) {
    const LibxmlScope libxml;
    Writer w;
    std::unique_ptr<xmlDoc, DocFree> doc(xmlNewDoc(X("1.0")));
    if (!doc)
        throw StoreError(E_OUTOFMEMORY, "Out of memory while writing the store.");
    xmlNode* root = xmlNewNode(nullptr, X("IviConfigStore"));
    xmlDocSetRootElement(doc.get(), root);
    // The root carries formatVersion as its first attribute.
    xmlNewProp(root, X("formatVersion"), X("1"));
    // Name checks for all four lists run before anything is built. Field checks come later, entry
    // by entry, so a name clash is reported ahead of any field error.
    CheckEntryNames(store.softwareModules);
    CheckEntryNames(store.hardwareAssets);
    CheckEntryNames(store.driverSessions);
    CheckEntryNames(store.logicalNames);
    w.Info(root, store.info);

    xmlNode* apis = xmlNewChild(root, nullptr, X("PublishedAPIs"), nullptr);
    // Pointers to the APIs already written. Each candidate is compared by SameKey against every
    // one of them, so an API that a module shares in key with a global one, or with an earlier
    // module, appears once.
    std::vector<const PublishedApi*> written;
    auto writeApi = [&](const PublishedApi& api) {
        for (const PublishedApi* done : written) {
            if (done->SameKey(api))
                return;
        }
        written.push_back(&api);
        w.Api(apis, api);
    };
    // Global APIs are written first in their own order, then those only modules list, in module
    // order.
    for (const auto& api : store.PublishedApis())
        writeApi(*api);
    for (const auto& module : store.softwareModules.Items()) {
        for (const auto& api : module->publishedApis)
            writeApi(*api);
    }

    // Each section wrapper is created even when its list is empty.
    xmlNode* modules = xmlNewChild(root, nullptr, X("SoftwareModules"), nullptr);
    for (const auto& module : store.softwareModules.Items())
        w.Module(modules, *module);
    xmlNode* assets = xmlNewChild(root, nullptr, X("HardwareAssets"), nullptr);
    for (const auto& asset : store.hardwareAssets.Items())
        w.Asset(assets, *asset);
    xmlNode* sessions = xmlNewChild(root, nullptr, X("DriverSessions"), nullptr);
    for (const auto& session : store.driverSessions.Items())
        w.Session(sessions, *session);
    xmlNode* names = xmlNewChild(root, nullptr, X("LogicalNames"), nullptr);
    for (const auto& logicalName : store.logicalNames.Items())
        w.Logical(names, *logicalName);
    return Dump(doc.get());
}

std::string FormatEntryXml(const PublishedApi& api) {
    // Each overload wraps the matching Writer builder. The store-level name checks and the merging
    // of module APIs done by FormatStoreXml do not run here.
    return EntryText([&](const Writer& w, xmlNode* root) { w.Api(root, api); });
}
std::string FormatEntryXml(const SoftwareModule& module) {
    return EntryText([&](const Writer& w, xmlNode* root) { w.Module(root, module); });
}
std::string FormatEntryXml(const HardwareAsset& asset) {
    return EntryText([&](const Writer& w, xmlNode* root) { w.Asset(root, asset); });
}
std::string FormatEntryXml(const DriverSession& session) {
    return EntryText([&](const Writer& w, xmlNode* root) { w.Session(root, session); });
}
std::string FormatEntryXml(const LogicalName& logicalName) {
    return EntryText([&](const Writer& w, xmlNode* root) { w.Logical(root, logicalName); });
}
std::string FormatEntryXml(const StoreInfo& info) {
    return EntryText([&](const Writer& w, xmlNode* root) { w.Info(root, info); });
}

}  // namespace norvanesa::iviconfig
