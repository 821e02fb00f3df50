/*
 * Opens a MessageSession from resource text. The registry parses the name and opens a transport
 * within a deadline taken from the open timeout, and the option text supplies a portmapper port
 * and a recording path. When a path comes from the options or from the environment, a
 * RecordingTransport wraps the opened transport. A process-wide counter numbers each session whose
 * transport opened, so "%n" in recording paths differs between sessions.
 */
#include "platform/visa/session_opener.h"

#include <atomic>
#include <charconv>
#include <cstdlib>

#include "platform/com/text.h"
#include "platform/visa/playback/recording_transport.h"

namespace norvanesa::visa {

namespace {

// Shared by all threads; fetch_add hands each opening a distinct value.
std::atomic<unsigned> gSessionNumber{0};

std::string_view Trim(std::string_view s) {
    return com::TrimChars(s, com::kBlanks);
}

// Folds only ASCII a-z, so bytes outside ASCII must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Search resumes after the inserted digits, so they are never rescanned; with number 12,
// "log%n_%n.rec" becomes "log12_12.rec".
std::string NumberedPath(std::string path, unsigned number) {
    for (std::size_t at = path.find("%n"); at != std::string::npos; at = path.find("%n", at)) {
        std::string n = std::to_string(number);
        path.replace(at, 2, n);
        at += n.size();
    }
    return path;
}

}  // namespace

// Entries without '=' are skipped, and a later entry with the same name overrides an earlier one;
// "Record = a.rec ; PortmapperPort=70000" gives recordPath "a.rec" and leaves the port at -1
// because 70000 is out of range.
OpenOptions ParseOpenOptions(std::string_view optionText) {
    OpenOptions options;
    while (!optionText.empty()) {
        std::size_t semicolon = optionText.find(';');
        std::string_view entry = optionText.substr(0, semicolon);
        // With no ';' left, this entry is the last and the loop ends after it.
        optionText = semicolon == std::string_view::npos ? std::string_view()
                                                         : optionText.substr(semicolon + 1);
        std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string_view name = Trim(entry.substr(0, equals));
        std::string_view value = Trim(entry.substr(equals + 1));
        if (EqualsNoCase(name, "Record")) {
            options.recordPath = std::string(value);
        } else if (EqualsNoCase(name, "PortmapperPort")) {
            int port = 0;
            // The whole value must be digits, so "111x" or an empty value is ignored.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec == std::errc() && end == value.data() + value.size() && port > 0 &&
                port <= 65535) {
                options.portmapperPort = port;
            }
        }
    }
    return options;
}

Status OpenMessageSession(const TransportRegistry& registry, std::string_view resource,
                          std::int32_t openTimeoutMs, std::string_view optionText,
                          std::unique_ptr<MessageSession>& out) {
    ResourceName name;
    if (Status status = registry.Parse(resource, name); !status.ok()) {
        return status;
    }
    OpenParameters parameters;
    // 0 or -5 becomes kDefaultTimeoutMs, and kInfiniteTimeout passes through unchanged.
    parameters.deadline =
        Deadline::After(openTimeoutMs == kInfiniteTimeout
                            ? kInfiniteTimeout
                            : (openTimeoutMs > 0 ? openTimeoutMs : kDefaultTimeoutMs));
    const OpenOptions options = ParseOpenOptions(optionText);
    parameters.portmapperPort = options.portmapperPort;
    std::unique_ptr<Transport> transport;
    if (Status status = registry.Open(name, parameters, transport); !status.ok()) {
        return status;
    }
    // A number is taken only after the transport opened, and the +1 makes the first session 1.
    unsigned number = gSessionNumber.fetch_add(1) + 1;
    std::string record = options.recordPath;
    // A Record option takes precedence over the environment variable.
    if (record.empty()) {
        if (const char* env = std::getenv(kRecordEnvironmentVariable)) {
            record = env;
        }
    }
    if (!record.empty()) {
        std::unique_ptr<Transport> recording;
        Status status = RecordingTransport::Create(
            std::move(transport), NumberedPath(record, number), name.Canonical(), recording);
        if (!status.ok()) {
            return status;
        }
        // From here on, the recorder owns the real transport.
        transport = std::move(recording);
    }
    out = std::make_unique<MessageSession>(std::move(name), std::move(transport));
    return {};
}

}  // namespace norvanesa::visa
