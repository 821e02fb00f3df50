/*
 * Turns --virtual-name and --setting option text into store objects. ParseVirtualName builds a
 * VirtualName with one VirtualRange per colon-separated segment, checking every index through
 * ParseIndex. ApplySetting and RemoveSetting edit the children of the structure named
 * kInitialSettingsName inside a DataComponentList, and ApplySetting creates that structure on
 * first use. Malformed text throws UsageError, while a wrong store shape or a missing setting
 * throws StoreError.
 */
#include "platform/iviconfig/cli/entry_options.h"

#include <charconv>

#include "platform/iviconfig/cli/command_line.h"

namespace norvanesa::iviconfig::cli {

namespace {

std::int32_t ParseIndex(const std::string& option, std::string_view text) {
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars must consume the whole text and fit an int32 of at least 0: "3" is accepted,
    // while "", "3x", "-1" and values past the int32 range are not.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
        throw UsageError("--virtual-name " + option + ": \"" + std::string(text) +
                         "\" is not an index (a whole number from 0)");
    return value;
}

std::pair<std::string, std::string> ParseSetting(const std::string& option) {
    auto equals = option.find('=');
    // The split is at the first '=', so a value may contain '=' but a name may not; "=x" has an
    // empty name and is refused.
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--setting " + option + ": write NAME=VALUE, e.g. Model=MQ610A");
    return {option.substr(0, equals), option.substr(equals + 1)};
}

}  // namespace

VirtualNamePtr ParseVirtualName(const std::string& option) {
    const std::string usage =
        "; write NAME=MAPTO or NAME=MAPTO:MIN-MAX@START, e.g. MyTrace=Trace:1-3@2";
    auto equals = option.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--virtual-name " + option + ": no name" + usage);
    auto virtualName = std::make_shared<VirtualName>();
    virtualName->name = option.substr(0, equals);
    // Trace for MyTrace=Trace:1-3@2: the name is MyTrace and rest is Trace:1-3@2, so mapTo becomes
    // Trace and one range follows with min 1, max 3 and start 2.
    std::string_view rest = std::string_view(option).substr(equals + 1);
    auto colon = rest.find(':');
    // With no colon, substr with npos keeps the whole rest, so MyTrace=Trace gives a name with no
    // ranges.
    virtualName->mapTo = std::string(rest.substr(0, colon));
    if (virtualName->mapTo.empty())
        throw UsageError("--virtual-name " + option + ": no physical name to map to" + usage);
    // Each pass takes the text up to the next colon as one range, so several may follow, as in
    // A=B:0-1:4-6; an empty segment fails for lack of a dash.
    while (colon != std::string_view::npos) {
        rest = rest.substr(colon + 1);
        colon = rest.find(':');
        std::string_view range = rest.substr(0, colon);
        // The first '-' splits MIN from MAX, and MAX runs to '@' or to the end. A leading minus,
        // as in -1-2, leaves MIN empty, so ParseIndex refuses it.
        auto dash = range.find('-');
        if (dash == std::string_view::npos)
            throw UsageError("--virtual-name " + option + ": range \"" + std::string(range) +
                             "\" lacks MIN-MAX" + usage);
        auto at = range.find('@');
        auto r = std::make_shared<VirtualRange>();
        r->min = ParseIndex(option, range.substr(0, dash));
        r->max = ParseIndex(
            option, range.substr(dash + 1, at == std::string_view::npos ? std::string_view::npos
                                                                        : at - dash - 1));
        // Without @START the physical index begins at MIN: 1-3 gives start 1.
        r->startingPhysicalIndex =
            at == std::string_view::npos ? r->min : ParseIndex(option, range.substr(at + 1));
        if (r->max < r->min)
            throw UsageError("--virtual-name " + option + ": MAX is below MIN in \"" +
                             std::string(range) + "\"");
        virtualName->ranges.push_back(r);
    }
    return virtualName;
}

void ApplySetting(DataComponentList& list, const std::string& option) {
    auto [name, value] = ParseSetting(option);
    DataComponentPtr settings = list.Find(kInitialSettingsName);
    if (!settings) {
        settings = DataComponent::Make(DataType::Structure, std::string(kInitialSettingsName));
        settings->usedInSession = "Required";
        list.Add(settings);
    }
    // An entry already stored under this name is used as it is, so its type is checked here rather
    // than assumed.
    if (settings->type != DataType::Structure)
        throw StoreError(
            kErrInvalidDataComponent,
            "The data component \"" + std::string(kInitialSettingsName) + "\" is not a structure.");
    DataComponentPtr component = settings->children.Find(name);
    // An unknown name becomes a String component, so Model=MQ610A stores the text MQ610A.
    if (!component) {
        component = DataComponent::Make(DataType::String, name);
        settings->children.Add(component, settings.get());
    }
    // The existing type decides the parsing. For an Integer component, Count=12 sets 12, while
    // Count=12.5 fails because from_chars stops at '.' and end falls short.
    switch (component->type) {
        case DataType::String:
            component->stringValue = value;
            break;
        case DataType::Boolean:
            component->booleanValue = ParseBool("setting " + name, value);
            break;
        case DataType::Integer: {
            auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), component->integerValue);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size())
                throw UsageError("--setting " + option + ": " + name + " takes a whole number");
            break;
        }
        case DataType::Real: {
            // The whole text must parse as a double, such as 2.5 or 1e-3; trailing text such as
            // 2.5V is refused.
            auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), component->realValue);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size())
                throw UsageError("--setting " + option + ": " + name + " takes a number");
            break;
        }
        case DataType::Structure:
            throw UsageError("--setting " + option + ": " + name + " is a structure, not a value");
    }
}

void RemoveSetting(DataComponentList& list, const std::string& name) {
    DataComponentPtr settings = list.Find(kInitialSettingsName);
    // Checking first makes a missing structure or a missing name report NOT_EXIST rather than
    // reaching Remove.
    if (!settings || !settings->children.Find(name))
        throw StoreError(kErrNotExist, "There is no initial setting named \"" + name + "\".");
    settings->children.Remove(name);
}

}  // namespace norvanesa::iviconfig::cli
