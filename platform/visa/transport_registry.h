// TransportRegistry: which transport serves a resource, by name. Each transport is
// registered under the name ResourceName::TransportName() gives ("socket", "hislip",
// "vxi11", "usbtmc", "serial", "gpib", "playback", ...). The built-in transports are
// registered in one place, RegisterBuiltinTransports(); a private transport (the scripted
// test instrument) registers its own resource prefix at run time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/visa/deadline.h"
#include "platform/visa/resource_name.h"
#include "platform/visa/transport.h"

namespace norvanesa::visa {

// What a transport factory gets besides the resource name.
struct OpenParameters {
    Deadline deadline = Deadline::Never();  // the connection must be up by then
    int portmapperPort = -1;  // VXI-11: "PortmapperPort=<n>" of the option text; -1: not given
};

// Creates a connected transport for `name` into `out`, or fails with a status whose
// description says why (kErrorResourceNotFound for an instrument that is not there).
using TransportFactory = std::function<Status(
    const ResourceName& name, const OpenParameters& parameters, std::unique_ptr<Transport>& out)>;

class TransportRegistry {
public:
    // The registry of this module, with the built-in transports registered on first use.
    static TransportRegistry& Global();

    // Registers (or replaces) the factory for transport `name`.
    void Register(const std::string& name, TransportFactory factory);

    // Registers a transport reached through its own resource prefix,
    // "<PREFIX>::<address>[::INSTR]"; the prefix is matched case-insensitively and is
    // also the transport's name. Not reachable before this call.
    void RegisterPrivatePrefix(const std::string& prefix, TransportFactory factory);

    bool Has(const std::string& name) const;

    // Parses a resource name, accepting the registered private prefixes.
    Status Parse(std::string_view text, ResourceName& out) const;

    // Opens the transport that serves `name`. kErrorResourceNotFound when no transport of
    // that kind is available.
    Status Open(const ResourceName& name, const OpenParameters& parameters,
                std::unique_ptr<Transport>& out) const;

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, TransportFactory> factories_;
    std::vector<std::string> privatePrefixes_;
};

// Registers every transport this library is built with. The one place where transports
// join the registry.
void RegisterBuiltinTransports(TransportRegistry& registry);

}  // namespace norvanesa::visa
