// SimulatorFixture: a simulated analyzer served in-process on ephemeral loopback ports, as a
// raw socket and over HiSLIP (the same instrument behind both).
//
//   norvanesa::test::SimulatorFixture sim;            // MQ610A, started
//   sim.resource();         // "TCPIP::127.0.0.1::<port>::SOCKET"
//   sim.hislip_resource();  // "TCPIP::127.0.0.1::hislip0,<hislip port>::INSTR"
//   sim.instrument().SetFaults(...);                  // inject faults, set conditions
//
// Starting happens in the constructor and stopping in the destructor (or Stop()), so a test
// never leaves a server or a thread behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "simulator/hislip_server.h"
#include "simulator/instrument.h"
#include "simulator/socket_server.h"

namespace norvanesa::test {

class SimulatorFixture {
public:
    /// Starts a simulator of the given configuration on 127.0.0.1 and a free port.
    /// Throws what the simulator throws for a bad configuration or a failed bind.
    explicit SimulatorFixture(sim::InstrumentConfig config = {});
    /// Convenience: the given model, everything else default.
    explicit SimulatorFixture(const std::string& model);
    ~SimulatorFixture();
    SimulatorFixture(const SimulatorFixture&) = delete;
    SimulatorFixture& operator=(const SimulatorFixture&) = delete;

    std::uint16_t port() const { return port_; }
    /// The VISA resource string of the socket: "TCPIP::127.0.0.1::<port>::SOCKET".
    std::string resource() const;
    /// The HiSLIP server's port and VISA resource string.
    std::uint16_t hislip_port() const { return hislipPort_; }
    std::string hislip_resource() const;
    /// HiSLIP sessions currently open.
    std::size_t hislip_clients() const { return hislip_->client_count(); }
    sim::Instrument& instrument() { return *instrument_; }
    /// Stops both servers; connections are closed. Idempotent.
    void Stop();

private:
    std::unique_ptr<sim::Instrument> instrument_;
    std::unique_ptr<sim::SocketServer> server_;
    std::unique_ptr<sim::HislipServer> hislip_;
    std::uint16_t port_ = 0;
    std::uint16_t hislipPort_ = 0;
};

}  // namespace norvanesa::test
