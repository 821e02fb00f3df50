// RpcClient: calls to one ONC RPC program over one TCP connection.
//
//   RpcClient client;
//   client.Connect("127.0.0.1", port, wait);
//   XdrWriter args = client.BeginCall(program, version, procedure);
//   Encode(args.buffer(), parms);          // or args(value)...
//   XdrReader results;
//   RpcStatus s = client.Call(wait, results);
//   Decode(results, resp);
//
// Replies are matched by transaction id: a late reply to a call that timed out is skipped
// by the next call, so it never answers the wrong call. Not thread-safe: one caller at a
// time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/oncrpc/record_stream.h"
#include "platform/oncrpc/rpc_message.h"
#include "platform/oncrpc/xdr.h"

namespace norvanesa::oncrpc {

class RpcClient {
public:
    /// `maxReplySize`: the longest reply record accepted; longer ones end the connection
    /// with a Protocol error rather than a huge allocation.
    explicit RpcClient(std::size_t maxReplySize = 1 << 20);

    RpcStatus Connect(const std::string& host, std::uint16_t port, const Wait& wait);
    /// Uses an already connected socket (taking ownership).
    void Attach(int fd) { stream_.Attach(fd); }
    void Close() { stream_.Close(); }
    bool is_open() const { return stream_.is_open(); }
    int fd() const { return stream_.fd(); }
    void set_max_reply_size(std::size_t size) { stream_.set_max_record_size(size); }

    /// Starts a call message in the send buffer; encode the arguments with the returned
    /// writer, then call Call or Send.
    XdrWriter BeginCall(std::uint32_t program, std::uint32_t version, std::uint32_t procedure);

    /// Sends the call and waits for its reply. On success `results` reads the procedure's
    /// results (it points into the client's receive buffer: valid until the next call).
    /// A refused call (program or procedure unavailable, ...) is Rejected. Protocol and
    /// Closed errors close the connection; a Timeout leaves it open (the late reply is
    /// skipped later).
    RpcStatus Call(const Wait& wait, XdrReader& results);

    /// Sends the call and does not wait for a reply (a one-way call).
    RpcStatus Send(const Wait& wait);

    /// Waits for the reply of the last call sent, after Call timed out; same results.
    RpcStatus AwaitReply(const Wait& wait, XdrReader& results);

    std::uint32_t last_xid() const { return xid_; }

private:
    RpcStatus Fail(RpcStatus status);

    RecordStream stream_;
    Bytes send_;
    std::uint32_t xid_;
};

}  // namespace norvanesa::oncrpc
