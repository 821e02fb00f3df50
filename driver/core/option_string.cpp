/*
 * Applies the Initialize option string to the session. Each name=value pair is split off, trimmed
 * and lower-cased. Boolean options are set through a table of member pointers into
 * OperationSettings, DriverSetup text goes to session.driverSetup, and every accepted pair is
 * recorded in optionValues for GetOptionValue. Failures go through the core's ReportError, so they
 * carry both a message and its result code. GetDriverSetupValue later reads keys back out of the
 * stored DriverSetup text.
 */
#include "driver/core/option_string.h"

#include <array>

#include "platform/com/bstr.h"
#include "platform/com/text.h"

namespace norvanesa::driver {

namespace {

// Only these four count as blanks; any other character, whitespace or not, stays in names and
// values.
bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The member pointer lets one loop set any of the settings without a branch per option.
struct BooleanOption {
    std::string_view name;
    bool OperationSettings::*setting;
};

// Names must be lower case, because they are compared with the key after LowerAscii. A new boolean
// option needs only a row here.
constexpr std::array kBooleanOptions = {
    BooleanOption{"cache", &OperationSettings::cache},
    BooleanOption{"interchangecheck", &OperationSettings::interchangeCheck},
    BooleanOption{"queryinstrstatus", &OperationSettings::queryInstrumentStatus},
    BooleanOption{"rangecheck", &OperationSettings::rangeCheck},
    BooleanOption{"recordcoercions", &OperationSettings::recordCoercions},
    BooleanOption{"simulate", &OperationSettings::simulate},
};

constexpr std::string_view kDriverSetup = "driversetup";

}  // namespace

std::string_view TrimBlanks(std::string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    // Works byte by byte on UTF-8, so bytes of 0x80 and above are untouched and non-ASCII letters
    // keep their case.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

HRESULT ProcessInitOption(DriverCore& core, const char* name, const char* value) noexcept {
    if (name == nullptr)
        return core.ReportError(MessageId::InvalidValue, {"0", "ProcessInitOption", "pszName"});
    if (value == nullptr)
        return core.ReportError(MessageId::InvalidValue, {"0", "ProcessInitOption", "pszValue"});
    try {
        const std::string key = LowerAscii(TrimBlanks(name));
        std::string text = LowerAscii(TrimBlanks(value));
        // The 1/0 mapping happens before the key is looked at. So optionValues stores "false" for
        // "RangeCheck= 0 ", and a DriverSetup value of exactly "1" is stored as "true".
        if (text == "1")
            text = "true";
        else if (text == "0")
            text = "false";

        SessionState& session = core.Session();
        bool known = false;
        for (const BooleanOption& option : kBooleanOptions) {
            if (option.name != key)
                continue;
            if (text != "true" && text != "false")
                return core.ReportError(MessageId::BadOptionValue, {value});
            session.settings.*option.setting = text == "true";
            known = true;
            break;
        }
        if (!known) {
            if (key != kDriverSetup)
                return core.ReportError(MessageId::BadOptionName, {name});
            // Stored lower-cased in full, which is why GetDriverSetupValue is given lower-case
            // keys.
            session.driverSetup = text;
        }
        // The first value for a key stays. With "Cache=true,Cache=false" the setting ends false,
        // but GetOptionValue("cache") still answers "true".
        session.optionValues.emplace(key, text);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return core.ReportError(MessageId::OutOfMemory);
    }
}

HRESULT ParseOptionString(DriverCore& core, const wchar_t* optionString) noexcept {
    SessionState& session = core.Session();
    // Emptied even when the string is null, so values from an earlier Initialize never survive.
    session.optionValues.clear();
    if (optionString == nullptr)
        return S_OK;
    try {
        const std::string text = com::WideToUtf8(optionString);
        std::string_view rest = text;
        HRESULT result = S_OK;
        bool last = false;
        // The loop stops after the first failing option; options applied before it stay applied.
        while (!last && SUCCEEDED(result)) {
            const std::size_t equals = rest.find('=');
            // A trailing comma leaves an empty rest with no "=", which ends the parse here with
            // the result so far.
            if (equals == std::string_view::npos)
                break;
            // The name ends at the first "=", and the value runs to the next comma, so it may
            // contain "=". In "Simulate=true, DriverSetup=Model=MQ630A", the second name is "
            // DriverSetup" (trimmed later) and its value is "Model=MQ630A".
            const std::string name(rest.substr(0, equals));
            rest.remove_prefix(equals + 1);
            std::string value;
            const std::size_t comma = rest.find(',');
            if (comma == std::string_view::npos) {
                // An empty value such as "Cache=" reaches ProcessInitOption as "" and fails with
                // message 0x15.
                value = rest;
                last = true;
            } else {
                value = rest.substr(0, comma);
                rest.remove_prefix(comma + 1);
            }
            result = ProcessInitOption(core, name.c_str(), value.c_str());
        }
        return result;
    } catch (const std::bad_alloc&) {
        return core.ReportError(MessageId::OutOfMemory);
    }
}

std::optional<std::wstring> GetDriverSetupValue(const SessionState& session, std::string_view key) {
    const std::string& setup = session.driverSetup;
    // The key is matched as plain text anywhere in the string, not only at the start of an entry.
    // Example: "model=mq630a; trace=on" with key "model" gives "mq630a".
    const std::size_t start = setup.find(key);
    if (start == std::string::npos)
        return std::nullopt;
    const std::size_t equals = setup.find('=', start);
    if (equals == std::string::npos)
        return std::nullopt;
    const std::size_t begin = equals + 1;
    std::size_t end = setup.find_first_of(";\"", begin);
    if (end == std::string::npos)
        end = setup.size();
    return com::Utf8ToWide(TrimBlanks(std::string_view(setup).substr(begin, end - begin)));
}

HRESULT GetOptionValue(DriverCore& core, BSTR name, BSTR* value) noexcept {
    // Nulled first, so every failure path leaves the caller with a null BSTR.
    if (value != nullptr)
        *value = nullptr;
    if (name == nullptr)
        return core.ReportError(MessageId::InvalidValue, {"0", "GetOptionValue", "bsrName"});
    if (value == nullptr)
        return core.ReportNullPointer("GetOptionValue", "pbstrOption");
    try {
        const std::string key =
            LowerAscii(com::WideToUtf8(std::wstring_view(name, SysStringLen(name))));
        const auto found = core.Session().optionValues.find(key);
        if (found == core.Session().optionValues.end())
            return E_FAIL;
        *value = SysAllocString(com::Utf8ToWide(found->second).c_str());
        // A failed allocation here gives E_OUTOFMEMORY without a report.
        return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return core.ReportError(MessageId::OutOfMemory);
    }
}

}  // namespace norvanesa::driver
