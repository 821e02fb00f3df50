// RpcClient and RecordStream against a peer on the other end of a socket pair that answers
// with exactly the bytes a test chooses: replies matched by xid, large records, refusals,
// and peers that send garbage, huge lengths or vanish in the middle of a call.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/oncrpc/record_marking.h"
#include "platform/oncrpc/rpc_client.h"
#include "platform/oncrpc/vxi11_messages.h"

namespace norvanesa::oncrpc {
namespace {

using namespace std::chrono_literals;

// Builds a Wait whose deadline is `ms` from now, with -1 in the slot where the cancel test passes
// the read end of its pipe.
Wait Within(std::chrono::milliseconds ms) {
    return Wait{Clock::now() + ms, -1};
}

// The far end: reads calls with blocking receives and writes whatever the test says.
class Peer {
public:
    // Peer owns `fd` and closes it on destruction unless Close already did so and left -1 behind.
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The next call's header, or nullopt when the client closed.
    std::optional<CallHeader> ReadCall() {
        // A fresh 1 MiB assembler for each call, fed by blocking recv until one record completes;
        // a receive that returns 0 or an error gives nullopt.
        RecordAssembler assembler(1 << 20);
        std::uint8_t buffer[4096];
        while (assembler.state() == RecordAssembler::State::NeedMore) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return std::nullopt;
            assembler.Feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
        }
        XdrReader reader(assembler.record());
        CallHeader header;
        // A record whose call header does not decode counts the same as a closed client, so the
        // peer thread just stops.
        if (DecodeCall(reader, header) != CallCheck::Ok)
            return std::nullopt;
        return header;
    }
    void SendRaw(const Bytes& bytes) {
        // MSG_NOSIGNAL makes a send to a client that has already gone fail with an error instead
        // of raising SIGPIPE in the test process; the assertion needs the whole buffer taken by
        // one send.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // A success reply carrying `results` (already XDR) for `xid`.
    void Reply(std::uint32_t xid, const Bytes& results, AcceptStat stat = AcceptStat::Success) {
        // BeginRecord reserves the record mark, the header and the raw results are appended behind
        // it, and EndRecord then fills in the mark as a single last fragment.
        Bytes record;
        BeginRecord(record);
        XdrWriter writer(record);
        EncodeAcceptedReply(writer, xid, stat);
        record.insert(record.end(), results.begin(), results.end());
        EndRecord(record);
        SendRaw(record);
    }
    void Close() {
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Members are built before the body runs, so the client already exists with its 1 << 22 (4 MiB)
// argument when one end of the connected stream pair is attached to it and the other end is given
// to the Peer.
struct Pair {
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        client.Attach(fds[0]);
        peer = std::make_unique<Peer>(fds[1]);
    }
    RpcClient client{1 << 22};
    std::unique_ptr<Peer> peer;
};

Bytes DeviceErrorBytes(std::int32_t error) {
    Bytes out;
    EXPECT_TRUE(Encode(out, vxi11::DeviceError{error}));
    return out;
}

// BeginCall hands back the argument writer and Call sends and waits; the results are read as a
// DeviceError only when the call succeeded, and results too short for one become a Protocol error.
RpcStatus CallClear(RpcClient& client, const Wait& wait, std::int32_t& error) {
    XdrWriter args = client.BeginCall(vxi11::kCoreProgram, vxi11::kVersion, vxi11::kDeviceClear);
    Encode(args.buffer(), vxi11::DeviceGenericParms{1, 0, 0, 0});
    XdrReader results;
    RpcStatus status = client.Call(wait, results);
    vxi11::DeviceError resp;
    if (status.ok() && !Decode(results, resp))
        return RpcStatus(RpcErrc::Protocol, "short results");
    error = resp.error;
    return status;
}

// The peer holds the first reply until the second call arrives, so the first call times out; both
// replies then come in order, and the client must drop the stale xid and take the second.
TEST(RpcClient, LateReplyOfATimedOutCallIsSkipped) {
    Pair pair;
    std::thread peer([&] {
        const auto first = pair.peer->ReadCall();
        const auto second = pair.peer->ReadCall();  // the client gave up on the first
        ASSERT_TRUE(first && second);
        pair.peer->Reply(first->xid, DeviceErrorBytes(vxi11::kIoError));
        pair.peer->Reply(second->xid, DeviceErrorBytes(vxi11::kNoError));
    });
    std::int32_t error = -1;
    EXPECT_EQ(CallClear(pair.client, Within(50ms), error).code(), RpcErrc::Timeout);
    ASSERT_TRUE(pair.client.is_open());
    ASSERT_TRUE(CallClear(pair.client, Within(5s), error).ok());
    EXPECT_EQ(error, vxi11::kNoError) << "the first call's reply answered the second call";
    peer.join();
}

TEST(RpcClient, LargeReplyInManyFragmentsArrivesWhole) {
    Pair pair;
    // 3 MiB, 3145728 bytes: a multiple of 4, so the data needs no XDR padding after it.
    const std::size_t size = 3u << 20;
    std::thread peer([&] {
        const auto call = pair.peer->ReadCall();
        ASSERT_TRUE(call);
        Bytes body;
        XdrWriter writer(body);
        EncodeAcceptedReply(writer, call->xid, AcceptStat::Success);
        // DeviceReadResp laid out by hand: error 0, reason END, then the data length, followed by
        // the data bytes pushed below.
        writer(std::int32_t{0});
        writer(std::int32_t{vxi11::kReasonEnd});
        writer(static_cast<std::uint32_t>(size));
        for (std::size_t i = 0; i < size; ++i)
            body.push_back(static_cast<std::uint8_t>(i * 7));
        // Fragments of uneven sizes, the last one marked.
        Bytes stream;
        std::size_t at = 0;
        // Fragment sizes grow as 1000, 3017, 9068, 27221, ...; the final piece is cut to what
        // remains and is the only one that carries kLastFragment.
        for (std::size_t piece = 1000; at < body.size(); piece = piece * 3 + 17) {
            const std::size_t n = std::min(piece, body.size() - at);
            const bool last = at + n == body.size();
            const std::uint32_t mark = (last ? kLastFragment : 0) | static_cast<std::uint32_t>(n);
            // The resize happens before Store because growing the vector can move its data.
            stream.resize(stream.size() + 4);
            XdrWriter::Store(stream.data() + stream.size() - 4, mark);
            stream.insert(stream.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
                          body.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        }
        pair.peer->SendRaw(stream);
    });
    XdrWriter args = pair.client.BeginCall(vxi11::kCoreProgram, 1, vxi11::kDeviceRead);
    Encode(args.buffer(), vxi11::DeviceReadParms{1, static_cast<std::uint32_t>(size), 0, 0, 0, 0});
    XdrReader results;
    ASSERT_TRUE(pair.client.Call(Within(10s), results).ok());
    vxi11::DeviceReadResp resp;
    ASSERT_TRUE(Decode(results, resp));
    ASSERT_EQ(resp.data.bytes.size(), size);
    // A sample every 4093 bytes checks the i * 7 pattern, so any fragment that is lost, repeated
    // or reordered shifts the bytes and fails.
    for (std::size_t i = 0; i < size; i += 4093)
        ASSERT_EQ(resp.data.bytes[i], static_cast<std::uint8_t>(i * 7)) << i;
    peer.join();
}

// A peer misbehaving in one way per row; the call must end in the given error, with a
// description, and without touching more memory than the reply limit.
TEST(RpcClient, MisbehavingPeersEndCallsWithClearErrors) {
    // `stillOpen` says whether the client keeps its connection after the error: among these rows,
    // only the procedure refusal, a well-formed reply, leaves it open.
    struct Case {
        const char* name;
        std::function<void(Peer&, const CallHeader&)> act;
        RpcErrc expected;
        const char* text;
        bool stillOpen;
    };
    const Case cases[] = {
        {"gone before replying", [](Peer& p, const CallHeader&) { p.Close(); }, RpcErrc::Closed,
         "closed the connection", false},
        {"gone in the middle of the reply",
         [](Peer& p, const CallHeader& c) {
             Bytes half;
             BeginRecord(half);
             XdrWriter w(half);
             EncodeAcceptedReply(w, c.xid, AcceptStat::Success);
             EndRecord(half);
             // Overwrites the mark so it announces 100 bytes, more than the header that was
             // actually written, so the client is still waiting inside the record when the peer
             // closes.
             XdrWriter::Store(half.data(), kLastFragment | 100);  // announces more
             p.SendRaw(half);
             p.Close();
         },
         RpcErrc::Closed, "middle of a message", false},
        {"a record of 2 GiB announced",
         [](Peer& p, const CallHeader&) {
             // Last-fragment bit plus a length of 2^31 - 1, beyond the client's limit; the two
             // bytes after it never become a body.
             p.SendRaw({0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
         },
         RpcErrc::Protocol, "longer than", false},
        {"a call instead of a reply",
         [](Peer& p, const CallHeader& c) {
             Bytes record;
             BeginRecord(record);
             XdrWriter w(record);
             // Echoes the client's own call header back, a message of type call where only a reply
             // fits.
             EncodeCall(w, c);
             EndRecord(record);
             p.SendRaw(record);
         },
         RpcErrc::Protocol, "no RPC reply", false},
        {"procedure unavailable",
         [](Peer& p, const CallHeader& c) { p.Reply(c.xid, {}, AcceptStat::ProcUnavail); },
         RpcErrc::Rejected, "procedure is not served", true},
    };
    // Each row gets a new pair; joining the peer before the checks makes sure its close or send
    // has already happened.
    for (const auto& c : cases) {
        Pair pair;
        std::thread peer([&] {
            if (const auto call = pair.peer->ReadCall())
                c.act(*pair.peer, *call);
        });
        std::int32_t error = -1;
        const RpcStatus status = CallClear(pair.client, Within(5s), error);
        peer.join();
        EXPECT_EQ(status.code(), c.expected) << c.name << ": " << status.message();
        EXPECT_NE(status.message().find(c.text), std::string::npos)
            << c.name << ": " << status.message();
        EXPECT_EQ(pair.client.is_open(), c.stillOpen) << c.name;
    }
}

// Nothing is ever written to fds[1], so with no deadline the Receive can only end when the
// canceller writes its byte to the pipe after 20 ms.
TEST(RecordStream, CancelDescriptorEndsAWait) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    int cancel[2];
    ASSERT_EQ(::pipe(cancel), 0);
    RecordStream stream(fds[0]);
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(::write(cancel[1], "x", 1), 1);
    });
    EXPECT_EQ(stream.Receive(Wait{kNoDeadline, cancel[0]}).code(), RpcErrc::Cancelled);
    canceller.join();
    ::close(fds[1]);
    ::close(cancel[0]);
    ::close(cancel[1]);
}

}  // namespace
}  // namespace norvanesa::oncrpc
