// Typed access to the parameters of a program message unit, with the SCPI rules for
// numeric values with suffix units, MINimum/MAXimum/DEFault, booleans and character data.
// Every accessor throws ScpiException with the standard error when the parameter does not
// fit, so handlers read their arguments in one line each.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "simulator/program_parser.h"

namespace norvanesa::sim {

enum class Unit { None, Hertz, Second, Decibel, DecibelMilliwatt, Volt, Watt };

struct NumericSpec {
    Unit unit = Unit::None;
    double min = 0;
    double max = 0;
    std::optional<double> def;  ///< value of DEFault; absent: DEF is not accepted
};

/// True when `word` is the short or the long form of `mnemonic` ("ROSC" and "ROSCILLATOR"
/// both match "ROSCillator"), ignoring case. The short form is the upper-case letters of the
/// long form plus any trailing digits.
bool MatchesMnemonic(std::string_view word, std::string_view mnemonic);

/// Multiplier of a suffix unit for a kind of quantity ("MHZ" for Hertz gives 1e6, "MS" for
/// Second 1e-3); nullopt when the suffix is not one of that kind's units.
std::optional<double> UnitMultiplier(Unit unit, std::string_view suffix);

class Arguments {
public:
    explicit Arguments(std::span<const Parameter> params) : params_(params) {}

    std::size_t size() const { return params_.size(); }
    const Parameter& at(std::size_t i) const { return params_[i]; }
    bool has(std::size_t i) const { return i < params_.size(); }

    /// -109 "Missing parameter" below `min`, -108 "Parameter not allowed" above `max`.
    void ExpectCount(std::size_t min, std::size_t max) const;

    /// A decimal or non-decimal number in the unit of `range` (MIN, MAX and DEF accepted),
    /// -104 for other data (other character data included), -131 / -138 for a wrong or unexpected
    /// suffix, -222 outside [min, max].
    double Number(std::size_t i, const NumericSpec& range) const;
    /// An integer in [min, max]; decimal values are rounded; -104, -222 as for Number.
    std::int64_t Integer(std::size_t i, std::int64_t min, std::int64_t max) const;
    /// ON, OFF, or a number (non-zero after rounding is true); -104 / -224 otherwise.
    bool Boolean(std::size_t i) const;
    /// Index of the character data among `choices` (SCPI short/long forms); -224 when not
    /// listed, -104 when the parameter is not character data.
    std::size_t Choice(std::size_t i, std::initializer_list<std::string_view> choices) const;
    /// Like Choice, but quoted strings are also accepted and compared without regard to case.
    std::size_t ChoiceOrString(std::size_t i,
                               std::initializer_list<std::string_view> choices) const;
    /// A quoted string; -104 for other data.
    const std::string& String(std::size_t i) const;
    /// Definite or indefinite block data; -104 for other data.
    std::string_view Block(std::size_t i) const;

private:
    const Parameter& Require(std::size_t i) const;

    std::span<const Parameter> params_;
};

}  // namespace norvanesa::sim
