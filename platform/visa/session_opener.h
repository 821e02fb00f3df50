// Opening a session from a resource string: parse the name, open its transport through the
// registry (within the open timeout), wrap it in a recorder when asked, and hand back the
// MessageSession.
//
// Option text of Open: entries "Name=Value" separated by ';', names case-insensitive,
// unknown names ignored. Understood:
//   Record=<path>   record the session's exchanges into a playback file at <path>
//   PortmapperPort=<n>
//                   VXI-11: ask the portmapper on port <n> of the host instead of 111
//                   (the environment variable NORVANESA_VISA_PORTMAPPER_PORT does the same
//                   for every session)
// The environment variable NORVANESA_VISA_RECORD=<path> records every session opened in
// the process. In both, "%n" in the path is replaced by the session's number in the
// process (1, 2, ...), so several sessions can record side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/visa/message_session.h"
#include "platform/visa/transport_registry.h"

namespace norvanesa::visa {

inline constexpr const char* kRecordEnvironmentVariable = "NORVANESA_VISA_RECORD";

struct OpenOptions {
    std::string recordPath;   // empty: no recording
    int portmapperPort = -1;  // 1-65535; -1: not given
};

// Reads the option text of Open. Never fails: unknown or malformed entries are ignored.
OpenOptions ParseOpenOptions(std::string_view optionText);

// Opens `resource` with the registry. `openTimeoutMs`: the connection must be up within
// it; -1 waits as long as the system does; 0 and other negative values use 2000 ms.
// Errors: kErrorInvalidResourceName, kErrorResourceNotFound (with the system's reason),
// kErrorTimeout, kErrorFileAccess (recording file), each with a description.
Status OpenMessageSession(const TransportRegistry& registry, std::string_view resource,
                          std::int32_t openTimeoutMs, std::string_view optionText,
                          std::unique_ptr<MessageSession>& out);

}  // namespace norvanesa::visa
