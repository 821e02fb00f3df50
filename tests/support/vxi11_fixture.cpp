/*
 * Starts a VXI-11 server for the given instruments and, when asked, a portmapper that maps the
 * VXI-11 core program and version over TCP to that server's port.
 */
#include "tests/support/vxi11_fixture.h"

#include "platform/oncrpc/vxi11_messages.h"

namespace norvanesa::test {

Vxi11Fixture::Vxi11Fixture(std::vector<sim::Instrument*> devices, Options options) {
    sim::Vxi11ServerOptions serverOptions;
    serverOptions.maxRecvSize = options.maxRecvSize;
    server_ = std::make_unique<sim::Vxi11Server>(std::move(devices), serverOptions);
    server_->Start();
    if (options.portmapper) {
        sim::PortmapServerOptions pmOptions;
        pmOptions.port = 0;
        portmapper_ = std::make_unique<sim::PortmapServer>(pmOptions);
        // The server is started first so that its port is known, and the mapping is added before
        // the portmapper starts so that the first GETPORT already finds it.
        portmapper_->Map({oncrpc::vxi11::kCoreProgram, oncrpc::vxi11::kVersion,
                          oncrpc::portmap::kProtocolTcp, server_->port()});
        portmapper_->Start();
    }
}

Vxi11Fixture::~Vxi11Fixture() {
    Stop();
}

std::string Vxi11Fixture::resource(const std::string& device) const {
    return "TCPIP::127.0.0.1::" + device + "::INSTR";
}

void Vxi11Fixture::Stop() {
    if (portmapper_)
        portmapper_->Stop();
    server_->Stop();
}

}  // namespace norvanesa::test
