// The declarative command table: SCPI header patterns, each with a handler for the command
// form and one for the query form.
//
// Pattern syntax is the one instrument manuals use: nodes separated by ':', long form with
// the short form in upper case ("ROSCillator"), optional nodes in brackets ("[:SENSe]"),
// numeric suffixes as "<min-max>" after the node ("TRACe<1-6>", default min), common
// commands as "*IDN". A header written by a client matches when every required node is
// present in short or long form, in any case.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/program_parser.h"

namespace norvanesa::sim {

class CommandContext;
using CommandHandler = std::function<void(CommandContext&)>;
using Availability = std::function<bool()>;

struct CommandEntry {
    std::string pattern;
    CommandHandler command;  ///< the form without '?'; empty: query only
    CommandHandler query;    ///< the form with '?'; empty: no query
    Availability available;  ///< empty: always; otherwise checked at each use
                             ///< (a header that is not available is undefined)
};

class CommandTree {
public:
    static constexpr std::size_t kMaxSuffixes = 4;

    struct Match {
        const CommandEntry* entry = nullptr;
        std::array<int, kMaxSuffixes> suffixes{};  ///< one per "<..>" node, in order
    };

    CommandTree();
    ~CommandTree();
    CommandTree(const CommandTree&) = delete;
    CommandTree& operator=(const CommandTree&) = delete;

    /// Adds a pattern. Throws std::invalid_argument for a malformed pattern.
    CommandEntry& Add(std::string_view pattern, CommandHandler command, CommandHandler query,
                      Availability available = {});

    /// Finds the entry for a header (path nodes already prefixed for relative headers).
    /// nullopt when nothing matches; throws ScpiException -114 for a numeric suffix outside
    /// its node's range.
    std::optional<Match> Resolve(const std::vector<HeaderNode>& nodes, bool common) const;

    /// Every pattern, in the order added.
    std::vector<std::string> Patterns() const;

private:
    struct Node {
        std::string mnemonic;
        bool optional = false;
        bool hasSuffix = false;
        int suffixMin = 1;
        int suffixMax = 1;
    };
    struct Compiled {
        bool common = false;
        std::vector<Node> nodes;
        std::unique_ptr<CommandEntry> entry;
    };
    static bool MatchNodes(const std::vector<Node>& pattern, std::size_t pi,
                           const std::vector<HeaderNode>& input, std::size_t ii,
                           std::array<int, kMaxSuffixes>& suffixes, std::size_t si,
                           bool& outOfRange);

    std::vector<Compiled> entries_;
};

}  // namespace norvanesa::sim
