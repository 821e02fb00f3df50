#include "platform/oncrpc/rpc_client.h"

namespace norvanesa::oncrpc {

RpcClient::RpcClient(std::size_t maxReplySize)
    : stream_(-1, maxReplySize),
      xid_(static_cast<std::uint32_t>(Clock::now().time_since_epoch().count())) {}

RpcStatus RpcClient::Connect(const std::string& host, std::uint16_t port, const Wait& wait) {
    int fd = -1;
    RpcStatus status = ConnectTcp(host, port, wait, fd);
    if (status.ok())
        stream_.Attach(fd);
    return status;
}

XdrWriter RpcClient::BeginCall(std::uint32_t program, std::uint32_t version,
                               std::uint32_t procedure) {
    BeginRecord(send_);
    XdrWriter writer(send_);
    EncodeCall(writer, CallHeader{++xid_, program, version, procedure});
    return writer;
}

RpcStatus RpcClient::Fail(RpcStatus status) {
    if (status.code() == RpcErrc::Protocol || status.code() == RpcErrc::Closed ||
        status.code() == RpcErrc::Io)
        stream_.Close();
    return status;
}

RpcStatus RpcClient::Send(const Wait& wait) {
    EndRecord(send_);
    RpcStatus status = stream_.Send(send_, wait);
    if (!status.ok()) {
        // Part of a record may be on the wire: the connection cannot carry another call.
        stream_.Close();
    }
    return status;
}

RpcStatus RpcClient::Call(const Wait& wait, XdrReader& results) {
    if (RpcStatus sent = Send(wait); !sent.ok())
        return sent;
    return AwaitReply(wait, results);
}

RpcStatus RpcClient::AwaitReply(const Wait& wait, XdrReader& results) {
    for (;;) {
        if (RpcStatus received = stream_.Receive(wait); !received.ok())
            return Fail(received);
        XdrReader reader(stream_.record());
        ReplyHeader header;
        if (!DecodeReply(reader, header)) {
            // Not a reply: either garbage or a call; a call's xid cannot be trusted either.
            return Fail(
                RpcStatus(RpcErrc::Protocol, "the peer sent a message that is no RPC reply"));
        }
        if (header.xid != xid_)
            continue;  // the late reply of an earlier call that timed out
        if (!header.accepted || header.acceptStat != AcceptStat::Success)
            return RpcStatus(RpcErrc::Rejected, DescribeReply(header));
        results = reader;
        return {};
    }
}

}  // namespace norvanesa::oncrpc
