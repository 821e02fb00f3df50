/*
 * Keeps the eight status registers, the error queue and the ESR, ESE and SRE bytes of one
 * instrument, and holds the register tree together. Every change that can alter an event or an
 * enable goes through a method that ends in Propagate. Propagate copies each child's summary into
 * a fed bit of its parent's condition, so the parent sees an ordinary condition transition
 * filtered by its own PTR and NTR. Register paths in SCPI text are resolved by mnemonic matching
 * against a fixed table.
 */
#include "simulator/status_system.h"

#include "simulator/scpi_error.h"

#include <cctype>
#include <string>
#include <vector>

namespace norvanesa::sim {

namespace {

using Id = StatusRegisterId;

// One edge of the register tree: the child's summary drives `bit` in the parent's condition.
struct Link {
    Id child;
    Id parent;
    std::uint16_t bit;
};

// Deepest first, so a summary reaches the top in one pass.
constexpr Link kLinks[] = {
    {Id::QuesIntegritySignal, Id::QuesIntegrity, ques::kIntegritySignal},
    {Id::QuesCalibration, Id::Questionable, ques::kCalibration},
    {Id::QuesFrequency, Id::Questionable, ques::kFrequency},
    {Id::QuesIntegrity, Id::Questionable, ques::kIntegrity},
    {Id::QuesPower, Id::Questionable, ques::kPower},
    {Id::QuesTemperature, Id::Questionable, ques::kTemperature},
};

// The short form is the uppercase letters of the long form. Either form matches in any case, and
// nothing in between does: for QUEStionable, "ques" and "Questionable" match but "quest" does not.
bool MnemonicMatches(std::string_view word, std::string_view longForm) {
    std::string shortForm;
    for (char c : longForm) {
        if (std::isupper(static_cast<unsigned char>(c)))
            shortForm += c;
    }
    auto equalsIgnoreCase = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(a[i])) !=
                std::toupper(static_cast<unsigned char>(b[i])))
                return false;
        }
        return true;
    };
    return equalsIgnoreCase(word, shortForm) || equalsIgnoreCase(word, longForm);
}

}  // namespace

std::optional<StatusRegisterId> StatusRegisterFromPath(std::string_view path) {
    std::vector<std::string_view> words;
    // Splits on ':' and skips empty words, so leading, doubled or trailing colons are ignored:
    // ":QUES::TEMP" yields QUES and TEMP.
    while (!path.empty()) {
        if (path.front() == ':') {
            path.remove_prefix(1);
            continue;
        }
        const auto end = path.find(':');
        words.push_back(path.substr(0, end));
        path = end == std::string_view::npos ? std::string_view{} : path.substr(end);
    }
    struct Named {
        std::vector<std::string_view> path;
        Id id;
    };
    static const Named kNames[] = {
        {{"OPERation"}, Id::Operation},
        {{"QUEStionable"}, Id::Questionable},
        {{"QUEStionable", "CALibration"}, Id::QuesCalibration},
        {{"QUEStionable", "FREQuency"}, Id::QuesFrequency},
        {{"QUEStionable", "INTegrity"}, Id::QuesIntegrity},
        {{"QUEStionable", "INTegrity", "SIGNal"}, Id::QuesIntegritySignal},
        {{"QUEStionable", "POWer"}, Id::QuesPower},
        {{"QUEStionable", "TEMPerature"}, Id::QuesTemperature},
    };
    // Only entries with the same word count are compared, so "QUES" never matches a longer path.
    for (const auto& named : kNames) {
        if (named.path.size() != words.size())
            continue;
        bool all = true;
        for (std::size_t i = 0; i < words.size() && all; ++i)
            all = MnemonicMatches(words[i], named.path[i]);
        if (all)
            return named.id;
    }
    return std::nullopt;
}

StatusSystem::StatusSystem(std::size_t errorQueueCapacity) : errors_(errorQueueCapacity) {
    PowerOn();
}

void StatusSystem::PowerOn() {
    // Resets every register to its member defaults: condition, event and enable 0, positive filter
    // all ones, negative filter 0.
    registers_ = {};
    Preset();
    errors_.Clear();
    ese_ = 0;
    sre_ = 0;
    esr_ = esr::kPowerOn;
}

void StatusSystem::Clear() {
    esr_ = 0;
    errors_.Clear();
    // Clearing the child event registers turns off their summaries, and Propagate then clears the
    // matching fed bits in the parents' conditions.
    for (auto& r : registers_)
        r.ClearEvent();
    Propagate();
}

void StatusSystem::Preset() {
    for (std::size_t i = 0; i < registers_.size(); ++i) {
        // Relies on the enumerator values 0..7 matching the array positions.
        const auto id = static_cast<Id>(i);
        auto& r = registers_[i];
        const bool top = id == Id::Operation || id == Id::Questionable;
        r.SetEnable(top ? 0 : StatusRegister::kMask);
        r.SetPositiveFilter(StatusRegister::kMask);
        r.SetNegativeFilter(0);
    }
    Propagate();
}

// Example: for Questionable this is bits 3, 4, 5, 8 and 9 (0x0338); for QuesIntegrity it is bit 0;
// for a register with no children it is 0.
std::uint16_t StatusSystem::FedBits(StatusRegisterId id) {
    std::uint16_t bits = 0;
    for (const auto& link : kLinks) {
        if (link.parent == id)
            bits |= link.bit;
    }
    return bits;
}

void StatusSystem::SetCondition(StatusRegisterId id, std::uint16_t mask, bool on) {
    // Fed bits are removed from the mask, so only Propagate ever changes them.
    reg(id).SetConditionBits(static_cast<std::uint16_t>(mask & ~FedBits(id)), on);
    Propagate();
}

void StatusSystem::WriteCondition(StatusRegisterId id, std::uint16_t value) {
    const std::uint16_t fed = FedBits(id);
    auto& r = reg(id);
    // Keeps the current fed bits and takes all other bits from value. For Questionable, writing 0
    // leaves bit 9 set while INTegrity's summary is set.
    r.SetCondition(static_cast<std::uint16_t>((value & ~fed) | (r.condition() & fed)));
    Propagate();
}

// Propagates after the read because the cleared event can turn the summary off.
std::uint16_t StatusSystem::TakeEvent(StatusRegisterId id) {
    const std::uint16_t value = reg(id).TakeEvent();
    Propagate();
    return value;
}

void StatusSystem::SetEnable(StatusRegisterId id, std::uint16_t value) {
    reg(id).SetEnable(value);
    Propagate();
}

// No propagation here: filters only decide which later transitions latch, and Summary depends on
// event and enable alone.
void StatusSystem::SetPositiveFilter(StatusRegisterId id, std::uint16_t value) {
    reg(id).SetPositiveFilter(value);
}

void StatusSystem::SetNegativeFilter(StatusRegisterId id, std::uint16_t value) {
    reg(id).SetNegativeFilter(value);
}

std::uint8_t StatusSystem::TakeEventStatus() {
    const std::uint8_t value = esr_;
    esr_ = 0;
    return value;
}

void StatusSystem::AddError(int code, const std::string& detail) {
    errors_.Push(code, detail);
    // The ESR bit set is whatever EventBitForError returns for the code.
    esr_ |= EventBitForError(code);
}

// One pass is enough because kLinks lists INTegrity:SIGNal before INTegrity's link into
// QUEStionable. Parent bits go through SetConditionBits, so a summary change reaches the parent's
// event register only through the parent's filters.
void StatusSystem::Propagate() {
    for (const auto& link : kLinks)
        reg(link.parent).SetConditionBits(link.bit, reg(link.child).Summary());
}

// MAV and RQS are not set here. The ESB bit is the ESR masked by the ESE.
std::uint8_t StatusSystem::SummaryBits() const {
    std::uint8_t bits = 0;
    if (!errors_.empty())
        bits |= stb::kErrorQueue;
    if (reg(Id::Questionable).Summary())
        bits |= stb::kQuestionable;
    if ((esr_ & ese_) != 0)
        bits |= stb::kEventSummary;
    if (reg(Id::Operation).Summary())
        bits |= stb::kOperation;
    return bits;
}

}  // namespace norvanesa::sim
