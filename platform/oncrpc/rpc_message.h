// ONC RPC version 2 call and reply headers (the part of every message before the
// procedure's arguments or results).
//
//   call:  xid, 0 (CALL), 2 (RPC version), program, version, procedure, credential, verifier
//   reply: xid, 1 (REPLY), 0 (accepted), verifier, accept status [, version range]
//          xid, 1 (REPLY), 1 (denied), reject status, version range or auth status
//
// We send AUTH_NONE credentials and verifiers and accept any flavour from peers (their
// bodies are skipped; XDR bounds them to 400 bytes).
#pragma once

#include <cstdint>
#include <string>

#include "platform/oncrpc/xdr.h"

namespace norvanesa::oncrpc {

inline constexpr std::uint32_t kRpcVersion = 2;
inline constexpr std::uint32_t kMaxAuthBody = 400;

enum class AcceptStat : std::uint32_t {
    Success = 0,
    ProgUnavail = 1,
    ProgMismatch = 2,
    ProcUnavail = 3,
    GarbageArgs = 4,
    SystemErr = 5,
};

enum class RejectStat : std::uint32_t {
    RpcMismatch = 0,
    AuthError = 1,
};

struct CallHeader {
    std::uint32_t xid = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
};

enum class CallCheck {
    Ok,
    Malformed,        ///< not a call message, or cut short: no reply can be addressed
    WrongRpcVersion,  ///< answer with a denied reply (RPC_MISMATCH 2..2)
};

/// Writes a call header with AUTH_NONE credential and verifier.
void EncodeCall(XdrWriter& writer, const CallHeader& header);
/// Reads a call header; on Ok the reader stands at the procedure's arguments. On
/// WrongRpcVersion `header.xid` is valid.
CallCheck DecodeCall(XdrReader& reader, CallHeader& header);

/// Writes an accepted reply header; for Success the results follow, for ProgMismatch give
/// the supported version range.
void EncodeAcceptedReply(XdrWriter& writer, std::uint32_t xid, AcceptStat stat,
                         std::uint32_t low = 0, std::uint32_t high = 0);
/// Writes a denied reply for an unsupported RPC version.
void EncodeRpcMismatch(XdrWriter& writer, std::uint32_t xid);

/// For a server of one procedure, `procedure` of version `version` of `program` (its null
/// procedure 0 aside): answers every call that is not of `procedure` — another program
/// (PROG_UNAVAIL), another version (PROG_MISMATCH), the null procedure (SUCCESS, no
/// results), another procedure (PROC_UNAVAIL) — and returns true; returns false, writing
/// nothing, for a call the server must carry out itself.
bool AnswerAllButProcedure(XdrWriter& writer, const CallHeader& call, std::uint32_t program,
                           std::uint32_t version, std::uint32_t procedure);

struct ReplyHeader {
    std::uint32_t xid = 0;
    bool accepted = false;
    AcceptStat acceptStat = AcceptStat::Success;      ///< when accepted
    RejectStat rejectStat = RejectStat::RpcMismatch;  ///< when denied
    std::uint32_t low = 0;  ///< version range of ProgMismatch / RpcMismatch
    std::uint32_t high = 0;
    std::uint32_t authStat = 0;  ///< AuthError
};

/// Reads a reply header; for an accepted Success reply the reader then stands at the
/// results. False when the bytes are no reply message.
bool DecodeReply(XdrReader& reader, ReplyHeader& header);

/// "program unavailable", "procedure unavailable", ..., for messages.
std::string DescribeReply(const ReplyHeader& header);

}  // namespace norvanesa::oncrpc
