/*
 * Builds one simulated instrument and serves it on loopback through a raw socket server and a
 * HiSLIP server, each on an ephemeral port read back after it starts. The instrument is created
 * first because both servers are given a reference to it, and the destructor stops both servers
 * before any member is destroyed.
 */
#include "tests/support/simulator_fixture.h"

namespace norvanesa::test {

namespace {

sim::InstrumentConfig ModelConfig(const std::string& model) {
    sim::InstrumentConfig config;
    config.model = model;
    return config;
}

}  // namespace

SimulatorFixture::SimulatorFixture(sim::InstrumentConfig config)
    : instrument_(std::make_unique<sim::Instrument>(std::move(config))) {
    sim::SocketServerOptions options;
    options.bindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port; port() is read only after Start has bound it.
    options.port = 0;
    server_ = std::make_unique<sim::SocketServer>(*instrument_, options);
    server_->Start();
    port_ = server_->port();
    sim::HislipServerOptions hislipOptions;
    hislipOptions.bindAddress = "127.0.0.1";
    hislipOptions.port = 0;
    hislip_ = std::make_unique<sim::HislipServer>(*instrument_, hislipOptions);
    hislip_->Start();
    hislipPort_ = hislip_->port();
}

SimulatorFixture::SimulatorFixture(const std::string& model)
    : SimulatorFixture(ModelConfig(model)) {}

SimulatorFixture::~SimulatorFixture() {
    Stop();
}

std::string SimulatorFixture::resource() const {
    return "TCPIP::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
}

std::string SimulatorFixture::hislip_resource() const {
    return "TCPIP::127.0.0.1::hislip0," + std::to_string(hislipPort_) + "::INSTR";
}

void SimulatorFixture::Stop() {
    if (hislip_)
        hislip_->Stop();
    if (server_)
        server_->Stop();
}

}  // namespace norvanesa::test
