/*
 * Client calls to a portmapper, each over its own TCP connection used for one call: connect,
 * encode the arguments after the call header begun by BeginCall, send and wait through Call, then
 * decode the reply. GetPort reads a port number, while Set and Unset share Change and read a
 * boolean. Connection and call failures keep their code, with the portmapper's address put in
 * front of the message.
 */
#include "platform/oncrpc/portmap_client.h"

#include "platform/oncrpc/portmap_messages.h"
#include "platform/oncrpc/rpc_client.h"

namespace norvanesa::oncrpc::portmap {

RpcStatus GetPort(const std::string& host, std::uint16_t portmapperPort, std::uint32_t program,
                  std::uint32_t version, std::uint32_t protocol, const Wait& wait,
                  std::uint16_t& port) {
    // Zeroed first, so every failure leaves `port` at 0.
    port = 0;
    const std::string where = "the portmapper at " + host + ":" + std::to_string(portmapperPort);
    RpcClient client(4096);
    if (RpcStatus connected = client.Connect(host, portmapperPort, wait); !connected.ok())
        return RpcStatus(connected.code(), where + ": " + connected.message());
    XdrWriter args = client.BeginCall(kProgram, kVersion, kGetPort);
    // GETPORT takes a full Mapping whose port field is 0.
    Encode(args.buffer(), Mapping{program, version, protocol, 0});
    XdrReader results;
    if (RpcStatus called = client.Call(wait, results); !called.ok())
        return RpcStatus(called.code(), where + ": " + called.message());
    std::uint32_t answer = 0;
    // The reply is an unsigned 32-bit value; anything above 65535 cannot be a TCP or UDP port and
    // is treated as a malformed answer.
    if (!results(answer) || answer > 0xFFFF)
        return RpcStatus(RpcErrc::Protocol, where + " answered with no port number");
    // An answer of 0 is how the portmapper says nothing is registered.
    if (answer == 0)
        return RpcStatus(RpcErrc::Rejected, where + " has no port registered for program " +
                                                std::to_string(program) + " version " +
                                                std::to_string(version));
    port = static_cast<std::uint16_t>(answer);
    return {};
}

namespace {

RpcStatus Change(std::uint32_t procedure, const std::string& host, std::uint16_t portmapperPort,
                 const Mapping& mapping, const Wait& wait, bool& accepted) {
    // Cleared first, so a failure never reports acceptance. SET and UNSET send the same Mapping;
    // only the procedure number differs.
    accepted = false;
    const std::string where = "the portmapper at " + host + ":" + std::to_string(portmapperPort);
    RpcClient client(4096);
    if (RpcStatus connected = client.Connect(host, portmapperPort, wait); !connected.ok())
        return RpcStatus(connected.code(), where + ": " + connected.message());
    XdrWriter args = client.BeginCall(kProgram, kVersion, procedure);
    Encode(args.buffer(), mapping);
    XdrReader results;
    if (RpcStatus called = client.Call(wait, results); !called.ok())
        return RpcStatus(called.code(), where + ": " + called.message());
    if (!results(accepted))
        return RpcStatus(RpcErrc::Protocol, where + " answered with no result");
    return {};
}

}  // namespace

RpcStatus Set(const std::string& host, std::uint16_t portmapperPort, const Mapping& mapping,
              const Wait& wait, bool& accepted) {
    return Change(kSet, host, portmapperPort, mapping, wait, accepted);
}

RpcStatus Unset(const std::string& host, std::uint16_t portmapperPort, const Mapping& mapping,
                const Wait& wait, bool& accepted) {
    return Change(kUnset, host, portmapperPort, mapping, wait, accepted);
}

}  // namespace norvanesa::oncrpc::portmap
