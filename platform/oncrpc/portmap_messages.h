// The portmapper (program 100000, version 2, port 111): which port serves an RPC program.
// rpcbind versions 3 and 4 use the same program number; a version 2 server answers them
// with PROG_MISMATCH 2..2 and clients fall back to version 2.
#pragma once

#include <cstdint>

#include "platform/oncrpc/xdr.h"

namespace norvanesa::oncrpc::portmap {

inline constexpr std::uint32_t kProgram = 100000;
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint16_t kDefaultPort = 111;

enum Procedure : std::uint32_t {
    kNull = 0,
    kSet = 1,
    kUnset = 2,
    kGetPort = 3,
    kDump = 4,
    kCallIt = 5,
};

inline constexpr std::uint32_t kProtocolTcp = 6;
inline constexpr std::uint32_t kProtocolUdp = 17;

/// Argument of SET, UNSET and GETPORT (port 0 there); one entry of DUMP.
struct Mapping {
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t protocol = kProtocolTcp;
    std::uint32_t port = 0;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.program) && x(s.version) && x(s.protocol) && x(s.port);
    }
};

}  // namespace norvanesa::oncrpc::portmap
