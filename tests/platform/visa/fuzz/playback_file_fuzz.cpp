// Fuzz target: playback-file parsing never crashes; escaping any reply it accepts and
// parsing it again gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/visa/playback/playback_file.h"

// Any bytes are taken as script text. A failed parse must leave no records and a description that
// begins with "line ". Each accepted reply must come back unchanged after escaping and reparsing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvanesa::visa;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    PlaybackScript script;
    Status status = PlaybackScript::Parse(text, script);
    if (!status.ok()) {
        // rfind with position 0 only tests for a prefix, so "line " has to open the description,
        // not merely appear in it.
        if (status.description().rfind("line ", 0) != 0 || !script.Records().empty()) {
            std::abort();
        }
        return 0;
    }
    for (const PlaybackRecord& record : script.Records()) {
        (void)PlaybackKey(record.command);
        if (record.reply) {
            PlaybackScript again;
            // Wraps the escaped reply in a one-record script under a placeholder command "x", so
            // Records()[0] exists whenever this parse succeeds.
            std::string line = "> x\n<< " + EscapePlaybackText(*record.reply) + "\n";
            if (!PlaybackScript::Parse(line, again).ok() ||
                *again.Records()[0].reply != *record.reply) {
                std::abort();
            }
        }
    }
    return 0;
}
