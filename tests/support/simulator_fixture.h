// SimulatorFixture: a simulated analyzer served in-process on an ephemeral loopback port.
//
//   norvanesa::test::SimulatorFixture sim;            // MQ610A, started
//   sim.resource();  // "TCPIP::127.0.0.1::<port>::SOCKET"
//   sim.instrument().SetFaults(...);                  // inject faults, set conditions
//
// Starting happens in the constructor and stopping in the destructor (or Stop()), so a test
// never leaves a server or a thread behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
    sim::Instrument& instrument() { return *instrument_; }
    /// Stops the server; connections are closed. Idempotent.
    void Stop();

private:
    std::unique_ptr<sim::Instrument> instrument_;
    std::unique_ptr<sim::SocketServer> server_;
    std::uint16_t port_ = 0;
};

}  // namespace norvanesa::test
