// Fuzz target for the store file reader. Whatever the input, reading either fails with a
// StoreError or gives a store that writes out and reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/iviconfig/store_xml_reader.h"
#include "platform/iviconfig/store_xml_writer.h"

using namespace norvanesa::iviconfig;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParsedStore parsed;
    try {
        parsed = ParseStoreXml(text, "fuzz.xml");
    } catch (const StoreError&) {
        return 0;
    }
    // What was read from a file can be written to one, and reads back unchanged.
    const std::string written = FormatStoreXml(parsed.store);
    const std::string again = FormatStoreXml(ParseStoreXml(written, "again.xml").store);
    if (again != written)
        std::abort();
    return 0;
}
