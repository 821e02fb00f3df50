/*
 * Runs the simulator's VXI-11 server: two TcpService listeners, one handing each core connection
 * to a Vxi11CoreChannel and one answering device_abort calls, over a registry of links keyed by
 * link id. Core channels call FindDevice, CreateLink, FindLink and DestroyLink, each of which
 * takes linksMutex_, while the abort channel finds links by id and calls Abort on them. Stop marks
 * the registry as stopping and shuts down every link before it stops the listeners, so threads
 * blocked in link waits can return; a link created during the stop is shut down as soon as it is
 * made. Each device has one Vxi11DeviceLock, which all links on that device share.
 */
#include "simulator/vxi11_server.h"

#include <charconv>
#include <stdexcept>

#include "platform/oncrpc/record_marking.h"
#include "platform/oncrpc/record_stream.h"
#include "platform/oncrpc/rpc_message.h"
#include "platform/oncrpc/vxi11_messages.h"
#include "simulator/vxi11_core_channel.h"

namespace norvanesa::sim {

using oncrpc::Decode;
using oncrpc::Encode;

namespace vxi11 = oncrpc::vxi11;

Vxi11Server::Vxi11Server(std::vector<Instrument*> devices, Vxi11ServerOptions options)
    : devices_(std::move(devices)),
      options_(std::move(options)),
      core_(
          TcpService::Options{"vxi11 core", options_.bindAddress, options_.port,
                              options_.maxClients},
          [this](int fd, int, std::uint64_t number) { Vxi11CoreChannel(*this, fd, number).Run(); },
          options_.log),
      abort_(
          TcpService::Options{"vxi11 abort", options_.bindAddress, options_.abortPort,
                              options_.maxClients},
          [this](int fd, int cancelFd, std::uint64_t number) { ServeAbort(fd, cancelFd, number); },
          options_.log) {
    // One lock per device, at the same index as in devices_, so links on one instrument share a
    // lock; CreateLink indexes both vectors with the same device number.
    for (std::size_t i = 0; i < devices_.size(); ++i)
        locks_.push_back(std::make_unique<Vxi11DeviceLock>());
}

Vxi11Server::~Vxi11Server() {
    Stop();
}

void Vxi11Server::Start() {
    // Checked here rather than in the constructor, so a server without devices can be built but
    // not started.
    if (devices_.empty())
        throw std::invalid_argument("a VXI-11 server needs at least one device");
    {
        std::lock_guard lock(linksMutex_);
        // Clears the flag a previous Stop set, so links created after a restart are not shut down
        // as they are made.
        stopping_ = false;
    }
    abort_.Start();
    // The abort listener is already running; if the core listener then fails, the abort listener
    // is stopped again before the exception goes on, so neither is left running.
    try {
        core_.Start();
    } catch (...) {
        abort_.Stop();
        throw;
    }
}

void Vxi11Server::Stop() {
    {
        // Links end their waits (reads, locks, held-back messages) at once, so the core
        // channels' threads return when their sockets are shut down.
        std::lock_guard lock(linksMutex_);
        // Set under the same mutex CreateLink takes, so a new link is either in links_ when this
        // loop runs or sees the flag and is shut down by CreateLink.
        stopping_ = true;
        for (auto& entry : links_)
            entry.second->Shutdown();
    }
    // The listeners stop only after every link has been shut down, because until then a core
    // channel's thread may be blocked in a link wait.
    core_.Stop();
    abort_.Stop();
}

void Vxi11Server::Log(const std::string& line) const {
    if (options_.log)
        options_.log(line);
}

std::size_t Vxi11Server::link_count() const {
    std::lock_guard lock(linksMutex_);
    return links_.size();
}

int Vxi11Server::FindDevice(std::string_view name) const {
    // The shortest name that can match is five characters: "inst" plus one digit.
    if (name.size() < 5)
        return -1;
    for (std::size_t i = 0; i < 4; ++i) {
        // OR-ing 0x20 lowers ASCII capitals, so "INST0", "Inst0" and "inst0" all match.
        const char c = static_cast<char>(name[i] | 0x20);
        if (c != "inst"[i])
            return -1;
    }
    const std::string_view digits = name.substr(4);
    // Leading zeros are refused, but "inst0" itself passes because its digit string has only one
    // character.
    if (digits.size() > 1 && digits[0] == '0')
        return -1;  // "inst01" names no device
    unsigned index = 0;
    // from_chars refuses a sign or a non-digit and sets ec on overflow, and ptr must reach the
    // end, so "inst1x" fails; with three devices "inst2" gives 2, while with two devices it gives
    // -1.
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec != std::errc{} || ptr != digits.data() + digits.size() || index >= devices_.size())
        return -1;
    return static_cast<int>(index);
}

std::shared_ptr<Vxi11Link> Vxi11Server::CreateLink(int device, std::string name) {
    std::lock_guard lock(linksMutex_);
    std::int32_t lid = nextLid_;
    // Searches upward from nextLid_ for an id not in use, and a counter at zero or below restarts
    // at 1, so ids stay positive; for example, nextLid_ 5 with 5 taken gives lid 6 and leaves
    // nextLid_ at 7.
    while (lid <= 0 || links_.count(lid) != 0)
        lid = lid <= 0 ? 1 : lid + 1;
    nextLid_ = lid + 1;
    auto link =
        std::make_shared<Vxi11Link>(lid, std::move(name), *devices_[device], *locks_[device]);
    links_.emplace(lid, link);
    if (stopping_)
        link->Shutdown();  // created while the server stops: its operations end at once
    return link;
}

void Vxi11Server::DestroyLink(const std::shared_ptr<Vxi11Link>& link) {
    // Shutdown runs before linksMutex_ is taken, so ending the link's waits and releasing its lock
    // happen outside the registry mutex; the link is then erased by its id.
    link->Shutdown();
    std::lock_guard lock(linksMutex_);
    links_.erase(link->lid());
}

std::shared_ptr<Vxi11Link> Vxi11Server::FindLink(std::int32_t lid) const {
    std::lock_guard lock(linksMutex_);
    const auto it = links_.find(lid);
    // A shared_ptr is returned, so the link stays alive for the caller even if DestroyLink erases
    // it in the meantime.
    return it == links_.end() ? nullptr : it->second;
}

void Vxi11Server::ServeAbort(int fd, int cancelFd, std::uint64_t number) {
    const std::string tag = "vxi11 abort client " + std::to_string(number) + ": ";
    oncrpc::RecordStream stream(fd, 4096);
    oncrpc::Bytes reply;
    // No deadline: receive and send wait until data moves or cancelFd is signalled.
    const oncrpc::Wait wait{oncrpc::kNoDeadline, cancelFd};
    while (stream.Receive(wait).ok()) {
        oncrpc::XdrReader args(stream.record());
        oncrpc::CallHeader call;
        // The reply record is begun before the call is decoded, so each branch below writes only
        // its body and the shared EndRecord frames it.
        oncrpc::BeginRecord(reply);
        oncrpc::XdrWriter out(reply);
        const oncrpc::CallCheck check = oncrpc::DecodeCall(args, call);
        // A record that does not decode as a call ends the connection with no reply; the begun
        // reply is dropped.
        if (check == oncrpc::CallCheck::Malformed) {
            Log(tag + "closing: a record that is no RPC call");
            break;
        }
        vxi11::DeviceLink parms;
        if (check == oncrpc::CallCheck::WrongRpcVersion) {
            oncrpc::EncodeRpcMismatch(out, call.xid);
        } else if (oncrpc::AnswerAllButProcedure(out, call, vxi11::kAbortProgram, vxi11::kVersion,
                                                 vxi11::kDeviceAbort)) {
            // Not a device_abort call: answered already.
        } else if (!Decode(args, parms)) {
            oncrpc::EncodeAcceptedReply(out, call.xid, oncrpc::AcceptStat::GarbageArgs);
        } else {
            // An unknown lid is still a successful RPC, and the DeviceError in the reply reports
            // the invalid link; Abort on a link with nothing in progress does nothing.
            const auto link = FindLink(parms.lid);
            if (link)
                link->Abort();
            Log(tag + "device_abort lid " + std::to_string(parms.lid) +
                (link ? "" : ": no such link"));
            oncrpc::EncodeAcceptedReply(out, call.xid, oncrpc::AcceptStat::Success);
            Encode(reply,
                   vxi11::DeviceError{link ? vxi11::kNoError : vxi11::kInvalidLinkIdentifier});
        }
        oncrpc::EndRecord(reply);
        // A failed send ends the connection in the same way as a failed receive.
        if (!stream.Send(reply, wait).ok())
            break;
    }
    stream.Release();
}

}  // namespace norvanesa::sim
