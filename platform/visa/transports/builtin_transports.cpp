// The one place where the transports of this library join the registry.
#include "platform/visa/playback/playback_transport.h"
#include "platform/visa/transport_registry.h"
#include "platform/visa/transports/hislip_transport.h"
#include "platform/visa/transports/socket_transport.h"
#include "platform/visa/transports/vxi11_transport.h"

namespace norvanesa::visa {

namespace {

// Serves "gpib" without connecting. Every open fails with kErrorResourceNotFound and a message
// naming the canonical resource.
Status NoGpib(const ResourceName& name, const OpenParameters&, std::unique_ptr<Transport>&) {
    return Status(kErrorResourceNotFound,
                  "Cannot open " + name.Canonical() +
                      ": GPIB is not available on this system (no GPIB interface is installed).");
}

}  // namespace

void RegisterBuiltinTransports(TransportRegistry& registry) {
    // SocketTransport::Open takes only the deadline, so a lambda adapts it to the factory
    // signature. The other Open functions are registered as they are.
    registry.Register("socket", [](const ResourceName& name, const OpenParameters& parameters,
                                   std::unique_ptr<Transport>& out) {
        return SocketTransport::Open(name, parameters.deadline, out);
    });
    registry.Register("hislip", &HislipTransport::Open);
    registry.Register("vxi11", &Vxi11Transport::Open);
    registry.Register("playback", &PlaybackTransport::Open);
    registry.Register("gpib", &NoGpib);
}

}  // namespace norvanesa::visa
