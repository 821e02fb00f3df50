/*
 * Parses the XML text of a store with libxml2 into a ParsedStore, or throws StoreError naming the
 * source and line. Read checks size and emptiness, parses without network access and with
 * libxml2's own output silenced, refuses document type declarations and then walks down from
 * <IviConfigStore>. ReadFields hands each child element to the matching Field callback, which
 * writes into the entry being built. References by name are queued in pending_ and run only after
 * the whole tree is read, so an entry may name one that appears later. A missing target ends up in
 * problems rather than failing.
 */
#include "platform/iviconfig/store_xml_reader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <climits>
#include <functional>
#include <memory>
#include <set>

#include "platform/com/text.h"
#include "platform/iviconfig/libxml_init.h"

namespace norvanesa::iviconfig {

namespace {

// Compared with the root's formatVersion attribute; any other value, including a missing
// attribute, is refused.
constexpr const char* kFormatVersion = "1";

std::string NodeName(const xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
}

bool Named(const xmlNode* node, const char* name) {
    return xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

// Empty text counts as blank.
bool IsBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string_view Trim(std::string_view text) {
    return com::TrimChars(text, com::kWhiteSpace);
}

// libxml2's message on one line: runs of blanks and line breaks become one space.
std::string OneLine(std::string_view message) {
    // Example: "Expected '>'\n   here" becomes "Expected '>' here"; leading blanks add no space
    // because the line is still empty then.
    std::string line;
    for (char c : Trim(message)) {
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!blank)
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    return line;
}

// One child element a reader accepts, and what to do with it.
struct Field {
    // Matched against a child element's name by ReadFields and listed in its "expected" message.
    const char* name;
    std::function<void(xmlNode*)> read;
};

// Deleters that let unique_ptr release libxml2 objects on every exit path, including thrown
// errors.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct CtxtFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Pending reference by name, resolved once the whole file is read.
struct PendingRef {
    // Closures capture raw pointers to entries owned by result_. They run only when Read reaches
    // its end, and a thrown error skips them all.
    std::function<void()> resolve;
};

class Reader {
public:
    // source_ is kept by reference, so the caller's string must outlive the Reader; ParseStoreXml
    // uses it only within one expression.
    explicit Reader(const std::string& source) : source_(source) {}

    ParsedStore Read(std::string_view text) {
        // Checked before parsing; it also keeps the size within int for the cast passed to
        // xmlCtxtReadMemory.
        if (text.size() > kMaxStoreFileSize)
            throw StoreError(kErrDeserializeFailed,
                             source_ + ": the file is " + std::to_string(text.size()) +
                                 " bytes long; a configuration store is at most " +
                                 std::to_string(kMaxStoreFileSize) + " bytes.");
        // Caught here to give a plain message instead of a parser error.
        if (IsBlank(text))
            throw StoreError(kErrDeserializeFailed, source_ + ": the file is empty.");
        const LibxmlScope libxml;
        std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
        if (!ctxt)
            throw StoreError(E_OUTOFMEMORY, source_ + ": out of memory while reading the store.");
        // NONET forbids fetching external resources, NOERROR and NOWARNING keep libxml2 from
        // printing diagnostics itself, and BIG_LINES reports line numbers above 65535.
        const int options =
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;
        std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(ctxt.get(), text.data(),
                                                               static_cast<int>(text.size()),
                                                               source_.c_str(), nullptr, options));
        // A document can come back even when the text is not well-formed, so both are checked;
        // without error details the line is 0.
        if (!doc || !ctxt->wellFormed) {
            const xmlError* error = xmlCtxtGetLastError(ctxt.get());
            std::string message = "the file is not a well-formed XML document";
            int line = 0;
            if (error && error->message) {
                message = OneLine(error->message);
                line = error->line;
            }
            throw StoreError(kErrDeserializeFailed,
                             source_ + ":" + std::to_string(line) + ": " + message + ".");
        }
        if (doc->intSubset || doc->extSubset)
            throw StoreError(kErrDeserializeFailed,
                             source_ +
                                 ":1: a document type declaration is not allowed in a "
                                 "configuration store.");
        xmlNode* root = xmlDocGetRootElement(doc.get());
        if (!root || !Named(root, "IviConfigStore"))
            Fail(root, "the root element must be <IviConfigStore>, not <" +
                           (root ? NodeName(root) : std::string("none")) + ">");
        ReadRoot(root);
        // Runs in document order once every list is filled, so lookups see all entries; API
        // references queued here may add APIs before LinkReferences runs.
        for (const auto& pending : pending_)
            pending.resolve();
        result_.store.LinkReferences();
        // result_ is moved out, so a Reader reads one text only.
        return std::move(result_);
    }

private:
    [[noreturn]] void Fail(const xmlNode* node, const std::string& message) const {
        long line = node ? xmlGetLineNo(node) : 0;
        throw StoreError(
            kErrDeserializeFailed,
            source_ + ":" + std::to_string(line < 0 ? 0 : line) + ": " + message + ".");
    }

    // Gives the "<source>:<line>: " prefix, built as a string so deferred checks can report the
    // line without holding the node.
    std::string Where(const xmlNode* node) const {
        long line = xmlGetLineNo(node);
        return source_ + ":" + std::to_string(line < 0 ? 0 : line) + ": ";
    }

    // The element children of `parent`; text other than blanks is refused.
    std::vector<xmlNode*> Elements(xmlNode* parent) const {
        // Comments and processing instructions are skipped; any other node type, such as an entity
        // reference, fails.
        std::vector<xmlNode*> elements;
        for (xmlNode* node = parent->children; node; node = node->next) {
            switch (node->type) {
                case XML_ELEMENT_NODE:
                    elements.push_back(node);
                    break;
                case XML_TEXT_NODE:
                case XML_CDATA_SECTION_NODE:
                    if (!IsBlank(reinterpret_cast<const char*>(node->content)))
                        Fail(node,
                             "text is not allowed directly inside <" + NodeName(parent) + ">");
                    break;
                case XML_COMMENT_NODE:
                case XML_PI_NODE:
                    break;
                default:
                    Fail(node, "unexpected content inside <" + NodeName(parent) + ">");
            }
        }
        return elements;
    }

    // The text of an element that holds only text.
    std::string Text(xmlNode* element) const {
        // Pieces around comments join directly: "a<!--x-->b" yields "ab". A child element fails.
        std::string text;
        for (xmlNode* node = element->children; node; node = node->next) {
            switch (node->type) {
                case XML_TEXT_NODE:
                case XML_CDATA_SECTION_NODE:
                    text += reinterpret_cast<const char*>(node->content);
                    break;
                case XML_COMMENT_NODE:
                case XML_PI_NODE:
                    break;
                default:
                    Fail(node, "<" + NodeName(element) + "> must hold text only");
            }
        }
        return text;
    }

    // Surrounding blanks are trimmed, then std::from_chars must consume every character. " 42 "
    // gives 42, while "+5", "12abc" and "3000000000" (out of range) are refused. The message
    // quotes the untrimmed text.
    std::int32_t Int(xmlNode* element) const {
        std::string text = Text(element);
        std::string_view digits = Trim(text);
        std::int32_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            Fail(element, "<" + NodeName(element) + "> must hold a whole number from " +
                              std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX) +
                              ", not \"" + text + "\"");
        return value;
    }

    // Same rule as Int with std::from_chars in general format: "1.5e3" is accepted, a leading '+'
    // is refused.
    double Real(xmlNode* element) const {
        std::string text = Text(element);
        std::string_view digits = Trim(text);
        double value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            Fail(element, "<" + NodeName(element) + "> must hold a number, not \"" + text + "\"");
        return value;
    }

    // Only the exact, case-sensitive words true/false or digits 1/0 are accepted after trimming,
    // so "True" fails; Fail does not return, so no value follows.
    bool Bool(xmlNode* element) const {
        std::string text = Text(element);
        std::string_view value = Trim(text);
        if (value == "true" || value == "1")
            return true;
        if (value == "false" || value == "0")
            return false;
        Fail(element, "<" + NodeName(element) + "> must hold true or false, not \"" + text + "\"");
    }

    // The children of a list element, each of which must be called `itemName`.
    std::vector<xmlNode*> Items(xmlNode* list, const char* itemName) const {
        // Comments between items are skipped because Elements drops them.
        std::vector<xmlNode*> items = Elements(list);
        for (xmlNode* item : items) {
            if (!Named(item, itemName))
                Fail(item, "<" + NodeName(list) + "> may hold only <" + itemName +
                               "> elements, not <" + NodeName(item) + ">");
        }
        return items;
    }

    // Called after all fields are read, so an absent <Name> and an empty one fail alike.
    void RequireName(xmlNode* element, const std::string& name) const {
        if (name.empty())
            Fail(element, "<" + NodeName(element) + "> needs a non-empty <Name>");
    }

    // These Fields hold a reference to their target, so they must be used while the entry being
    // built is alive, which ReadFields calls ensure.
    Field Str(const char* name, std::string& target) const {
        return {name, [this, &target](xmlNode* e) { target = Text(e); }};
    }
    Field Int32(const char* name, std::int32_t& target) const {
        return {name, [this, &target](xmlNode* e) { target = Int(e); }};
    }
    Field Boolean(const char* name, bool& target) const {
        return {name, [this, &target](xmlNode* e) { target = Bool(e); }};
    }

    void ReadRoot(xmlNode* root) {
        // xmlGetProp returns a copy that must be freed; a missing attribute becomes empty and gets
        // its own message.
        xmlChar* version = xmlGetProp(root, reinterpret_cast<const xmlChar*>("formatVersion"));
        std::string formatVersion = version ? reinterpret_cast<const char*>(version) : "";
        xmlFree(version);
        if (formatVersion != kFormatVersion)
            Fail(root, formatVersion.empty()
                           ? "<IviConfigStore> lacks the attribute formatVersion=\"1\""
                           : "the store has format version \"" + formatVersion +
                                 "\"; this program reads version 1");
        StoreInfo& info = result_.store.info;
        // No element of the root is required and each may appear once in any order, so
        // <PublishedAPIs> may follow <SoftwareModules>.
        ReadFields(root, {Str("Name", info.name),
                          Str("Description", info.description),
                          Str("Vendor", info.vendor),
                          Str("Revision", info.revision),
                          Int32("SpecificationMajorVersion", info.specificationMajorVersion),
                          Int32("SpecificationMinorVersion", info.specificationMinorVersion),
                          {"PublishedAPIs",
                           [this](xmlNode* e) {
                               for (xmlNode* item : Items(e, "IviPublishedAPI"))
                                   ReadPublishedApi(item);
                           }},
                          {"SoftwareModules",
                           [this](xmlNode* e) {
                               for (xmlNode* item : Items(e, "IviSoftwareModule"))
                                   ReadSoftwareModule(item);
                           }},
                          {"HardwareAssets",
                           [this](xmlNode* e) {
                               for (xmlNode* item : Items(e, "IviHardwareAsset"))
                                   ReadHardwareAsset(item);
                           }},
                          {"DriverSessions",
                           [this](xmlNode* e) {
                               for (xmlNode* item : Items(e, "IviDriverSession"))
                                   ReadDriverSession(item);
                           }},
                          {"LogicalNames", [this](xmlNode* e) {
                               for (xmlNode* item : Items(e, "IviLogicalName"))
                                   ReadLogicalName(item);
                           }}});
    }

    // Adds an entry to a list, turning a name clash into an error at the entry's line.
    template <class T, class AddFn>
    void AddEntry(xmlNode* element, std::shared_ptr<T> entry, AddFn add) {
        // The name is checked before the list sees the entry; a StoreError from the add, such as a
        // name clash, is thrown again at this element's line.
        RequireName(element, entry->name);
        try {
            add(std::move(entry));
        } catch (const StoreError& error) {
            Fail(element, error.what());
        }
    }

    void ReadPublishedApi(xmlNode* element) {
        auto api = std::make_shared<PublishedApi>();
        ReadFields(element, {Str("Name", api->name), Str("Description", api->description),
                             Int32("MajorVersion", api->majorVersion),
                             Int32("MinorVersion", api->minorVersion), Str("Type", api->type)});
        AddEntry(element, api, [&](PublishedApiPtr a) { result_.store.AddPublishedApi(a); });
    }

    void ReadApiReference(xmlNode* element, SoftwareModule& module) {
        // A <PublishedAPIReference> carries its data only in attributes.
        if (Elements(element).size() != 0 || !IsBlank(Text(element)))
            Fail(element, "<PublishedAPIReference> takes attributes only");
        // A missing attribute fails, but an empty value is accepted here.
        auto attribute = [&](const char* name) {
            xmlChar* value = xmlGetProp(element, reinterpret_cast<const xmlChar*>(name));
            if (!value)
                Fail(element, "<PublishedAPIReference> lacks the attribute " + std::string(name));
            std::string text = reinterpret_cast<const char*>(value);
            xmlFree(value);
            return text;
        };
        // Unlike element values, attribute numbers are not trimmed, so " 1" is refused.
        auto number = [&](const char* name) {
            std::string text = attribute(name);
            std::int32_t value = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size())
                Fail(element, "the attribute " + std::string(name) +
                                  " must be a whole number, not \"" + text + "\"");
            return value;
        };
        // Unknown attributes are refused before any value is read.
        for (xmlAttr* attr = element->properties; attr; attr = attr->next) {
            std::string name = reinterpret_cast<const char*>(attr->name);
            if (name != "name" && name != "majorVersion" && name != "minorVersion" &&
                name != "type")
                Fail(element, "unknown attribute " + name + " on <PublishedAPIReference>");
        }
        // Braced initializers evaluate left to right, so missing attributes are reported in the
        // order name, majorVersion, minorVersion, type; the description stays empty.
        PublishedApi key{attribute("name"),
                         {},
                         number("majorVersion"),
                         number("minorVersion"),
                         attribute("type")};
        if (key.name.empty())
            Fail(element, "<PublishedAPIReference> needs a non-empty name");
        // References are resolved after the whole file is read: the global list may follow.
        SoftwareModule* target = &module;
        // Looks up the API by name, both versions and type; if none exists, one is made from the
        // key (with no description) and added to the store. The same API is listed at most once
        // per module.
        pending_.push_back({[this, target, key]() {
            PublishedApiPtr api = result_.store.FindPublishedApi(key.name, key.majorVersion,
                                                                 key.minorVersion, key.type);
            if (!api) {
                api = std::make_shared<PublishedApi>(key);
                result_.store.AddPublishedApi(api);
            }
            if (std::find(target->publishedApis.begin(), target->publishedApis.end(), api) ==
                target->publishedApis.end())
                target->publishedApis.push_back(api);
        }});
    }

    // owner is the enclosing structure component, or null for top-level lists, and depth counts
    // structure levels above the list.
    Field DataComponents(DataComponentList& list, const DataComponent* owner, int depth) {
        return {"DataComponents", [this, &list, owner, depth](xmlNode* e) {
                    for (xmlNode* item : Elements(e))
                        ReadDataComponent(item, list, owner, depth);
                }};
    }

    void ReadDataComponent(xmlNode* element, DataComponentList& list, const DataComponent* owner,
                           int depth) {
        // Maps an element name to the component's data type.
        static constexpr struct {
            const char* element;
            DataType type;
        } kTypes[] = {{"IviBoolean", DataType::Boolean},
                      {"IviInteger", DataType::Integer},
                      {"IviReal", DataType::Real},
                      {"IviString", DataType::String},
                      {"IviStructure", DataType::Structure}};
        const auto* kind = std::find_if(std::begin(kTypes), std::end(kTypes),
                                        [&](const auto& t) { return Named(element, t.element); });
        if (kind == std::end(kTypes))
            Fail(element, "<" + NodeName(element) +
                              "> is not a data component; expected <IviBoolean>, <IviInteger>, "
                              "<IviReal>, <IviString> or <IviStructure>");
        // Top-level components have depth 0 and each structure adds 1, so components occupy at
        // most kMaxStructureDepth levels (depths 0 to kMaxStructureDepth - 1).
        if (depth >= kMaxStructureDepth)
            Fail(element, "data components are nested more than " +
                              std::to_string(kMaxStructureDepth) + " levels deep");
        // Made with an empty name; <Name> fills it during ReadFields.
        auto component = DataComponent::Make(kind->type, "");
        DataComponent& c = *component;
        std::vector<Field> fields{Str("Name", c.name),
                                  Str("Description", c.description),
                                  Boolean("ReadOnly", c.readOnly),
                                  Str("UsedInSession", c.usedInSession),
                                  Str("HelpFilePath", c.helpFilePath),
                                  Int32("HelpContextID", c.helpContextId),
                                  Str("SoftwareModuleKey", c.softwareModuleKey)};
        // <Value> takes the type's form; only Integer and Real accept <Units>, and a Structure
        // takes nested components instead of a value.
        switch (c.type) {
            case DataType::Boolean:
                fields.push_back(Boolean("Value", c.booleanValue));
                break;
            case DataType::Integer:
                fields.push_back(Int32("Value", c.integerValue));
                fields.push_back(Str("Units", c.units));
                break;
            case DataType::Real:
                fields.push_back({"Value", [this, &c](xmlNode* e) { c.realValue = Real(e); }});
                fields.push_back(Str("Units", c.units));
                break;
            case DataType::String:
                fields.push_back(Str("Value", c.stringValue));
                break;
            case DataType::Structure:
                // Children are added to c.children before c joins its own list, with c as their
                // owner.
                fields.push_back(DataComponents(c.children, component.get(), depth + 1));
                break;
        }
        ReadFields(element, fields);
        RequireName(element, c.name);
        try {
            // A StoreError from Add, such as a duplicate name, is thrown again at this element's
            // line.
            list.Add(component, owner);
        } catch (const StoreError& error) {
            Fail(element, error.what());
        }
    }

    // Dispatches the children of `element` to the given fields; each may appear once.
    void ReadFields(xmlNode* element, const std::vector<Field>& fields) const {
        // The message lists every accepted child, e.g. "expected <Name>, <Description>".
        std::set<std::string> seen;
        for (xmlNode* child : Elements(element)) {
            auto field = std::find_if(fields.begin(), fields.end(),
                                      [&](const Field& f) { return Named(child, f.name); });
            if (field == fields.end()) {
                std::string expected;
                for (const Field& f : fields)
                    expected += std::string(expected.empty() ? "" : ", ") + "<" + f.name + ">";
                Fail(child, "unknown element <" + NodeName(child) + "> in <" + NodeName(element) +
                                ">; expected " + expected);
            }
            if (!seen.insert(field->name).second)
                Fail(child,
                     "<" + NodeName(child) + "> appears twice in <" + NodeName(element) + ">");
            // Fields are read in document order, not in the order given.
            field->read(child);
        }
    }

    void ReadSoftwareModule(xmlNode* element) {
        auto module = std::make_shared<SoftwareModule>();
        SoftwareModule& m = *module;
        ReadFields(element, {Str("Name", m.name),
                             Str("Description", m.description),
                             Str("ModulePath", m.modulePath),
                             Str("ModulePath32", m.modulePath32),
                             Str("ModulePath64", m.modulePath64),
                             Str("Prefix", m.prefix),
                             Str("ProgID", m.progId),
                             Str("SupportedInstrumentModels", m.supportedInstrumentModels),
                             Str("AssemblyQualifiedClassName", m.assemblyQualifiedClassName),
                             {"PublishedAPIs",
                              [this, &m](xmlNode* e) {
                                  for (xmlNode* item : Items(e, "PublishedAPIReference"))
                                      ReadApiReference(item, m);
                              }},
                             DataComponents(m.dataComponents, nullptr, 0)});
        AddEntry(element, module,
                 [&](SoftwareModulePtr e) { result_.store.softwareModules.Add(std::move(e)); });
    }

    void ReadHardwareAsset(xmlNode* element) {
        auto asset = std::make_shared<HardwareAsset>();
        ReadFields(element, {Str("Name", asset->name), Str("Description", asset->description),
                             Str("IOResourceDescriptor", asset->ioResourceDescriptor),
                             DataComponents(asset->dataComponents, nullptr, 0)});
        AddEntry(element, asset,
                 [&](HardwareAssetPtr e) { result_.store.hardwareAssets.Add(std::move(e)); });
    }

    void ReadVirtualRange(xmlNode* element, VirtualName& virtualName) {
        auto range = std::make_shared<VirtualRange>();
        ReadFields(element,
                   {Str("Name", range->name), Int32("Min", range->min), Int32("Max", range->max),
                    Int32("StartingPhysicalIndex", range->startingPhysicalIndex)});
        // Max equal to Min is accepted. The session's name appears in the message only if its
        // <Name> came before <VirtualRanges>.
        if (range->max < range->min)
            Fail(element, "the virtual range of \"" + virtualName.name + "\" has Max " +
                              std::to_string(range->max) + " below Min " +
                              std::to_string(range->min));
        virtualName.ranges.push_back(range);
    }

    void ReadVirtualName(xmlNode* element, DriverSession& session) {
        auto virtualName = std::make_shared<VirtualName>();
        VirtualName& v = *virtualName;
        ReadFields(element, {Str("Name", v.name),
                             Str("MapTo", v.mapTo),
                             {"VirtualRanges", [this, &v](xmlNode* e) {
                                  for (xmlNode* item : Items(e, "IviVirtualRange"))
                                      ReadVirtualRange(item, v);
                              }}});
        RequireName(element, v.name);
        // Virtual names must be unique within one session.
        if (session.FindVirtualName(v.name))
            Fail(element, "the virtual name \"" + v.name + "\" appears twice in driver session \"" +
                              session.name + "\"");
        session.virtualNames.push_back(virtualName);
    }

    void ReadDriverSession(xmlNode* element) {
        auto session = std::make_shared<DriverSession>();
        DriverSession& s = *session;
        // The referenced names are read as text and kept as dangling references; an empty or
        // absent element leaves the reference unset.
        std::string softwareModule;
        std::string hardwareAsset;
        ReadFields(element, {Str("Name", s.name),
                             Str("Description", s.description),
                             Str("SoftwareModule", softwareModule),
                             Str("HardwareAsset", hardwareAsset),
                             Boolean("Cache", s.cache),
                             Boolean("InterchangeCheck", s.interchangeCheck),
                             Boolean("QueryInstrStatus", s.queryInstrStatus),
                             Boolean("RangeCheck", s.rangeCheck),
                             Boolean("RecordCoercions", s.recordCoercions),
                             Boolean("Simulate", s.simulate),
                             Str("DriverSetup", s.driverSetup),
                             {"VirtualNames",
                              [this, &s](xmlNode* e) {
                                  for (xmlNode* item : Items(e, "IviVirtualName"))
                                      ReadVirtualName(item, s);
                              }},
                             DataComponents(s.dataComponents, nullptr, 0)});
        if (!softwareModule.empty())
            s.softwareModule = Ref<SoftwareModule>::Dangling(softwareModule);
        if (!hardwareAsset.empty())
            s.hardwareAsset = Ref<HardwareAsset>::Dangling(hardwareAsset);
        // The line is captured now for the deferred check's message.
        std::string where = Where(element);
        DriverSession* target = session.get();
        // Checks only that the named entries exist once the file is read; a missing one becomes a
        // problem, not an error, and the reference stays as a name.
        pending_.push_back({[this, target, where]() {
            const std::string owner = where + "The driver session \"" + target->name + "\"";
            if (target->softwareModule.IsSet() &&
                !result_.store.softwareModules.Find(target->softwareModule.Name()))
                result_.problems.push_back(owner + " refers to software module \"" +
                                           target->softwareModule.Name() +
                                           "\", which is not in the store.");
            if (target->hardwareAsset.IsSet() &&
                !result_.store.hardwareAssets.Find(target->hardwareAsset.Name()))
                result_.problems.push_back(owner + " refers to hardware asset \"" +
                                           target->hardwareAsset.Name() +
                                           "\", which is not in the store.");
        }});
        AddEntry(element, session,
                 [&](DriverSessionPtr e) { result_.store.driverSessions.Add(std::move(e)); });
    }

    void ReadLogicalName(xmlNode* element) {
        auto logicalName = std::make_shared<LogicalName>();
        std::string session;
        ReadFields(element,
                   {Str("Name", logicalName->name), Str("Description", logicalName->description),
                    Str("Session", session)});
        // An empty <Session> leaves the reference unset, so the deferred check skips it.
        if (!session.empty())
            logicalName->session = Ref<DriverSession>::Dangling(session);
        std::string where = Where(element);
        LogicalName* target = logicalName.get();
        // A missing session is recorded in problems, and the logical name is still added.
        pending_.push_back({[this, target, where]() {
            if (target->session.IsSet() &&
                !result_.store.driverSessions.Find(target->session.Name()))
                result_.problems.push_back(where + "The logical name \"" + target->name +
                                           "\" refers to driver session \"" +
                                           target->session.Name() +
                                           "\", which is not in the store.");
        }});
        AddEntry(element, logicalName,
                 [&](LogicalNamePtr e) { result_.store.logicalNames.Add(std::move(e)); });
    }

    const std::string& source_;
    ParsedStore result_;
    // Filled in document order, and run in that order by Read.
    std::vector<PendingRef> pending_;
};

}  // namespace

// Each call uses a fresh Reader, so no state carries over between parses.
ParsedStore ParseStoreXml(std::string_view text, const std::string& sourceName) {
    return Reader(sourceName).Read(text);
}

}  // namespace norvanesa::iviconfig
