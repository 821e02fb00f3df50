/*
 * Splits an IEEE 488.2 program message into units and tokenises each one by walking a single
 * cursor, pos_, through text_. Next is the only entry point: it skips empty units, then calls
 * ParseUnit, which runs ParseHeader and then ParseParameter once per comma-separated parameter;
 * ParseParameter hands numbers to ParseNumber. Every step advances pos_ and reports a syntax
 * problem by setting unit.error and returning false. After an error, SkipToUnitEnd moves pos_ to
 * the unit's ';' so the next call to Next starts cleanly. Names, units and block data are views
 * into the message, and only string contents are copied.
 */
#include "simulator/program_parser.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "simulator/scpi_error.h"

namespace norvanesa::sim {

namespace {

// ASCII-only tests, so the result does not depend on the C locale the way std::isalpha and
// std::isdigit do.
bool IsAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Stops at the end of the text or at the first non-white-space byte; a line feed is not white
// space here, so it stops the skip.
void ProgramParser::SkipSpace() {
    while (pos_ < text_.size() && IsWhiteSpace(text_[pos_]))
        ++pos_;
}

// Error recovery only: moves pos_ to the next ';' that really ends the unit, or to the end of the
// text.
void ProgramParser::SkipToUnitEnd() {
    // Quotes and definite blocks may hide a ';' that does not end the unit.
    while (pos_ < text_.size() && text_[pos_] != ';') {
        const char c = text_[pos_];
        // An unterminated quote swallows the rest of the message, so no ';' inside it can start a
        // new unit.
        if (c == '"' || c == '\'') {
            const auto close = text_.find(c, pos_ + 1);
            pos_ = close == std::string_view::npos ? text_.size() : close + 1;
        } else if (c == '#' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '1' &&
                   text_[pos_ + 1] <= '9') {
            // Definite block "#<n><length><data>": for "#205abcde" the digit count is 2 and the
            // length is 05, so the five data bytes are jumped over whole, including any ';' among
            // them.
            const std::size_t digits = static_cast<std::size_t>(text_[pos_ + 1] - '0');
            std::size_t length = 0;
            std::size_t p = pos_ + 2;
            bool ok = p + digits <= text_.size();
            for (std::size_t k = 0; ok && k < digits; ++k) {
                ok = IsDigit(text_[p + k]);
                length = length * 10 + static_cast<std::size_t>(text_[p + k] - '0');
            }
            // A malformed header (a non-digit length, or a length longer than the rest of the
            // text) skips only the '#', and the scan goes on byte by byte.
            pos_ = ok && length <= text_.size() - (p + digits) ? p + digits + length : pos_ + 1;
        } else {
            ++pos_;
        }
    }
}

// Returns true for each non-empty unit, including one with an error, and leaves pos_ past that
// unit's ';'. Returns false once only white space or nothing is left.
bool ProgramParser::Next(ProgramUnit& unit) {
    for (;;) {
        if (pos_ >= text_.size())
            return false;
        // Clears fields left over from the previous unit or from a skipped empty one.
        unit = ProgramUnit{};
        // Taken before SkipSpace, so unit.text keeps the leading white space as written.
        const std::size_t begin = pos_;
        SkipSpace();
        if (pos_ >= text_.size())
            return false;
        // An empty unit, as in "A;;B" or ";A", is consumed without being reported.
        if (text_[pos_] == ';') {
            ++pos_;
            continue;
        }
        ParseUnit(unit);
        if (unit.error != 0)
            SkipToUnitEnd();
        unit.text = text_.substr(begin, pos_ - begin);
        // On both the success and the error path pos_ now rests on ';' or at the end, so this
        // consumes only the separator.
        if (pos_ < text_.size())
            ++pos_;  // the ';'
        return true;
    }
}

// Precondition: pos_ points at a byte that is neither white space nor ';'. Grammar: header, then
// either the unit end, or white space followed by parameters separated by commas.
void ProgramParser::ParseUnit(ProgramUnit& unit) {
    if (!ParseHeader(unit))
        return;
    if (AtUnitEnd())
        return;
    // The header must be followed by white space, so "VOLT,5" fails here with -102 and not as a
    // parameter error.
    if (!IsWhiteSpace(text_[pos_])) {
        unit.error = err::kSyntaxError;
        unit.detail = "header separator";
        return;
    }
    SkipSpace();
    if (AtUnitEnd())
        return;
    for (;;) {
        if (!ParseParameter(unit))
            return;
        SkipSpace();
        if (AtUnitEnd())
            return;
        // "VOLT 1 2" lands here: white space between two parameters is not a separator, so it
        // gives -103.
        if (text_[pos_] != ',') {
            unit.error = err::kInvalidSeparator;
            return;
        }
        ++pos_;
        SkipSpace();
        // A trailing comma, as in "VOLT 1,", is an error and does not count as an empty parameter.
        if (AtUnitEnd()) {
            unit.error = err::kSyntaxError;
            unit.detail = "parameter missing after ','";
            return;
        }
    }
}

// Relies on the caller's precondition that text_[pos_] exists. A common header is one '*'-prefixed
// node; any other header is an optional leading ':' followed by ':'-joined nodes. A trailing '?'
// marks a query.
bool ProgramParser::ParseHeader(ProgramUnit& unit) {
    auto mnemonic = [&](HeaderNode& node) {
        const std::size_t start = pos_;
        if (pos_ >= text_.size() || !IsAlpha(text_[pos_])) {
            unit.error = err::kSyntaxError;
            unit.detail = "mnemonic expected";
            return false;
        }
        while (pos_ < text_.size() &&
               (IsAlpha(text_[pos_]) || IsDigit(text_[pos_]) || text_[pos_] == '_'))
            ++pos_;
        std::string_view word = text_.substr(start, pos_ - start);
        // The length check covers the whole word, numeric suffix included, so a 12-letter name
        // with a digit after it is already too long.
        if (word.size() > kMaxMnemonic) {
            unit.error = err::kProgramMnemonicTooLong;
            return false;
        }
        std::size_t digits = 0;
        while (digits < word.size() && IsDigit(word[word.size() - 1 - digits]))
            ++digits;
        if (digits > 0) {
            int suffix = 0;
            const auto tail = word.substr(word.size() - digits);
            const auto [ptr, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), suffix);
            (void)ptr;
            // A suffix too large for int is stored as 1000000, which stays non-negative and can be
            // told apart from "no suffix" (-1).
            node.suffix = ec == std::errc{} ? suffix : 1000000;
            word.remove_suffix(digits);
        }
        node.name = word;
        return true;
    };

    if (text_[pos_] == '*') {
        unit.common = true;
        ++pos_;
        HeaderNode node;
        if (!mnemonic(node))
            return false;
        // Common headers take no numeric suffix: "*IDN1" gives -113.
        if (node.suffix >= 0) {
            unit.error = err::kUndefinedHeader;
            return false;
        }
        unit.nodes.push_back(node);
    } else {
        if (text_[pos_] == ':') {
            unit.absolute = true;
            ++pos_;
        }
        for (;;) {
            HeaderNode node;
            if (!mnemonic(node))
                return false;
            unit.nodes.push_back(node);
            if (pos_ < text_.size() && text_[pos_] == ':') {
                ++pos_;
                continue;
            }
            break;
        }
    }
    if (pos_ < text_.size() && text_[pos_] == '?') {
        unit.query = true;
        ++pos_;
    }
    return true;
}

// Parses a decimal numeric parameter with an optional suffix unit. On success pos_ is past the
// number (and past the unit, if one follows); on failure the caller reports -120.
bool ProgramParser::ParseNumber(Parameter& p) {
    const std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '+' || text_[pos_] == '-') {
        negative = text_[pos_] == '-';
        ++pos_;
    }
    // The sign is kept out of the from_chars range because from_chars rejects a leading '+'. The
    // sign is applied afterwards, so "-2.5" is parsed as 2.5 and then negated.
    const std::size_t mantissa = pos_;
    std::size_t digits = 0;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
        ++pos_;
        ++digits;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) {
            ++pos_;
            ++digits;
        }
    }
    // A sign or a '.' with no digits around it, as in "+" or ".", is not a number.
    if (digits == 0)
        return false;
    // Exponent: "E" with an optional sign and at least one digit. An "E" not followed by
    // digits is not an exponent (it may begin a suffix such as "EHZ").
    std::size_t end = pos_;
    if (pos_ < text_.size() && (text_[pos_] == 'E' || text_[pos_] == 'e')) {
        std::size_t q = pos_ + 1;
        if (q < text_.size() && (text_[q] == '+' || text_[q] == '-'))
            ++q;
        if (q < text_.size() && IsDigit(text_[q])) {
            while (q < text_.size() && IsDigit(text_[q]))
                ++q;
            end = q;
        }
    }
    pos_ = end;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text_.data() + mantissa, text_.data() + end, value);
    // The whole mantissa-and-exponent span must be consumed, and a result that is out of range or
    // not finite fails.
    if (ec != std::errc{} || ptr != text_.data() + end || !std::isfinite(value))
        return false;
    p.kind = Parameter::Kind::Decimal;
    p.number = negative ? -value : value;
    // Optional suffix unit, possibly after white space.
    std::size_t q = pos_;
    while (q < text_.size() && IsWhiteSpace(text_[q]))
        ++q;
    // The unit may follow after white space: "10 MHZ" gives number 10, unit "MHZ" and raw "10
    // MHZ". "1.5EHZ" gives unit "EHZ", because that 'E' was not taken as an exponent.
    if (q < text_.size() && IsAlpha(text_[q])) {
        const std::size_t unitStart = q;
        while (q < text_.size() && (IsAlpha(text_[q]) || IsDigit(text_[q]) || text_[q] == '/'))
            ++q;
        p.unit = text_.substr(unitStart, q - unitStart);
        pos_ = q;
    }
    p.raw = text_.substr(start, pos_ - start);
    return true;
}

// Takes the parameter type from its first byte: a quote for a string, '#' for a block or
// non-decimal number, a digit, sign or '.' for a decimal number, a letter for character data, and
// '(' for an expression.
bool ProgramParser::ParseParameter(ProgramUnit& unit) {
    Parameter p;
    const std::size_t start = pos_;
    const char c = text_[pos_];
    if (c == '"' || c == '\'') {
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size()) {
                unit.error = err::kInvalidStringData;
                unit.detail = "unterminated string";
                return false;
            }
            // A doubled quote inside a string stands for one quote: 'It''s' gives text "It's". The
            // other quote character needs no doubling.
            if (text_[pos_] == c) {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == c) {
                    p.text += c;
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            p.text += text_[pos_++];
        }
        p.kind = Parameter::Kind::String;
    } else if (c == '#') {
        if (pos_ + 1 >= text_.size()) {
            unit.error = err::kInvalidBlockData;
            return false;
        }
        const char form = text_[pos_ + 1];
        if (IsDigit(form)) {
            const std::size_t digits = static_cast<std::size_t>(form - '0');
            pos_ += 2;
            // "#0" marks an indefinite block, so everything after it, including any ';', becomes
            // block data and no later unit is parsed.
            if (digits == 0) {
                // Indefinite block: the data runs to the end of the message.
                p.data = text_.substr(pos_);
                pos_ = text_.size();
            } else {
                std::size_t length = 0;
                for (std::size_t k = 0; k < digits; ++k) {
                    if (pos_ >= text_.size() || !IsDigit(text_[pos_])) {
                        unit.error = err::kInvalidBlockData;
                        unit.detail = "block length";
                        return false;
                    }
                    length = length * 10 + static_cast<std::size_t>(text_[pos_++] - '0');
                }
                // When the block is shorter than its header says, pos_ goes to the end, because
                // the claimed data may hide ';' bytes that must not start new units.
                if (length > text_.size() - pos_) {
                    unit.error = err::kInvalidBlockData;
                    unit.detail = "block shorter than its header says";
                    pos_ = text_.size();
                    return false;
                }
                p.data = text_.substr(pos_, length);
                pos_ += length;
            }
            p.kind = Parameter::Kind::Block;
        } else {
            int base = 0;
            switch (std::toupper(static_cast<unsigned char>(form))) {
                case 'H':
                    base = 16;
                    break;
                case 'Q':
                    base = 8;
                    break;
                case 'B':
                    base = 2;
                    break;
                default:
                    unit.error = err::kSyntaxError;
                    return false;
            }
            pos_ += 2;
            const std::size_t digitsStart = pos_;
            // Hex digits are collected for every base, and from_chars then rejects any digit the
            // base does not allow: for "#B102" the scan takes "102", parsing stops at '2', and the
            // ptr check gives -120. A value that overflows 64 bits also fails.
            while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            std::uint64_t value = 0;
            const auto [ptr, ec] =
                std::from_chars(text_.data() + digitsStart, text_.data() + pos_, value, base);
            if (digitsStart == pos_ || ec != std::errc{} || ptr != text_.data() + pos_) {
                unit.error = err::kNumericDataError;
                return false;
            }
            p.kind = Parameter::Kind::NonDecimal;
            p.number = static_cast<double>(value);
        }
    } else if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
        if (!ParseNumber(p)) {
            unit.error = err::kNumericDataError;
            return false;
        }
    } else if (IsAlpha(c)) {
        // Character data follows the same word rule and 12-character limit as a header mnemonic.
        while (pos_ < text_.size() &&
               (IsAlpha(text_[pos_]) || IsDigit(text_[pos_]) || text_[pos_] == '_'))
            ++pos_;
        if (pos_ - start > kMaxMnemonic) {
            unit.error = -144;  // Character data too long
            return false;
        }
        p.kind = Parameter::Kind::Character;
    } else if (c == '(') {
        unit.error = -178;  // Expression data not allowed
        return false;
    } else {
        unit.error = err::kInvalidCharacter;
        return false;
    }
    // ParseNumber has already set raw (including any unit); every other kind gets its span here,
    // with the quotes or the '#' prefix included.
    if (p.raw.empty())
        p.raw = text_.substr(start, pos_ - start);
    unit.params.push_back(std::move(p));
    return true;
}

}  // namespace norvanesa::sim
