// One connection on the VXI-11 core channel: reads call records, answers them one at a
// time, and owns the links created over it and its interrupt channel. When the connection
// ends, every link on it is destroyed (releasing its lock) and the interrupt channel closes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/oncrpc/record_stream.h"
#include "platform/oncrpc/rpc_message.h"
#include "platform/oncrpc/xdr.h"
#include "simulator/vxi11_interrupt_channel.h"
#include "simulator/vxi11_link.h"

namespace norvanesa::sim {

class Vxi11Server;

class Vxi11CoreChannel {
public:
    /// Serves the connected socket `fd` (owned by the caller) until the peer closes it,
    /// sends garbage that is no RPC, or the socket is shut down.
    Vxi11CoreChannel(Vxi11Server& server, int fd, std::uint64_t number);
    ~Vxi11CoreChannel();
    Vxi11CoreChannel(const Vxi11CoreChannel&) = delete;
    Vxi11CoreChannel& operator=(const Vxi11CoreChannel&) = delete;

    void Run();

private:
    // Answers one call into reply_; false when the connection must close.
    bool Answer(oncrpc::XdrReader& args, const oncrpc::CallHeader& call);
    // Answers a core procedure whose arguments are already known to be `Parms`.
    template <class Parms, class Handler>
    void Handle(oncrpc::XdrReader& args, std::uint32_t xid, Handler handler);
    std::shared_ptr<Vxi11Link> FindLink(std::int32_t lid) const;
    void CreateLink(const oncrpc::vxi11::CreateLinkParms& parms);
    void DestroyLink(std::int32_t lid);
    void CreateInterruptChannel(const oncrpc::vxi11::DeviceRemoteFunc& parms);
    void Log(const std::string& line) const;

    Vxi11Server& server_;
    const std::string tag_;
    oncrpc::RecordStream stream_;
    oncrpc::Bytes reply_;
    std::vector<std::shared_ptr<Vxi11Link>> links_;
    std::shared_ptr<Vxi11InterruptSlot> interrupt_;
    bool closeAfterReply_ = false;
};

}  // namespace norvanesa::sim
