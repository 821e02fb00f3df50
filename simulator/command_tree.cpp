/*
 * Compiles header patterns into node lists when they are added, and matches client headers against
 * them in registration order. Add splits a pattern at ':' and '[', marks bracketed nodes optional,
 * and moves a "<min-max>" range out of the mnemonic into numeric bounds. Resolve runs the
 * recursive MatchNodes on each entry of the right common or non-common kind and skips entries
 * whose availability check fails. Each CommandEntry is held by unique_ptr, so the reference Add
 * returns stays valid as entries_ grows.
 */
#include "simulator/command_tree.h"

#include <charconv>
#include <stdexcept>

#include "simulator/arguments.h"
#include "simulator/scpi_error.h"

namespace norvanesa::sim {

CommandTree::CommandTree() = default;
CommandTree::~CommandTree() = default;

CommandEntry& CommandTree::Add(std::string_view pattern, CommandHandler command,
                               CommandHandler query, Availability available) {
    Compiled compiled;
    std::string_view rest = pattern;
    if (!rest.empty() && rest.front() == '*') {
        compiled.common = true;
        rest.remove_prefix(1);
        if (rest.empty())
            throw std::invalid_argument("empty common command pattern");
        compiled.nodes.push_back(Node{std::string(rest)});
    } else {
        std::size_t suffixNodes = 0;
        while (!rest.empty()) {
            Node node;
            if (rest.front() == '[') {
                const auto close = rest.find(']');
                if (close == std::string_view::npos)
                    throw std::invalid_argument("unbalanced '[' in " + std::string(pattern));
                node.optional = true;
                // For "[:SENSe]" the inner text ":SENSe" is trimmed to "SENSe". The first ']'
                // closes the node, so brackets do not nest.
                std::string_view inner = rest.substr(1, close - 1);
                rest.remove_prefix(close + 1);
                if (!inner.empty() && inner.front() == ':')
                    inner.remove_prefix(1);
                node.mnemonic = std::string(inner);
            } else {
                if (rest.front() == ':')
                    rest.remove_prefix(1);
                // For ":SENSe:FREQuency[:CENTer]" this takes "SENSe", then "FREQuency", and leaves
                // "[:CENTer]" for the bracket branch.
                const auto end = rest.find_first_of(":[");
                node.mnemonic = std::string(rest.substr(0, end));
                rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
            }
            // For "TRACe<1-6>" the bounds become 1 and 6 and the mnemonic is cut to "TRACe". Nodes
            // without a range keep the 1..1 defaults.
            if (const auto open = node.mnemonic.find('<'); open != std::string::npos) {
                const auto dash = node.mnemonic.find('-', open);
                const auto close = node.mnemonic.find('>', open);
                if (dash == std::string::npos || close == std::string::npos || dash > close)
                    throw std::invalid_argument("bad suffix range in " + std::string(pattern));
                const std::string& m = node.mnemonic;
                std::from_chars(m.data() + open + 1, m.data() + dash, node.suffixMin);
                std::from_chars(m.data() + dash + 1, m.data() + close, node.suffixMax);
                node.hasSuffix = true;
                node.mnemonic.resize(open);
                if (++suffixNodes > kMaxSuffixes)
                    throw std::invalid_argument("too many suffixes in " + std::string(pattern));
            }
            if (node.mnemonic.empty())
                throw std::invalid_argument("empty node in " + std::string(pattern));
            compiled.nodes.push_back(std::move(node));
        }
    }
    compiled.entry = std::make_unique<CommandEntry>(CommandEntry{
        std::string(pattern), std::move(command), std::move(query), std::move(available)});
    entries_.push_back(std::move(compiled));
    return *entries_.back().entry;
}

// Backtracking match: it first tries to consume the input node with this pattern node, and if that
// or the rest fails, it skips an optional node. A number written on a node that takes none
// prevents the match. An out-of-range number still matches but is flagged, so Resolve can report
// -114 instead of nullopt.
bool CommandTree::MatchNodes(const std::vector<Node>& pattern, std::size_t pi,
                             const std::vector<HeaderNode>& input, std::size_t ii,
                             std::array<int, kMaxSuffixes>& suffixes, std::size_t si,
                             bool& outOfRange) {
    if (pi == pattern.size())
        return ii == input.size();
    const Node& node = pattern[pi];
    if (ii < input.size() && MatchesMnemonic(input[ii].name, node.mnemonic)) {
        const int written = input[ii].suffix;
        if (node.hasSuffix || written < 0) {
            bool bad = false;
            int value = 0;
            if (node.hasSuffix) {
                value = written < 0 ? node.suffixMin : written;
                bad = value < node.suffixMin || value > node.suffixMax;
                suffixes[si] = value;
            }
            if (MatchNodes(pattern, pi + 1, input, ii + 1, suffixes, si + (node.hasSuffix ? 1 : 0),
                           outOfRange)) {
                // Only flags on the successful path are kept, so a bad suffix on an abandoned
                // branch raises nothing.
                outOfRange = outOfRange || bad;
                return true;
            }
        }
    }
    if (node.optional) {
        // A skipped optional suffix node reports its minimum.
        if (node.hasSuffix)
            suffixes[si] = node.suffixMin;
        return MatchNodes(pattern, pi + 1, input, ii, suffixes, si + (node.hasSuffix ? 1 : 0),
                          outOfRange);
    }
    return false;
}

std::optional<CommandTree::Match> CommandTree::Resolve(const std::vector<HeaderNode>& nodes,
                                                       bool common) const {
    for (const auto& compiled : entries_) {
        if (compiled.common != common)
            continue;
        Match match;
        bool outOfRange = false;
        if (!MatchNodes(compiled.nodes, 0, nodes, 0, match.suffixes, 0, outOfRange))
            continue;
        // An unavailable entry is passed over, so a later pattern for the same header can still be
        // found.
        if (compiled.entry->available && !compiled.entry->available())
            continue;
        // -114 is raised only for an entry that is available and would otherwise run.
        if (outOfRange)
            throw ScpiException(err::kHeaderSuffixOutOfRange);
        match.entry = compiled.entry.get();
        return match;
    }
    return std::nullopt;
}

std::vector<std::string> CommandTree::Patterns() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& compiled : entries_)
        out.push_back(compiled.entry->pattern);
    return out;
}

}  // namespace norvanesa::sim
