// Fuzz target for the registry file parser: any input is parsed without crashing, and
// whatever parses must format and parse back to the same tree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/com/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvanesa::com;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RegistryTree tree;
    RegistryFileError error;
    if (!ParseRegistryFile(text, &tree, &error)) {
        if (error.line == 0 || error.column == 0 || error.message.empty())
            std::abort();
        return 0;
    }
    const std::string formatted = FormatRegistryFile(tree);
    RegistryTree again;
    if (!ParseRegistryFile(formatted, &again, &error) || !(again == tree) ||
        FormatRegistryFile(again) != formatted)
        std::abort();
    return 0;
}
