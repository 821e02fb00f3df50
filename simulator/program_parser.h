// IEEE 488.2 program message parsing: splits a message into program message units and
// tokenises each unit's header and parameters. The views in the results point into the
// message text, which must outlive them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norvanesa::sim {

/// One node of a header as written: "TRACE2" gives name "TRACE" and suffix 2.
struct HeaderNode {
    std::string_view name;
    int suffix = -1;  ///< -1 when no numeric suffix was written
};

struct Parameter {
    enum class Kind { Decimal, NonDecimal, Character, String, Block };
    Kind kind = Kind::Character;
    std::string_view raw;   ///< the parameter as written
    double number = 0;      ///< Decimal and NonDecimal
    std::string_view unit;  ///< suffix unit of a Decimal ("MHZ"), empty when none
    std::string text;       ///< String: the contents with doubled quotes undone
    std::string_view data;  ///< Block: the data bytes
};

struct ProgramUnit {
    std::string_view text;  ///< the whole unit, for logs
    bool common = false;    ///< "*IDN?" and the like
    bool absolute = false;  ///< header began with ':'
    bool query = false;
    std::vector<HeaderNode> nodes;
    std::vector<Parameter> params;
    int error = 0;  ///< a syntax error found in this unit (then nothing else is valid)
    std::string detail;
};

class ProgramParser {
public:
    static constexpr std::size_t kMaxMnemonic = 12;

    explicit ProgramParser(std::string_view message) : text_(message) {}

    /// Parses the next unit; false at the end of the message. Empty units (";;") are skipped.
    bool Next(ProgramUnit& unit);

private:
    void ParseUnit(ProgramUnit& unit);
    bool ParseHeader(ProgramUnit& unit);
    bool ParseParameter(ProgramUnit& unit);
    bool ParseNumber(Parameter& p);
    void SkipSpace();
    void SkipToUnitEnd();
    bool AtUnitEnd() const { return pos_ >= text_.size() || text_[pos_] == ';'; }

    std::string_view text_;
    std::size_t pos_ = 0;
};

/// True for IEEE 488.2 white space: every byte 0x00-0x20 except the line feed.
constexpr bool IsWhiteSpace(char c) {
    return static_cast<unsigned char>(c) <= 0x20 && c != '\n';
}

}  // namespace norvanesa::sim
