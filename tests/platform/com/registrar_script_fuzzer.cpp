// Fuzz target for the registrar's script parser: any input (as UTF-8) is parsed without
// crashing; a script that parses is applied and reversed on a registry in memory, and the
// result still makes a valid registry file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/com/registrar_script.h"
#include "platform/com/registry_file.h"
#include "platform/com/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvanesa::com;
    const std::wstring text =
        Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    const RegistrarReplacements replacements = {
        {L"MODULE", L"/opt/100%/it's {odd}.so"},
        {L"CLSID", L"{47ED5184-A398-11D4-BA58-000064657374}"}};
    RegistrarScript script;
    RegistrarScriptError error;
    if (!ParseRegistrarScript(text, replacements, &script, &error)) {
        if (error.line == 0 || error.column == 0 || error.message.empty())
            std::abort();
        return 0;
    }
    RegistryTree tree;
    ApplyRegistrarScript(script, RegistrarAction::Register, &tree);
    RegistryTree registered = tree;
    ApplyRegistrarScript(script, RegistrarAction::Unregister, &tree);
    for (const RegistryTree* state : {&registered, &tree}) {
        RegistryTree parsed;
        RegistryFileError fileError;
        if (!ParseRegistryFile(FormatRegistryFile(*state), &parsed, &fileError) ||
            !(parsed == *state))
            std::abort();
    }
    return 0;
}
