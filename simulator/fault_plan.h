// Faults the simulator can inject, chosen by program options or set by tests at run time,
// so clients' error paths can be exercised against a real connection.
//
// Text form, one fault per item (the program's --fault option takes these):
//   delay=MS[@HEADER]       every reply (or the replies to HEADER) leaves MS milliseconds late
//   drop=BYTES              the connection is closed once BYTES reply bytes have been sent
//   silent[@HEADER]         the query is executed but never answered
//   garbage[@HEADER]        the reply is replaced by line-feed-terminated garbage bytes
//   lying-block[=LEN][@HEADER]  the reply's block header claims LEN bytes (default: 1024
//                           more than it carries)
//   error=CODE@HEADER       after HEADER executes, error CODE is queued as if it had failed
// HEADER is a command header as a client writes it, in short or long form: a query header
// ("*IDN?", "SYST:ERR?") names the query form, a header without '?' the command form.
// Without @HEADER, silent, garbage and lying-block apply to every query.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvanesa::sim {

struct FaultPlan {
    enum class Kind { Delay, Drop, Silent, Garbage, LyingBlock, Error };
    struct Fault {
        Kind kind = Kind::Delay;
        std::string header;      ///< empty: every reply / query
        std::int64_t value = 0;  ///< delay ms, drop byte count, claimed length, error code
        bool hasValue = false;   ///< lying-block: LEN given
    };
    std::vector<Fault> faults;

    bool empty() const { return faults.empty(); }
    /// The byte budget of the drop fault, when one is planned.
    std::optional<std::uint64_t> DropAfter() const;

    /// Parses one fault in the text form above; throws std::invalid_argument with a
    /// message naming the problem.
    static Fault Parse(std::string_view text);
    static std::string Describe(const Fault& fault);
};

}  // namespace norvanesa::sim
