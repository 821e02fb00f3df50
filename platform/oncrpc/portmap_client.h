// Asking a portmapper (version 2, over TCP) which port serves an RPC program.
#pragma once

#include <cstdint>
#include <string>

#include "platform/oncrpc/portmap_messages.h"
#include "platform/oncrpc/rpc_status.h"

namespace norvanesa::oncrpc::portmap {

/// Calls GETPORT for `program`/`version` over `protocol` (kProtocolTcp or kProtocolUdp) on
/// the portmapper at `host`:`portmapperPort`. On success `port` is the registered port.
/// Fails with Unreachable when no portmapper answers there, Rejected when the program is
/// not registered (the portmapper answered 0), Protocol when the answer is no port number.
RpcStatus GetPort(const std::string& host, std::uint16_t portmapperPort, std::uint32_t program,
                  std::uint32_t version, std::uint32_t protocol, const Wait& wait,
                  std::uint16_t& port);

/// Registers (SET) or removes (UNSET) a mapping with the portmapper at `host`:
/// `portmapperPort`. On success `accepted` tells whether the portmapper took it (SET is
/// refused while another port is registered for the same program, version and protocol).
RpcStatus Set(const std::string& host, std::uint16_t portmapperPort, const Mapping& mapping,
              const Wait& wait, bool& accepted);
RpcStatus Unset(const std::string& host, std::uint16_t portmapperPort, const Mapping& mapping,
                const Wait& wait, bool& accepted);

}  // namespace norvanesa::oncrpc::portmap
