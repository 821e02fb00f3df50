/*
 * Turns the parsed parameters of one program message unit into typed values and throws the
 * standard SCPI error as an ScpiException when a parameter has the wrong kind, suffix or range.
 * Each accessor starts with Require, which reports a missing index, and then branches on
 * Parameter::Kind. Suffixed numbers are scaled through the kUnits table before the range check, so
 * NumericSpec limits are in base units. CommandTree also uses MatchesMnemonic for header nodes, so
 * headers and character data accept the same short and long forms.
 */
#include "simulator/arguments.h"

#include <cctype>
#include <cmath>

#include "simulator/scpi_error.h"

namespace norvanesa::sim {

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching std::toupper as negative values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Suffixes are looked up only within their own Unit, so "MS" can mean milliseconds for Second and
// milliwatts for Watt.
struct UnitEntry {
    Unit unit;
    std::string_view suffix;
    double multiplier;
};

// SCPI suffix units. Note "MHZ" is megahertz by SCPI convention (M would otherwise be
// milli); "MAHZ" is accepted as well.
constexpr UnitEntry kUnits[] = {
    {Unit::Hertz, "HZ", 1},      {Unit::Hertz, "KHZ", 1e3},
    {Unit::Hertz, "MHZ", 1e6},   {Unit::Hertz, "MAHZ", 1e6},
    {Unit::Hertz, "GHZ", 1e9},   {Unit::Hertz, "THZ", 1e12},
    {Unit::Second, "S", 1},      {Unit::Second, "MS", 1e-3},
    {Unit::Second, "US", 1e-6},  {Unit::Second, "NS", 1e-9},
    {Unit::Second, "PS", 1e-12}, {Unit::Second, "KS", 1e3},
    {Unit::Decibel, "DB", 1},    {Unit::DecibelMilliwatt, "DBM", 1},
    {Unit::Volt, "V", 1},        {Unit::Volt, "MV", 1e-3},
    {Unit::Volt, "UV", 1e-6},    {Unit::Volt, "KV", 1e3},
    {Unit::Watt, "W", 1},        {Unit::Watt, "MW", 1e-3},
    {Unit::Watt, "UW", 1e-6},    {Unit::Watt, "NW", 1e-9},
    {Unit::Watt, "KW", 1e3},
};

}  // namespace

// Tries the full text first, then the short form built from the upper-case letters and digits of
// the mnemonic. For "TRACe" the short form is "TRAC", so "trace" and "Trac" match but "TRA" does
// not. The short form is cut at 32 characters.
bool MatchesMnemonic(std::string_view word, std::string_view mnemonic) {
    if (EqualsIgnoreCase(word, mnemonic))
        return true;
    char shortForm[32];
    std::size_t n = 0;
    for (char c : mnemonic) {
        if ((std::isupper(static_cast<unsigned char>(c)) ||
             std::isdigit(static_cast<unsigned char>(c))) &&
            n < sizeof shortForm)
            shortForm[n++] = c;
    }
    return EqualsIgnoreCase(word, std::string_view(shortForm, n));
}

// An unknown suffix gives nullopt, and so does a suffix of another quantity, such as "DBM" asked
// for Hertz.
std::optional<double> UnitMultiplier(Unit unit, std::string_view suffix) {
    for (const auto& entry : kUnits) {
        if (entry.unit == unit && EqualsIgnoreCase(entry.suffix, suffix))
            return entry.multiplier;
    }
    return std::nullopt;
}

void Arguments::ExpectCount(std::size_t min, std::size_t max) const {
    if (params_.size() < min)
        throw ScpiException(err::kMissingParameter);
    if (params_.size() > max)
        throw ScpiException(err::kParameterNotAllowed);
}

// Every missing positional parameter becomes -109 here, so the typed accessors need no count check
// of their own.
const Parameter& Arguments::Require(std::size_t i) const {
    if (i >= params_.size())
        throw ScpiException(err::kMissingParameter);
    return params_[i];
}

double Arguments::Number(std::size_t i, const NumericSpec& range) const {
    const Parameter& p = Require(i);
    double value = 0;
    switch (p.kind) {
        case Parameter::Kind::Decimal:
            value = p.number;
            // Scaling happens before the range check. "2.5MHZ" with a Hertz spec gives 2.5 × 1e6 =
            // 2500000, which is then compared in hertz.
            if (!p.unit.empty()) {
                if (range.unit == Unit::None)
                    throw ScpiException(err::kSuffixNotAllowed);
                const auto multiplier = UnitMultiplier(range.unit, p.unit);
                if (!multiplier)
                    throw ScpiException(err::kInvalidSuffix, std::string(p.unit));
                value *= *multiplier;
            }
            break;
        case Parameter::Kind::NonDecimal:
            value = p.number;
            break;
        // MIN, MAX and DEF return the spec's values directly, without the range check. DEF is
        // recognised only when the spec has a default; otherwise it falls through to -104.
        case Parameter::Kind::Character:
            if (MatchesMnemonic(p.raw, "MINimum"))
                return range.min;
            if (MatchesMnemonic(p.raw, "MAXimum"))
                return range.max;
            if (range.def && MatchesMnemonic(p.raw, "DEFault"))
                return *range.def;
            throw ScpiException(err::kDataTypeError, std::string(p.raw));
        default:
            throw ScpiException(err::kDataTypeError);
    }
    // Written as a negated conjunction so that a NaN, which fails both comparisons, is also
    // reported as out of range.
    if (!(value >= range.min && value <= range.max))
        throw ScpiException(err::kDataOutOfRange);
    return value;
}

// The range is widened before rounding, so for 0..255 the value 255.4 is accepted and becomes 255,
// while 255.6 fails with -222. DEF is never accepted here.
std::int64_t Arguments::Integer(std::size_t i, std::int64_t min, std::int64_t max) const {
    const double value =
        std::round(Number(i, NumericSpec{Unit::None, static_cast<double>(min) - 0.5,
                                         static_cast<double>(max) + 0.49, std::nullopt}));
    return static_cast<std::int64_t>(value);
}

// Decimal numbers are rounded before the zero test, so 0.4 is false and 0.6 is true.
bool Arguments::Boolean(std::size_t i) const {
    const Parameter& p = Require(i);
    switch (p.kind) {
        case Parameter::Kind::Decimal:
            if (!p.unit.empty())
                throw ScpiException(err::kSuffixNotAllowed);
            return std::round(p.number) != 0;
        case Parameter::Kind::NonDecimal:
            return p.number != 0;
        case Parameter::Kind::Character:
            if (EqualsIgnoreCase(p.raw, "ON"))
                return true;
            if (EqualsIgnoreCase(p.raw, "OFF"))
                return false;
            throw ScpiException(err::kIllegalParameterValue, std::string(p.raw));
        default:
            throw ScpiException(err::kDataTypeError);
    }
}

// Returns the position in `choices`, so handlers switch on the order they listed. The first match
// wins.
std::size_t Arguments::Choice(std::size_t i,
                              std::initializer_list<std::string_view> choices) const {
    const Parameter& p = Require(i);
    if (p.kind != Parameter::Kind::Character)
        throw ScpiException(err::kDataTypeError);
    std::size_t index = 0;
    for (auto choice : choices) {
        if (MatchesMnemonic(p.raw, choice))
            return index;
        ++index;
    }
    throw ScpiException(err::kIllegalParameterValue, std::string(p.raw));
}

// A quoted string must equal a choice's whole long form, ignoring case, so "max" inside quotes
// does not match "MAXimum".
std::size_t Arguments::ChoiceOrString(std::size_t i,
                                      std::initializer_list<std::string_view> choices) const {
    const Parameter& p = Require(i);
    if (p.kind != Parameter::Kind::String)
        return Choice(i, choices);
    std::size_t index = 0;
    for (auto choice : choices) {
        if (EqualsIgnoreCase(p.text, choice))
            return index;
        ++index;
    }
    throw ScpiException(err::kIllegalParameterValue, p.text);
}

const std::string& Arguments::String(std::size_t i) const {
    const Parameter& p = Require(i);
    if (p.kind != Parameter::Kind::String)
        throw ScpiException(err::kDataTypeError);
    return p.text;
}

// The returned view points into the Parameter storage behind params_ and is valid only while that
// storage lives.
std::string_view Arguments::Block(std::size_t i) const {
    const Parameter& p = Require(i);
    if (p.kind != Parameter::Kind::Block)
        throw ScpiException(err::kDataTypeError);
    return p.data;
}

}  // namespace norvanesa::sim
