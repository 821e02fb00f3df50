/*
 * Serves one VXI-11 core channel connection. It reads ONC RPC call records from the socket, checks
 * program and version, dispatches each procedure and sends one reply record per call. Run owns the
 * loop, Answer picks the procedure, and Handle decodes the arguments and writes the accepted-reply
 * header. The per-procedure code then appends its result to reply_, which is rebuilt for every
 * call. Links created on this connection are kept in links_ and destroyed with the channel. They
 * all share one interrupt slot, which device_create_intr_chan fills and device_enable_srq hands to
 * a link.
 */
#include "simulator/vxi11_core_channel.h"

#include <algorithm>

#include "platform/oncrpc/record_marking.h"
#include "platform/oncrpc/vxi11_messages.h"
#include "simulator/log_format.h"
#include "simulator/vxi11_server.h"

namespace norvanesa::sim {

using oncrpc::Decode;
using oncrpc::Encode;

namespace vxi11 = oncrpc::vxi11;
using oncrpc::AcceptStat;
using oncrpc::XdrReader;
using oncrpc::XdrWriter;

namespace {

// Views the bytes as characters without copying, for log summaries.
std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Example: kNoError gives "ok"; any other code gives "error", the number, and vxi11::ErrorText in
// parentheses.
std::string Result(std::int32_t error) {
    return error == vxi11::kNoError
               ? "ok"
               : "error " + std::to_string(error) + " (" + vxi11::ErrorText(error) + ")";
}

}  // namespace

// Each connection gets its own interrupt slot, which this connection's links receive on
// device_enable_srq.
Vxi11CoreChannel::Vxi11CoreChannel(Vxi11Server& server, int fd, std::uint64_t number)
    : server_(server),
      tag_("vxi11 client " + std::to_string(number) + ": "),
      // A device_write of maxRecvSize bytes plus its headers, and room for a client that
      // overshoots a little (it gets error 5 rather than a closed connection).
      stream_(fd, std::size_t{server.options().maxRecvSize} + 64 * 1024),
      interrupt_(std::make_shared<Vxi11InterruptSlot>()) {}

Vxi11CoreChannel::~Vxi11CoreChannel() {
    // Links the client never destroyed are released on the server when the connection ends.
    for (const auto& link : links_)
        server_.DestroyLink(link);
    // Reset drops any interrupt channel this connection established.
    interrupt_->Reset();
    stream_.Release();  // the socket belongs to the listener
}

void Vxi11CoreChannel::Log(const std::string& line) const {
    server_.Log(tag_ + line);
}

void Vxi11CoreChannel::Run() {
    Log("connected");
    // Blocking receives (one system call per call record); Stop() wakes them by shutting
    // the socket down.
    const oncrpc::Wait wait{oncrpc::kNoDeadline, -1};
    for (;;) {
        const oncrpc::RpcStatus received = stream_.Receive(wait);
        if (!received.ok()) {
            Log("closing: " + received.message());
            break;
        }
        // args reads the record just received, and reply_ is restarted as a new record before each
        // call is handled.
        XdrReader args(stream_.record());
        oncrpc::CallHeader call;
        oncrpc::BeginRecord(reply_);
        XdrWriter out(reply_);
        switch (oncrpc::DecodeCall(args, call)) {
            // A record that is not an RPC call gets no reply and ends the connection.
            case oncrpc::CallCheck::Malformed:
                Log("closing: a record that is no RPC call");
                return;
            // A wrong RPC version gets a mismatch reply, and the connection continues.
            case oncrpc::CallCheck::WrongRpcVersion:
                oncrpc::EncodeRpcMismatch(out, call.xid);
                break;
            case oncrpc::CallCheck::Ok:
                // A wrong program gives PROG_UNAVAIL, and a wrong version gives PROG_MISMATCH with
                // the one supported version as both low and high. A false result from Answer ends
                // the connection without a reply.
                if (call.program != vxi11::kCoreProgram)
                    oncrpc::EncodeAcceptedReply(out, call.xid, AcceptStat::ProgUnavail);
                else if (call.version != vxi11::kVersion)
                    oncrpc::EncodeAcceptedReply(out, call.xid, AcceptStat::ProgMismatch,
                                                vxi11::kVersion, vxi11::kVersion);
                else if (!Answer(args, call))
                    return;
                break;
        }
        // EndRecord completes the record marking before the reply goes out.
        oncrpc::EndRecord(reply_);
        if (const oncrpc::RpcStatus sent = stream_.Send(reply_, wait); !sent.ok()) {
            Log("closing: " + sent.message());
            break;
        }
        // device_read sets this when the session asks for a disconnect. The reply is sent first,
        // then the connection ends.
        if (closeAfterReply_) {
            Log("dropping the connection (fault)");
            break;
        }
    }
}

// Writes the accepted-reply header before calling handler, so handler must append only the
// procedure's result body. Arguments that fail to decode get GARBAGE_ARGS with no body, and
// handler is not called.
template <class Parms, class Handler>
void Vxi11CoreChannel::Handle(XdrReader& args, std::uint32_t xid, Handler handler) {
    Parms parms;
    XdrWriter out(reply_);
    if (!Decode(args, parms)) {
        oncrpc::EncodeAcceptedReply(out, xid, AcceptStat::GarbageArgs);
        Log("arguments that do not decode");
        return;
    }
    oncrpc::EncodeAcceptedReply(out, xid, AcceptStat::Success);
    handler(parms);
}

// Searches only this connection's links, so a lid from another connection is reported as an
// invalid link identifier.
std::shared_ptr<Vxi11Link> Vxi11CoreChannel::FindLink(std::int32_t lid) const {
    for (const auto& link : links_) {
        if (link->lid() == lid)
            return link;
    }
    return nullptr;
}

bool Vxi11CoreChannel::Answer(XdrReader& args, const oncrpc::CallHeader& call) {
    const std::uint32_t xid = call.xid;
    // Results that are just a Device_Error.
    auto error = [&](std::int32_t code) { Encode(reply_, vxi11::DeviceError{code}); };
    switch (call.procedure) {
        // The null procedure replies success with an empty body.
        case vxi11::kNull: {
            XdrWriter out(reply_);
            oncrpc::EncodeAcceptedReply(out, xid, AcceptStat::Success);
            return true;
        }
        case vxi11::kCreateLink:
            Handle<vxi11::CreateLinkParms>(args, xid, [&](const auto& p) { CreateLink(p); });
            return true;
        case vxi11::kDeviceWrite:
            Handle<vxi11::DeviceWriteParms>(args, xid, [&](const vxi11::DeviceWriteParms& p) {
                vxi11::DeviceWriteResp resp;
                // The checks run in order: known link, size within maxRecvSize (a parameter error
                // otherwise, not a closed connection), then the lock. Only when all three pass is
                // the data written, with END taken from the flags.
                const auto link = FindLink(p.lid);
                if (!link)
                    resp.error = vxi11::kInvalidLinkIdentifier;
                else if (p.data.bytes.size() > server_.options().maxRecvSize)
                    resp.error = vxi11::kParameterError;
                else
                    resp.error = link->CheckLock(p.flags, p.lockTimeout);
                if (resp.error == vxi11::kNoError)
                    resp.error =
                        link->Write(p.data.bytes, (p.flags & vxi11::kFlagEnd) != 0, p.ioTimeout);
                // size reports every byte as accepted only on success; otherwise resp.size keeps
                // its initial value.
                if (resp.error == vxi11::kNoError)
                    resp.size = static_cast<std::uint32_t>(p.data.bytes.size());
                // Byte summaries are built only when logging is on.
                if (server_.logging())
                    Log("device_write lid " + std::to_string(p.lid) +
                        ((p.flags & vxi11::kFlagEnd) ? " END: " : ": ") +
                        SummarizeBytes(AsText(p.data.bytes)) + " -> " + Result(resp.error));
                Encode(reply_, resp);
            });
            return true;
        case vxi11::kDeviceRead:
            Handle<vxi11::DeviceReadParms>(args, xid, [&](const vxi11::DeviceReadParms& p) {
                const auto link = FindLink(p.lid);
                std::int32_t e =
                    link ? link->CheckLock(p.flags, p.lockTimeout) : vxi11::kInvalidLinkIdentifier;
                // link->Read writes its result straight into reply_. at marks where that result
                // begins, so the log can decode it back.
                const std::size_t at = reply_.size();
                if (e == vxi11::kNoError)
                    e = link->Read(p, reply_);
                else
                    Encode(reply_, vxi11::DeviceReadResp{e, 0, {}});
                if (server_.logging()) {
                    XdrReader r(std::span<const std::uint8_t>(reply_).subspan(at));
                    vxi11::DeviceReadResp resp;
                    Decode(r, resp);
                    Log("device_read lid " + std::to_string(p.lid) + " of " +
                        std::to_string(p.requestSize) + " -> " + Result(e) +
                        (e == vxi11::kNoError ? ", reason " + std::to_string(resp.reason) + ": " +
                                                    SummarizeBytes(AsText(resp.data.bytes))
                                              : ""));
                }
                // A session that asked to disconnect makes Run drop the connection after this
                // reply.
                if (link && link->session().disconnect_requested())
                    closeAfterReply_ = true;
            });
            return true;
        case vxi11::kDeviceReadStb:
            Handle<vxi11::DeviceGenericParms>(args, xid, [&](const vxi11::DeviceGenericParms& p) {
                vxi11::DeviceReadStbResp resp;
                const auto link = FindLink(p.lid);
                // The status byte is read only when the lock check passes.
                resp.error =
                    link ? link->CheckLock(p.flags, p.lockTimeout) : vxi11::kInvalidLinkIdentifier;
                if (resp.error == vxi11::kNoError)
                    resp.stb = link->ReadStatusByte();
                if (server_.logging())
                    Log("device_readstb lid " + std::to_string(p.lid) + " -> " +
                        (resp.error ? Result(resp.error) : std::to_string(resp.stb)));
                Encode(reply_, resp);
            });
            return true;
        case vxi11::kDeviceTrigger:
        case vxi11::kDeviceClear:
        case vxi11::kDeviceRemote:
        case vxi11::kDeviceLocal:
            Handle<vxi11::DeviceGenericParms>(args, xid, [&](const vxi11::DeviceGenericParms& p) {
                const auto link = FindLink(p.lid);
                std::int32_t e =
                    link ? link->CheckLock(p.flags, p.lockTimeout) : vxi11::kInvalidLinkIdentifier;
                // device_local is the default name, so the last branch needs no name of its own.
                const char* name = "device_local";
                if (call.procedure == vxi11::kDeviceTrigger) {
                    name = "device_trigger";
                    if (e == vxi11::kNoError)
                        e = link->Trigger(p.ioTimeout);
                } else if (call.procedure == vxi11::kDeviceClear) {
                    name = "device_clear";
                    if (e == vxi11::kNoError)
                        e = link->Clear();
                } else if (call.procedure == vxi11::kDeviceRemote) {
                    name = "device_remote";
                    // Remote and Local return no error code, so e stays the lock check's result.
                    if (e == vxi11::kNoError)
                        link->Remote();
                } else if (e == vxi11::kNoError) {
                    link->Local();
                }
                Log(std::string(name) + " lid " + std::to_string(p.lid) + " -> " + Result(e));
                error(e);
            });
            return true;
        case vxi11::kDeviceLock:
            Handle<vxi11::DeviceLockParms>(args, xid, [&](const vxi11::DeviceLockParms& p) {
                const auto link = FindLink(p.lid);
                // The lock request uses the client's flags and timeout, and its result is only an
                // error code.
                const std::int32_t e =
                    link ? link->Lock(p.flags, p.lockTimeout) : vxi11::kInvalidLinkIdentifier;
                Log("device_lock lid " + std::to_string(p.lid) + " -> " + Result(e));
                error(e);
            });
            return true;
        case vxi11::kDeviceUnlock:
            Handle<vxi11::DeviceLink>(args, xid, [&](const vxi11::DeviceLink& p) {
                const auto link = FindLink(p.lid);
                // Unlock runs no lock check; an unknown lid gives an invalid link identifier.
                const std::int32_t e = link ? link->Unlock() : vxi11::kInvalidLinkIdentifier;
                Log("device_unlock lid " + std::to_string(p.lid) + " -> " + Result(e));
                error(e);
            });
            return true;
        case vxi11::kDeviceEnableSrq:
            Handle<vxi11::DeviceEnableSrqParms>(
                args, xid, [&](const vxi11::DeviceEnableSrqParms& p) {
                    const auto link = FindLink(p.lid);
                    // The link receives the handle bytes and this connection's interrupt slot. The
                    // reply is no error whenever the link exists.
                    if (link)
                        link->EnableServiceRequests(p.enable, p.handle.bytes, interrupt_);
                    Log("device_enable_srq lid " + std::to_string(p.lid) +
                        (p.enable ? " on" : " off") +
                        (link ? "" : " -> " + Result(vxi11::kInvalidLinkIdentifier)));
                    error(link ? vxi11::kNoError : vxi11::kInvalidLinkIdentifier);
                });
            return true;
        case vxi11::kDeviceDocmd:
            // Bus commands belong to links to a GPIB gateway, which this server does not offer.
            Handle<vxi11::DeviceDocmdParms>(args, xid, [&](const vxi11::DeviceDocmdParms& p) {
                // A known link gets kOperationNotSupported and an unknown one an invalid link
                // identifier; the returned data is empty.
                const std::int32_t e =
                    FindLink(p.lid) ? vxi11::kOperationNotSupported : vxi11::kInvalidLinkIdentifier;
                Encode(reply_, vxi11::DeviceDocmdResp{e, {}});
            });
            return true;
        case vxi11::kDestroyLink:
            Handle<vxi11::DeviceLink>(args, xid, [&](const vxi11::DeviceLink& p) {
                // The lookup comes first so the reply can report an unknown lid, which DestroyLink
                // would silently ignore.
                const bool found = FindLink(p.lid) != nullptr;
                if (found)
                    DestroyLink(p.lid);
                Log("destroy_link lid " + std::to_string(p.lid) +
                    (found ? "" : " -> " + Result(vxi11::kInvalidLinkIdentifier)));
                error(found ? vxi11::kNoError : vxi11::kInvalidLinkIdentifier);
            });
            return true;
        case vxi11::kCreateIntrChan:
            Handle<vxi11::DeviceRemoteFunc>(
                args, xid, [&](const vxi11::DeviceRemoteFunc& p) { CreateInterruptChannel(p); });
            return true;
        // This procedure has no arguments to decode. Reset reports whether a channel was
        // established, and no channel gives kChannelNotEstablished.
        case vxi11::kDestroyIntrChan: {
            XdrWriter out(reply_);
            oncrpc::EncodeAcceptedReply(out, xid, AcceptStat::Success);
            const bool had = interrupt_->Reset();
            Log(std::string("destroy_intr_chan -> ") +
                (had ? "ok" : Result(vxi11::kChannelNotEstablished)));
            error(had ? vxi11::kNoError : vxi11::kChannelNotEstablished);
            return true;
        }
        // Unknown procedures get PROC_UNAVAIL, and the connection goes on.
        default: {
            XdrWriter out(reply_);
            oncrpc::EncodeAcceptedReply(out, xid, AcceptStat::ProcUnavail);
            Log("procedure " + std::to_string(call.procedure) + " is not offered");
            return true;
        }
    }
}

// The device name is looked up first, then this connection's link limit is checked, then the
// optional lock is taken.
void Vxi11CoreChannel::CreateLink(const vxi11::CreateLinkParms& parms) {
    vxi11::CreateLinkResp resp;
    const std::string name(parms.device.text);
    const int device = server_.FindDevice(name);
    if (device < 0) {
        resp.error = vxi11::kDeviceNotAccessible;
    } else if (links_.size() >= server_.options().maxLinksPerClient) {
        resp.error = vxi11::kOutOfResources;
    } else {
        auto link = server_.CreateLink(device, name);
        if (parms.lockDevice)
            resp.error = link->Lock(vxi11::kFlagWaitLock, parms.lockTimeout);
        if (resp.error != vxi11::kNoError) {
            // A link whose lock fails is destroyed on the server at once, so only successful links
            // reach links_.
            server_.DestroyLink(link);
        } else {
            resp.lid = link->lid();
            // The reply tells the client the abort channel's port and the largest device_write it
            // may send.
            resp.abortPort = server_.abort_port();
            resp.maxRecvSize = server_.options().maxRecvSize;
            links_.push_back(std::move(link));
        }
    }
    // The name is shortened to 64 for the log.
    Log("create_link '" + SummarizeBytes(name, 64) + "'" + (parms.lockDevice ? " locked" : "") +
        " -> " + (resp.error ? Result(resp.error) : "lid " + std::to_string(resp.lid)));
    Encode(reply_, resp);
}

void Vxi11CoreChannel::DestroyLink(std::int32_t lid) {
    const auto it = std::find_if(links_.begin(), links_.end(),
                                 [&](const auto& link) { return link->lid() == lid; });
    // An unknown lid is ignored.
    if (it == links_.end())
        return;
    server_.DestroyLink(*it);
    links_.erase(it);
}

void Vxi11CoreChannel::CreateInterruptChannel(const vxi11::DeviceRemoteFunc& parms) {
    std::int32_t e = vxi11::kNoError;
    std::string detail;
    // Only TCP interrupt channels are opened, and at most one per connection.
    if (parms.progFamily != vxi11::kFamilyTcp) {
        e = vxi11::kOperationNotSupported;  // interrupt channels over UDP are not offered
    } else if (interrupt_->established()) {
        e = vxi11::kChannelAlreadyEstablished;
    } else {
        // detail is passed to Connect and, on success, replaced by the peer for the log.
        auto channel = Vxi11InterruptChannel::Connect(
            parms.hostAddr, parms.hostPort, parms.progNum, parms.progVers,
            server_.options().interruptConnectTimeoutMs, detail);
        if (channel) {
            detail = channel->peer();
            interrupt_->Set(std::move(channel));
        } else {
            e = vxi11::kChannelNotEstablished;
        }
    }
    Log("create_intr_chan " + detail + " -> " + Result(e));
    // The result is a Device_Error only.
    Encode(reply_, vxi11::DeviceError{e});
}

}  // namespace norvanesa::sim
