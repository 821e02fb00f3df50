// Vxi11Fixture: the simulator's VXI-11 server and its own portmapper, in-process on ephemeral
// loopback ports, serving instruments the test owns (for example SimulatorFixture's, so the
// raw socket and VXI-11 reach the same analyzer).
//
//   norvanesa::test::SimulatorFixture sim;
//   norvanesa::test::Vxi11Fixture vxi11(sim.instrument());
//   vxi11.portmapper_port();  // GETPORT here finds vxi11.port()
//   vxi11.resource();         // "TCPIP::127.0.0.1::inst0::INSTR"
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulator/instrument.h"
#include "simulator/portmap_server.h"
#include "simulator/vxi11_server.h"

namespace norvanesa::test {

class Vxi11Fixture {
public:
    struct Options {
        std::uint32_t maxRecvSize = 1u << 20;
        bool portmapper = true;  ///< also answer GETPORT on portmapper_port()
    };

    /// Serves devices[i] as "inst<i>". Throws what the servers throw when they cannot start.
    explicit Vxi11Fixture(std::vector<sim::Instrument*> devices, Options options);
    explicit Vxi11Fixture(sim::Instrument& instrument) : Vxi11Fixture({&instrument}, Options{}) {}
    Vxi11Fixture(sim::Instrument& instrument, Options options)
        : Vxi11Fixture(std::vector<sim::Instrument*>{&instrument}, options) {}
    ~Vxi11Fixture();
    Vxi11Fixture(const Vxi11Fixture&) = delete;
    Vxi11Fixture& operator=(const Vxi11Fixture&) = delete;

    std::uint16_t port() const { return server_->port(); }
    std::uint16_t abort_port() const { return server_->abort_port(); }
    /// 0 without a portmapper.
    std::uint16_t portmapper_port() const { return portmapper_ ? portmapper_->port() : 0; }
    sim::Vxi11Server& server() { return *server_; }
    /// "TCPIP::127.0.0.1::<device>::INSTR"
    std::string resource(const std::string& device = "inst0") const;
    void Stop();

private:
    std::unique_ptr<sim::Vxi11Server> server_;
    std::unique_ptr<sim::PortmapServer> portmapper_;
};

}  // namespace norvanesa::test
