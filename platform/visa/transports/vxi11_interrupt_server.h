// Vxi11InterruptServer: the controller's end of a VXI-11 interrupt channel. An RPC server for
// program 0x0607B1 version 1 on an ephemeral TCP port, which the instrument connects to after
// create_intr_chan and calls device_intr_srq on when it requests service. Each request runs
// the callback on the server's own thread.
//
// device_intr_srq is meant as a one-way call; a reply is still sent (without waiting for
// room), so an instrument that does wait for one is not held up. Garbage from the
// instrument closes its connection; it never reaches the callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/visa/status.h"

namespace norvanesa::visa {

class Vxi11InterruptServer {
public:
    using Callback = std::function<void()>;

    /// Listens on IPv4 `address` (as a number in host order, 127.0.0.1 = 0x7F000001) and a
    /// free port. kErrorSystem when no socket can be set up.
    static Status Start(std::uint32_t address, Callback callback,
                        std::unique_ptr<Vxi11InterruptServer>& out);
    /// Stops the thread; the callback is not running and will not run once this returns.
    ~Vxi11InterruptServer();
    Vxi11InterruptServer(const Vxi11InterruptServer&) = delete;
    Vxi11InterruptServer& operator=(const Vxi11InterruptServer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    Vxi11InterruptServer(int listenFd, int stopRead, int stopWrite, std::uint16_t port,
                         Callback callback);
    void Run();

    int listenFd_;
    int stopRead_;
    int stopWrite_;
    std::uint16_t port_;
    Callback callback_;
    std::thread thread_;
};

}  // namespace norvanesa::visa
