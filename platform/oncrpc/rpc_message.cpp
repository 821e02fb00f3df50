/*
 * Encodes and decodes the fixed header words of ONC RPC call and reply messages with the XDR
 * reader and writer, leaving the reader at the arguments or results that follow. Calls and
 * accepted replies written here carry AUTH_NONE (flavour 0 with an empty body), while auth fields
 * received in any flavour are read and dropped. AnswerAllButProcedure lets a server of one
 * procedure answer every other call from the header alone. DescribeReply turns a decoded reply
 * header into readable text for status messages.
 */
#include "platform/oncrpc/rpc_message.h"

namespace norvanesa::oncrpc {

namespace {

constexpr std::uint32_t kCall = 0;
constexpr std::uint32_t kReply = 1;
constexpr std::uint32_t kAccepted = 0;
constexpr std::uint32_t kDenied = 1;
constexpr std::uint32_t kAuthNone = 0;

// flavour + opaque body<400>
bool SkipAuth(XdrReader& reader) {
    // The body is read into a bounded opaque and then dropped; a failed read of either field makes
    // the caller's whole decode fail.
    std::uint32_t flavour = 0;
    Opaque<kMaxAuthBody> body;
    return reader(flavour) && reader(body);
}

void PutAuthNone(XdrWriter& writer) {
    // AUTH_NONE takes two words on the wire: flavour 0, then a body length of 0.
    writer(kAuthNone);
    writer(std::uint32_t{0});
}

}  // namespace

void EncodeCall(XdrWriter& writer, const CallHeader& header) {
    writer(header.xid);
    writer(kCall);
    writer(kRpcVersion);
    writer(header.program);
    writer(header.version);
    writer(header.procedure);
    PutAuthNone(writer);  // credential
    PutAuthNone(writer);  // verifier
}

CallCheck DecodeCall(XdrReader& reader, CallHeader& header) {
    std::uint32_t type = 0;
    std::uint32_t rpcVersion = 0;
    // A reply message (type 1) also counts as Malformed. The xid is read before the version check,
    // so a WrongRpcVersion result still has the xid needed to address the denied reply.
    if (!reader(header.xid) || !reader(type) || type != kCall || !reader(rpcVersion))
        return CallCheck::Malformed;
    if (rpcVersion != kRpcVersion)
        return CallCheck::WrongRpcVersion;
    // Two auth fields are skipped, the credential and then the verifier, so on Ok the reader
    // stands at the procedure's arguments.
    if (!reader(header.program) || !reader(header.version) || !reader(header.procedure) ||
        !SkipAuth(reader) || !SkipAuth(reader))
        return CallCheck::Malformed;
    return CallCheck::Ok;
}

void EncodeAcceptedReply(XdrWriter& writer, std::uint32_t xid, AcceptStat stat, std::uint32_t low,
                         std::uint32_t high) {
    writer(xid);
    writer(kReply);
    writer(kAccepted);
    PutAuthNone(writer);
    writer(static_cast<std::uint32_t>(stat));
    // Only ProgMismatch carries the version range; for any other status, low and high are not
    // written.
    if (stat == AcceptStat::ProgMismatch) {
        writer(low);
        writer(high);
    }
}

void EncodeRpcMismatch(XdrWriter& writer, std::uint32_t xid) {
    writer(xid);
    writer(kReply);
    writer(kDenied);
    writer(static_cast<std::uint32_t>(RejectStat::RpcMismatch));
    // Offers the range 2 to 2, the only RPC version this code speaks.
    writer(kRpcVersion);
    writer(kRpcVersion);
}

bool AnswerAllButProcedure(XdrWriter& writer, const CallHeader& call, std::uint32_t program,
                           std::uint32_t version, std::uint32_t procedure) {
    constexpr std::uint32_t kNullProcedure = 0;
    // The checks run in this order, so a null call to the wrong version gets PROG_MISMATCH rather
    // than SUCCESS. For example, with version 1 served, a call to version 3 gets PROG_MISMATCH
    // with the range 1..1.
    if (call.program != program)
        EncodeAcceptedReply(writer, call.xid, AcceptStat::ProgUnavail);
    else if (call.version != version)
        EncodeAcceptedReply(writer, call.xid, AcceptStat::ProgMismatch, version, version);
    else if (call.procedure == kNullProcedure)
        EncodeAcceptedReply(writer, call.xid, AcceptStat::Success);
    else if (call.procedure != procedure)
        EncodeAcceptedReply(writer, call.xid, AcceptStat::ProcUnavail);
    else
        return false;
    return true;
}

bool DecodeReply(XdrReader& reader, ReplyHeader& header) {
    std::uint32_t type = 0;
    std::uint32_t replyStat = 0;
    if (!reader(header.xid) || !reader(type) || type != kReply || !reader(replyStat))
        return false;
    std::uint32_t stat = 0;
    if (replyStat == kAccepted) {
        header.accepted = true;
        // Statuses above 5 (SystemErr) are refused so that the cast below always lands on a named
        // AcceptStat.
        if (!SkipAuth(reader) || !reader(stat) || stat > 5)
            return false;
        header.acceptStat = static_cast<AcceptStat>(stat);
        if (header.acceptStat == AcceptStat::ProgMismatch)
            return reader(header.low) && reader(header.high);
        return true;
    }
    // A denied reply may only carry reject status 0 (RpcMismatch, followed by a version range) or
    // 1 (AuthError, followed by an auth status).
    if (replyStat != kDenied || !reader(stat) || stat > 1)
        return false;
    header.accepted = false;
    header.rejectStat = static_cast<RejectStat>(stat);
    if (header.rejectStat == RejectStat::RpcMismatch)
        return reader(header.low) && reader(header.high);
    return reader(header.authStat);
}

std::string DescribeReply(const ReplyHeader& header) {
    if (!header.accepted) {
        if (header.rejectStat == RejectStat::RpcMismatch)
            return "the peer does not speak RPC version 2 (it offers " +
                   std::to_string(header.low) + " to " + std::to_string(header.high) + ")";
        return "the peer refused the call's authentication (auth status " +
               std::to_string(header.authStat) + ")";
    }
    switch (header.acceptStat) {
        case AcceptStat::Success:
            return "success";
        case AcceptStat::ProgUnavail:
            return "the program is not served there";
        case AcceptStat::ProgMismatch:
            return "the program version is not served there (versions " +
                   std::to_string(header.low) + " to " + std::to_string(header.high) + ")";
        case AcceptStat::ProcUnavail:
            return "the procedure is not served there";
        case AcceptStat::GarbageArgs:
            return "the peer could not decode the call's arguments";
        case AcceptStat::SystemErr:
            return "the peer reported a system error";
    }
    // Reached only when acceptStat holds a value outside the enum, which DecodeReply never stores.
    return "unknown reply status";
}

}  // namespace norvanesa::oncrpc
