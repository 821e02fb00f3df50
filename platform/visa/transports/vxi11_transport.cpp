/*
 * Carries out VISA operations over VXI-11 by turning each into one or more ONC RPC calls on a core
 * channel whose port comes from the portmapper. Open finds the port, connects, runs create_link
 * and keeps the link id, abort port and write piece size. Every later operation goes through Call,
 * which sends one procedure, turns RPC failures into VISA codes and on a timeout hands over to
 * Abandon, which sends device_abort on a separate connection. Read keeps surplus reply bytes in
 * unread_, which later reads use and Write and Clear drop. Service requests come in through a
 * Vxi11InterruptServer whose callback forwards to sink_ under sinkMutex_.
 */
#include "platform/visa/transports/vxi11_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/oncrpc/portmap_client.h"
#include "platform/oncrpc/vxi11_messages.h"

namespace norvanesa::visa {

namespace {

namespace vxi11 = oncrpc::vxi11;
namespace pm = oncrpc::portmap;
using std::chrono::milliseconds;

// The most one device_read asks for; longer reads take several calls. It also bounds the
// reply records we accept, so an instrument cannot make us allocate more.
constexpr std::uint32_t kMaxReadRequest = 16u << 20;
// How much more than wanted a device_read asks for (kept for the next read of the reply).
constexpr std::size_t kReadAhead = 64u * 1024;
// A device_write piece when the instrument names no maximum receive size.
constexpr std::uint32_t kFallbackRecvSize = 1024;
// Waits of the calls that have no deadline of their own (service-request setup, closing).
constexpr auto kSetupTime = milliseconds(5000);
constexpr auto kCloseTime = milliseconds(1000);
// How long a call gets to end after device_abort.
constexpr auto kAbortGrace = milliseconds(2000);

// Shared by every transport in the process, so each link gets a different client id; Open adds it
// to the shifted process id.
std::atomic<std::int32_t> gClientId{0};

// VXI-11 timeouts are 32-bit milliseconds; an infinite deadline becomes the largest such value,
// any other the milliseconds left.
std::uint32_t Milliseconds(const Deadline& deadline) {
    return deadline.IsInfinite() ? 0xFFFFFFFFu : static_cast<std::uint32_t>(deadline.RemainingMs());
}

// How long we wait for the reply to a call bounded by `deadline`: the instrument may wait
// that long for the lock and as long again for the I/O, and gets a second on top.
oncrpc::Wait ReplyWait(const Deadline& deadline) {
    if (deadline.IsInfinite())
        return {};
    const auto now = oncrpc::Clock::now();
    const auto left = std::max(deadline.At() - now, oncrpc::Clock::duration::zero());
    // With 3 s left the reply may take 2 × 3 + 1 = 7 s; a deadline already past still leaves 1 s,
    // because left is clamped at zero.
    return {now + 2 * left + milliseconds(1000), -1};
}

oncrpc::Wait Within(milliseconds time) {
    return {oncrpc::Clock::now() + time, -1};
}

// The portmapper's port: the option text, the environment, or the standard 111.
Status PortmapperPort(const OpenParameters& parameters, std::uint16_t& port) {
    port = pm::kDefaultPort;
    // An explicit option wins, and the environment is then not read.
    if (parameters.portmapperPort > 0) {
        port = static_cast<std::uint16_t>(parameters.portmapperPort);
        return {};
    }
    const char* text = std::getenv(kPortmapperPortEnvironmentVariable);
    // An unset or empty variable keeps the default port.
    if (text == nullptr || *text == '\0')
        return {};
    unsigned value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    // The whole text must be a decimal number from 1 to 65535: "8080x" fails on ptr != end, "0"
    // and "70000" on the range checks.
    if (ec != std::errc() || ptr != end || value == 0 || value > 65535)
        return Status(kErrorInvalidParameter, std::string(kPortmapperPortEnvironmentVariable) +
                                                  " is \"" + text + "\", not a port number.");
    port = static_cast<std::uint16_t>(value);
    return {};
}

}  // namespace

// The core client's record limit is the largest device_read data plus 4096 bytes of room.
Vxi11Transport::Vxi11Transport(std::string where)
    : where_(std::move(where)), core_(kMaxReadRequest + 4096) {}

Status Vxi11Transport::Open(const ResourceName& name, const OpenParameters& parameters,
                            std::unique_ptr<Transport>& out) {
    const std::string context = "Cannot open " + name.Canonical() + ": ";
    std::uint16_t portmapper = 0;
    if (Status status = PortmapperPort(parameters, portmapper); !status.ok())
        return status.WithContext(context);
    // One absolute wait is used for both the portmapper lookup and the connect, so together they
    // share the open deadline.
    const oncrpc::Wait wait{
        parameters.deadline.IsInfinite() ? oncrpc::kNoDeadline : parameters.deadline.At(), -1};
    std::uint16_t port = 0;
    if (auto s = pm::GetPort(name.host, portmapper, vxi11::kCoreProgram, vxi11::kVersion,
                             pm::kProtocolTcp, wait, port);
        !s.ok()) {
        // A timeout maps to kErrorTimeout and any other failure to resource not found; a rejected
        // lookup gets the no-server hint, every other failure the portmapper-port hint.
        const HRESULT code =
            s.code() == oncrpc::RpcErrc::Timeout ? kErrorTimeout : kErrorResourceNotFound;
        const std::string hint = s.code() == oncrpc::RpcErrc::Rejected
                                     ? " (no VXI-11 server is registered there)"
                                     : " (is a portmapper running there? Another port can be "
                                       "given with PortmapperPort=<n> in the option text or " +
                                           std::string(kPortmapperPortEnvironmentVariable) + ")";
        return Status(code, context + s.message() + hint + ".");
    }
    std::unique_ptr<Vxi11Transport> transport(
        new Vxi11Transport(name.lanDevice + " at " + name.host));
    if (auto s = transport->core_.Connect(name.host, port, wait); !s.ok())
        return Status(s.code() == oncrpc::RpcErrc::Timeout ? kErrorTimeout : kErrorResourceNotFound,
                      context + "the VXI-11 core channel: " + s.message() + ".");
    // Kept for Abandon, which opens its abort connection to the same host.
    transport->host_ = name.host;
    // Client id is the process id shifted left by 8 plus the counter, e.g. process 1234 and third
    // link: 1234 × 256 + 3 = 315907; no lock is asked for, with lock timeout 0.
    const vxi11::CreateLinkParms parms{
        (static_cast<std::int32_t>(::getpid()) << 8) + ++gClientId, false, 0, {name.lanDevice}};
    vxi11::CreateLinkResp resp;
    if (Status status =
            transport->Call(vxi11::kCreateLink, "create_link", parms, parameters.deadline, resp);
        !status.ok())
        return status.WithContext(context.substr(0, context.size() - 2));
    if (resp.error == vxi11::kDeviceNotAccessible)
        return Status(kErrorResourceNotFound, context + "the VXI-11 server at " + name.host +
                                                  " has no device \"" + name.lanDevice +
                                                  "\" (error 3, device not accessible).");
    // Error 3 has its own message above; every other device error goes through DeviceError.
    if (resp.error != vxi11::kNoError)
        return transport->DeviceError(resp.error, "create_link")
            .WithContext(context.substr(0, context.size() - 2));
    // The transport is handed out only after create_link succeeded; an earlier return destroys it
    // with lid_ still 0, so no destroy_link is sent.
    transport->lid_ = resp.lid;
    transport->abortPort_ = resp.abortPort;
    // A maximum receive size of 0 would make every Write piece empty, so the fallback size is
    // used.
    transport->maxRecvSize_ = resp.maxRecvSize > 0 ? resp.maxRecvSize : kFallbackRecvSize;
    out = std::move(transport);
    return {};
}

Vxi11Transport::~Vxi11Transport() {
    {
        // Clearing the sink under the mutex first lets a running service request finish and keeps
        // any later one from reaching the sink; resetting interrupt_ then stops the server thread.
        std::lock_guard lock(sinkMutex_);
        sink_ = nullptr;
    }
    interrupt_.reset();
    // destroy_link is sent only for a link that was made and a channel that is still open, with a
    // fixed one-second deadline; its result is ignored.
    if (lid_ != 0 && core_.is_open()) {
        vxi11::DeviceError resp;
        (void)Call(vxi11::kDestroyLink, "destroy_link", vxi11::DeviceLink{lid_},
                   Deadline::After(static_cast<std::int32_t>(kCloseTime.count())), resp);
    }
}

template <class Parms, class Resp>
Status Vxi11Transport::Call(std::uint32_t procedure, const char* name, const Parms& parms,
                            const Deadline& deadline, Resp& resp) {
    if (!unread_.empty() && unread_.data() != keptUnread_.data()) {
        // The read-ahead bytes live in the record buffer this call is about to reuse.
        keptUnread_.clear();
        oncrpc::Append(keptUnread_, unread_);
        unread_ = keptUnread_;
    }
    // A channel closed by Abandon stays closed, so every later call fails here.
    if (!core_.is_open())
        return Status(kErrorConnectionLost, "The connection to " + where_ +
                                                " was closed after an earlier failure; open the "
                                                "session again.");
    oncrpc::XdrWriter args = core_.BeginCall(vxi11::kCoreProgram, vxi11::kVersion, procedure);
    if (!oncrpc::Encode(args.buffer(), parms))
        return Status(kErrorInvalidParameter,
                      std::string("The arguments of ") + name + " exceed the protocol's limits.");
    oncrpc::XdrReader results;
    // The reply wait comes from ReplyWait, longer than the deadline itself, because the instrument
    // gets that deadline for both its lock wait and its I/O.
    const oncrpc::RpcStatus s = core_.Call(ReplyWait(deadline), results);
    switch (s.code()) {
        case oncrpc::RpcErrc::Ok:
            break;
        case oncrpc::RpcErrc::Timeout:
            // Abandon always returns a timeout, whether or not the core channel survives.
            return Abandon(name);
        case oncrpc::RpcErrc::Closed:
            return Status(kErrorConnectionLost, "The instrument " + where_ +
                                                    " closed the connection during " + name + " (" +
                                                    s.message() + ").");
        default:
            return Status(kErrorIo, "VXI-11 " + std::string(name) + " to " + where_ +
                                        " failed: " + s.message() + ".");
    }
    // Results that do not decode give kErrorIo, and the channel stays open.
    if (!oncrpc::Decode(results, resp))
        return Status(kErrorIo, "The instrument " + where_ + " answered " + name +
                                    " with results that do not decode.");
    return {};
}

Status Vxi11Transport::Abandon(const char* name) {
    // The call is still running in the instrument: abort it on the abort channel, then give
    // its reply a last chance, so the core channel stays in step.
    bool aborted = false;
    // With abortPort_ 0 no abort is tried, but the late reply is still awaited below.
    if (abortPort_ != 0) {
        // Each abort uses its own short-lived client and connection, apart from the core channel.
        oncrpc::RpcClient abort(4096);
        if (abort.Connect(host_, abortPort_, Within(kAbortGrace)).ok()) {
            oncrpc::XdrWriter args =
                abort.BeginCall(vxi11::kAbortProgram, vxi11::kVersion, vxi11::kDeviceAbort);
            oncrpc::Encode(args.buffer(), vxi11::DeviceLink{lid_});
            oncrpc::XdrReader results;
            aborted = abort.Call(Within(kAbortGrace), results).ok();
        }
    }
    oncrpc::XdrReader late;
    const auto s = core_.AwaitReply(Within(kAbortGrace), late);
    // A reply that came, or was rejected, used up the pending call; anything else may leave a
    // reply in flight, so the channel is closed and later calls fail with kErrorConnectionLost.
    const bool inStep = s.ok() || s.code() == oncrpc::RpcErrc::Rejected;
    if (!inStep)
        core_.Close();
    return Status(
        kErrorTimeout,
        "The instrument " + where_ + " did not answer " + name + " before the timeout" +
            (inStep ? (aborted ? "; the call was aborted" : "") : "; the connection was closed") +
            ".");
}

// Each VXI-11 error code maps to one VISA code, and codes not listed stay kErrorIo; the text
// always carries the number and its description.
Status Vxi11Transport::DeviceError(std::int32_t error, const char* name) const {
    HRESULT code = kErrorIo;
    switch (error) {
        case vxi11::kNoError:
            return {};
        case vxi11::kDeviceNotAccessible:
            code = kErrorResourceNotFound;
            break;
        case vxi11::kInvalidLinkIdentifier:
        case vxi11::kChannelNotEstablished:
            code = kErrorConnectionLost;
            break;
        case vxi11::kParameterError:
            code = kErrorInvalidParameter;
            break;
        case vxi11::kOperationNotSupported:
            code = kErrorUnsupportedOperation;
            break;
        case vxi11::kOutOfResources:
            code = kErrorAllocation;
            break;
        case vxi11::kDeviceLockedByAnotherLink:
            code = kErrorResourceLocked;
            break;
        case vxi11::kNoLockHeldByThisLink:
            code = kErrorSessionNotLocked;
            break;
        case vxi11::kIoTimeout:
            code = kErrorTimeout;
            break;
        case vxi11::kAbort:
            code = kErrorAbort;
            break;
        default:
            break;
    }
    return Status(code, "VXI-11 " + std::string(name) + " to " + where_ + " failed: error " +
                            std::to_string(error) + " (" + vxi11::ErrorText(error) + ").");
}

Status Vxi11Transport::Write(std::span<const std::byte> data, bool end, const Deadline& deadline) {
    DropUnread();  // the rest of an earlier reply never answers this message
    // An empty write without END sends nothing; an empty write with END still makes one zero-byte
    // device_write carrying END.
    if (data.empty() && !end)
        return {};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t sent = 0;
    do {
        // With 2500 bytes and a maximum receive size of 1024 the pieces are 1024, 1024 and 452,
        // and only the last one may carry END.
        const std::size_t n = std::min<std::size_t>(data.size() - sent, maxRecvSize_);
        const bool last = sent + n == data.size();
        const std::int32_t flags = vxi11::kFlagWaitLock | (last && end ? vxi11::kFlagEnd : 0);
        const vxi11::DeviceWriteParms parms{
            lid_, Milliseconds(deadline), Milliseconds(deadline), flags, {{bytes + sent, n}}};
        vxi11::DeviceWriteResp resp;
        if (Status status = Call(vxi11::kDeviceWrite, "device_write", parms, deadline, resp);
            !status.ok())
            return status;
        if (resp.error != vxi11::kNoError)
            return DeviceError(resp.error, "device_write");
        // A size beyond the piece would push sent past the data; zero for a non-empty piece would
        // repeat the same piece without end.
        if (resp.size > n || (resp.size == 0 && n > 0))
            return Status(kErrorIo, "The instrument " + where_ + " took " +
                                        std::to_string(resp.size) + " of " + std::to_string(n) +
                                        " bytes of a device_write.");
        sent += resp.size;  // a piece taken in part: the rest goes again
    } while (sent < data.size());
    return {};
}

bool Vxi11Transport::TakeBuffered(std::span<std::byte> buffer, const ReadOptions& options,
                                  ReadResult& result) {
    // n is bounded by the room left in buffer; a term char within those bytes cuts n to end just
    // after it.
    std::size_t n = std::min(unread_.size(), buffer.size() - result.count);
    bool termChar = false;
    if (options.termCharEnabled) {
        if (const void* hit = std::memchr(unread_.data(), options.termChar, n)) {
            n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - unread_.data()) +
                1;
            termChar = true;
        }
    }
    std::memcpy(buffer.data() + result.count, unread_.data(), n);
    result.count += n;
    unread_ = unread_.subspan(n);
    // End is taken before DropUnread clears unreadEnd_, and only when every buffered byte has been
    // used.
    const bool end = unread_.empty() && unreadEnd_;
    if (unread_.empty())
        DropUnread();
    if (end) {
        result.reason = ReadEnd::End;
        return true;
    }
    // When END and the term char fall on the same byte, End is reported.
    if (termChar) {
        result.reason = ReadEnd::TermChar;
        return true;
    }
    return false;
}

void Vxi11Transport::DropUnread() {
    unread_ = {};
    unreadEnd_ = false;
}

Status Vxi11Transport::Read(std::span<std::byte> buffer, const ReadOptions& options,
                            ReadResult& result) {
    // With an empty buffer the loop never runs and the result is Count with 0 bytes.
    result = {};
    for (bool first = true; result.count < buffer.size();) {
        if (!unread_.empty()) {
            if (TakeBuffered(buffer, options, result))
                return {};
            continue;
        }
        // The deadline is checked only between device_read calls, so a read whose deadline has
        // already passed still makes one call.
        if (!first && options.deadline.Expired())
            return Status(kErrorTimeout, "The instrument " + where_ +
                                             " sent no end of message before the timeout.");
        first = false;
        // Ask for a little more than wanted: the rest of a short reply (or the line feed
        // after a block) then comes with the same call and waits here for the next read.
        const auto request = static_cast<std::uint32_t>(
            std::min<std::size_t>(buffer.size() - result.count + kReadAhead, kMaxReadRequest));
        const std::int32_t flags =
            vxi11::kFlagWaitLock | (options.termCharEnabled ? vxi11::kFlagTermCharSet : 0);
        const vxi11::DeviceReadParms parms{
            lid_,  request,         Milliseconds(options.deadline), Milliseconds(options.deadline),
            flags, options.termChar};
        vxi11::DeviceReadResp resp;
        if (Status status = Call(vxi11::kDeviceRead, "device_read", parms, options.deadline, resp);
            !status.ok())
            return status;
        if (resp.error != vxi11::kNoError)
            return DeviceError(resp.error, "device_read");
        const std::size_t n = resp.data.bytes.size();
        // More data than asked for is refused, so unread_ never holds more than the request.
        if (n > request)
            return Status(kErrorIo, "The instrument " + where_ + " sent " + std::to_string(n) +
                                        " bytes for a device_read of " + std::to_string(request) +
                                        ".");
        // A reply of no bytes without END just goes round the loop to another device_read.
        if (n == 0 && (resp.reason & vxi11::kReasonEnd) != 0) {
            result.reason = ReadEnd::End;  // an empty message
            return {};
        }
        unread_ = resp.data.bytes;  // a view into the reply record, taken by the loop above
        unreadEnd_ = (resp.reason & vxi11::kReasonEnd) != 0;
    }
    // The buffer filled without END or a term char at its last byte.
    result.reason = ReadEnd::Count;
    return {};
}

Status Vxi11Transport::Generic(std::uint32_t procedure, const char* name,
                               const Deadline& deadline) {
    // Trigger, clear, remote and local share these parameters: wait for the lock, and both
    // timeouts from the deadline.
    const vxi11::DeviceGenericParms parms{lid_, vxi11::kFlagWaitLock, Milliseconds(deadline),
                                          Milliseconds(deadline)};
    vxi11::DeviceError resp;
    if (Status status = Call(procedure, name, parms, deadline, resp); !status.ok())
        return status;
    return DeviceError(resp.error, name);
}

Status Vxi11Transport::Clear(const Deadline& deadline) {
    // Buffered reply bytes go too, so a read after the clear does not return output from before
    // it.
    DropUnread();
    return Generic(vxi11::kDeviceClear, "device_clear", deadline);
}

Status Vxi11Transport::ReadStatusByte(std::uint8_t& statusByte, const Deadline& deadline) {
    const vxi11::DeviceGenericParms parms{lid_, vxi11::kFlagWaitLock, Milliseconds(deadline),
                                          Milliseconds(deadline)};
    vxi11::DeviceReadStbResp resp;
    if (Status status = Call(vxi11::kDeviceReadStb, "device_readstb", parms, deadline, resp);
        !status.ok())
        return status;
    if (resp.error != vxi11::kNoError)
        return DeviceError(resp.error, "device_readstb");
    // Bytes read ahead are still the caller's message: the instrument's output queue has
    // given them up, so its message-available bit is set here on their behalf.
    constexpr std::uint8_t kMessageAvailable = 0x10;
    statusByte = static_cast<std::uint8_t>(resp.stb | (unread_.empty() ? 0 : kMessageAvailable));
    return {};
}

Status Vxi11Transport::AssertTrigger(const Deadline& deadline) {
    return Generic(vxi11::kDeviceTrigger, "device_trigger", deadline);
}

Status Vxi11Transport::ControlRemote(RemoteMode mode, const Deadline& deadline) {
    // Each mode maps to one call, and the modes not listed are refused without any call.
    switch (mode) {
        case RemoteMode::AssertAddress:
        case RemoteMode::AssertAddressLocalLockout:
            return Generic(vxi11::kDeviceRemote, "device_remote", deadline);
        case RemoteMode::DeassertGoToLocal:
        case RemoteMode::AddressGoToLocal:
            return Generic(vxi11::kDeviceLocal, "device_local", deadline);
        default:
            return Status(kErrorUnsupportedOperation,
                          "VXI-11 offers remote (modes 3 and 5) and go-to-local (modes 2 and 6) "
                          "only; remote-enable mode " +
                              std::to_string(static_cast<int>(mode)) + " has no VXI-11 call.");
    }
}

Status Vxi11Transport::StartInterruptChannel() {
    // The core channel's local address is one the instrument already reaches, so the interrupt
    // server listens on it and create_intr_chan names it.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(core_.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.ss_family != AF_INET)
        return Status(kErrorUnsupportedOperation,
                      "Service requests over VXI-11 need an IPv4 connection to the instrument.");
    const std::uint32_t address =
        ntohl(reinterpret_cast<const sockaddr_in*>(&local)->sin_addr.s_addr);
    Status status = Vxi11InterruptServer::Start(
        address,
        [this] {
            std::lock_guard lock(sinkMutex_);
            if (sink_ != nullptr)
                sink_->OnServiceRequest();
        },
        interrupt_);
    if (!status.ok())
        return status;
    // The instrument is told the listener's address and port, the interrupt program and version,
    // and TCP.
    const vxi11::DeviceRemoteFunc parms{address, interrupt_->port(), vxi11::kInterruptProgram,
                                        vxi11::kVersion, vxi11::kFamilyTcp};
    const Deadline deadline = Deadline::After(static_cast<std::int32_t>(kSetupTime.count()));
    vxi11::DeviceError resp;
    status = Call(vxi11::kCreateIntrChan, "create_intr_chan", parms, deadline, resp);
    if (status.ok() && resp.error == vxi11::kChannelAlreadyEstablished) {
        // A channel of an earlier session on this connection: replace it with ours.
        vxi11::DeviceError ignored;
        (void)Call(vxi11::kDestroyIntrChan, "destroy_intr_chan", oncrpc::Void{}, deadline, ignored);
        status = Call(vxi11::kCreateIntrChan, "create_intr_chan", parms, deadline, resp);
    }
    if (status.ok())
        status = DeviceError(resp.error, "create_intr_chan");
    // A failed setup drops the server, so the next enable starts again from scratch.
    if (!status.ok())
        interrupt_.reset();
    return status;
}

Status Vxi11Transport::EnableServiceRequests(ServiceRequestSink* sink) {
    const Deadline deadline = Deadline::After(static_cast<std::int32_t>(kSetupTime.count()));
    // The handle is the link id after a fixed prefix, so a link with id 7 gives a handle ending in
    // "-link-7".
    const std::string handle = "norvanesa-link-" + std::to_string(lid_);
    // Disabling clears the sink first, so no request reaches it during teardown; the
    // device_enable_srq result is returned, the destroy_intr_chan result ignored.
    if (sink == nullptr) {
        {
            std::lock_guard lock(sinkMutex_);
            sink_ = nullptr;
        }
        if (!interrupt_)
            return {};
        vxi11::DeviceError resp;
        Status status = Call(vxi11::kDeviceEnableSrq, "device_enable_srq",
                             vxi11::DeviceEnableSrqParms{lid_, false, {}}, deadline, resp);
        vxi11::DeviceError ignored;
        (void)Call(vxi11::kDestroyIntrChan, "destroy_intr_chan", oncrpc::Void{}, deadline, ignored);
        interrupt_.reset();
        return status.ok() ? DeviceError(resp.error, "device_enable_srq") : status;
    }
    // The channel is set up once and then reused by later enables.
    if (!interrupt_) {
        if (Status status = StartInterruptChannel(); !status.ok())
            return status;
    }
    {
        // The sink is set before enabling, so a request that comes right after device_enable_srq
        // is not lost; on failure it is cleared again but the server stays.
        std::lock_guard lock(sinkMutex_);
        sink_ = sink;
    }
    const vxi11::DeviceEnableSrqParms parms{
        lid_, true, {{reinterpret_cast<const std::uint8_t*>(handle.data()), handle.size()}}};
    vxi11::DeviceError resp;
    Status status = Call(vxi11::kDeviceEnableSrq, "device_enable_srq", parms, deadline, resp);
    if (status.ok())
        status = DeviceError(resp.error, "device_enable_srq");
    if (!status.ok()) {
        std::lock_guard lock(sinkMutex_);
        sink_ = nullptr;
    }
    return status;
}

}  // namespace norvanesa::visa
