/*
 * Runs SCPI program messages for one simulated analyzer model and lets a fault plan distort the
 * results. The constructor checks the model and modes, builds the command tree from common, status
 * and subsystem commands, and only then resolves the fault plan against that tree. Execute takes
 * mutex_, runs each program unit through ExecuteUnitsLocked, reshapes any response by the faults
 * that fired, and takes a status snapshot. Observers get that snapshot only after mutex_ is
 * released. The Locked helpers rely on mutex_ being held by their caller, or run during
 * construction.
 */
#include "simulator/instrument.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "simulator/command_context.h"
#include "simulator/diagnostic_subsystem.h"
#include "simulator/program_parser.h"
#include "simulator/response_format.h"
#include "simulator/scpi_error.h"
#include "simulator/settings_subsystem.h"
#include "simulator/status_commands.h"

namespace norvanesa::sim {

namespace {

// Execute starts at depth 0 and ExecuteNestedLocked at 1; any depth above 2 fails with an
// execution error instead of recursing.
constexpr int kMaxNesting = 2;

// Lengths must match first; each char is cast to unsigned char because std::toupper is undefined
// for negative values other than EOF.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Faults that fired while one message executed.
struct Instrument::MessageFaults {
    // Sum of the delays of header faults that matched; Execute adds header-less delays once per
    // message.
    std::chrono::milliseconds delay{0};
    bool silent = false;
    bool garbage = false;
    // Absent when no lying-block fault matched; otherwise the fault's value, or -1 when the fault
    // carries none.
    std::optional<std::int64_t> lie;  ///< claimed block length; -1: default
};

Instrument::Instrument(InstrumentConfig config)
    : config_(std::move(config)), status_(config_.errorQueueCapacity) {
    const auto info = FindModel(config_.model);
    if (!info)
        throw std::invalid_argument("unknown model '" + config_.model + "'");
    model_ = *info;
    const auto catalogue = ModeCatalogue(model_.family);
    // An empty list installs the whole family catalogue. Otherwise each name is matched
    // case-insensitively, stored in catalogue spelling, and repeats are skipped, so "sa" and "SA"
    // give one "SA".
    if (config_.installedModes.empty()) {
        installedModes_ = catalogue;
    } else {
        for (const auto& mode : config_.installedModes) {
            auto it = std::find_if(catalogue.begin(), catalogue.end(),
                                   [&](const std::string& m) { return EqualsIgnoreCase(m, mode); });
            if (it == catalogue.end())
                throw std::invalid_argument("mode '" + mode + "' is not offered by the " +
                                            std::string(FamilyName(model_.family)) + " family");
            if (std::find(installedModes_.begin(), installedModes_.end(), *it) ==
                installedModes_.end())
                installedModes_.push_back(*it);
        }
    }
    // With no configured initial mode, SA is chosen if installed, else the first installed mode;
    // either way it must match an installed mode.
    std::string initial = config_.initialMode;
    if (initial.empty()) {
        initial =
            std::find(installedModes_.begin(), installedModes_.end(), "SA") != installedModes_.end()
                ? "SA"
                : installedModes_.front();
    }
    auto it = std::find_if(installedModes_.begin(), installedModes_.end(),
                           [&](const std::string& m) { return EqualsIgnoreCase(m, initial); });
    if (it == installedModes_.end())
        throw std::invalid_argument("initial mode '" + initial + "' is not installed");
    initialMode_ = *it;
    settings_.mode = initialMode_;

    // Every command is registered before faults are resolved, because ResolveFaults looks fault
    // headers up in tree_.
    RegisterCommonCommands();
    RegisterStatusCommands(tree_, model_.family);
    subsystems_.push_back(std::make_unique<SettingsSubsystem>(*this));
    subsystems_.push_back(std::make_unique<DiagnosticSubsystem>(config_.maxDiagnosticBlock));
    for (auto& subsystem : subsystems_)
        subsystem->Register(tree_);
    ResetLocked();
    plan_ = config_.faults;
    faults_ = ResolveFaults(plan_);
}

Instrument::~Instrument() = default;

// A fault without a header keeps entry null and later matches every query. A fault with a header
// must parse as one unit with no error and no parameters, and it must resolve; a ScpiException
// from Resolve becomes the same invalid_argument. Only the first unit of the header is read.
std::vector<Instrument::ResolvedFault> Instrument::ResolveFaults(const FaultPlan& plan) const {
    std::vector<ResolvedFault> resolved;
    for (const auto& fault : plan.faults) {
        ResolvedFault r{fault, nullptr, true};
        if (!fault.header.empty()) {
            ProgramParser parser(fault.header);
            ProgramUnit unit;
            if (!parser.Next(unit) || unit.error != 0 || !unit.params.empty())
                throw std::invalid_argument("fault header '" + fault.header + "' is malformed");
            std::optional<CommandTree::Match> match;
            try {
                match = tree_.Resolve(unit.nodes, unit.common);
            } catch (const ScpiException&) {
            }
            if (!match)
                throw std::invalid_argument("fault header '" + fault.header +
                                            "' names no command of this model");
            r.entry = match->entry;
            r.query = unit.query;
        }
        resolved.push_back(std::move(r));
    }
    return resolved;
}

void Instrument::ResetLocked() {
    for (auto& subsystem : subsystems_)
        subsystem->Reset(status_);
}

// Joins the non-empty subsystem parts with ';', so parts "A", "" and "B" give "A;B".
std::string Instrument::LearnLocked() const {
    std::string out;
    for (const auto& subsystem : subsystems_) {
        std::string part;
        subsystem->AppendLearn(part);
        if (part.empty())
            continue;
        if (!out.empty())
            out += ';';
        out += part;
    }
    return out;
}

// Runs at depth 1 with no fault tracking; any output it produces is thrown away.
void Instrument::ExecuteNestedLocked(std::string_view message) {
    std::string ignored;
    ExecuteUnitsLocked(message, ignored, false, nullptr, 1);
}

void Instrument::ExecuteUnitsLocked(std::string_view message, std::string& response,
                                    bool outputPending, MessageFaults* faults, int depth) {
    if (depth > kMaxNesting)
        throw ScpiException(err::kExecutionError, "nesting too deep");
    ProgramParser parser(message);
    ProgramUnit unit;
    // Given ":SENS:FREQ 1;SPAN 2", the first unit leaves path as [SENS], so SPAN resolves as
    // SENS:SPAN. Common units neither use nor change path.
    std::vector<HeaderNode> path;  // the current path: nodes of the last compound header but one
    std::vector<HeaderNode> nodes;
    while (parser.Next(unit)) {
        // A parse error is queued and only that unit is skipped; later units still run.
        if (unit.error != 0) {
            status_.AddError(unit.error, unit.detail);
            continue;
        }
        // If the unit throws, the response is cut back to this mark so no partial output remains.
        const std::size_t mark = response.size();
        try {
            if (unit.common || unit.absolute) {
                nodes = unit.nodes;
            } else {
                nodes = path;
                nodes.insert(nodes.end(), unit.nodes.begin(), unit.nodes.end());
            }
            // The path moves before Resolve, so even a unit that then fails changes the path for
            // the units after it.
            if (!unit.common)
                path.assign(nodes.begin(), nodes.end() - 1);
            const auto match = tree_.Resolve(nodes, unit.common);
            if (!match)
                throw ScpiException(err::kUndefinedHeader);
            const CommandHandler& handler =
                unit.query ? match->entry->query : match->entry->command;
            if (!handler)
                throw ScpiException(err::kUndefinedHeader);
            Arguments args(unit.params);
            CommandContext context(*this, status_, args, *match, response, outputPending);
            handler(context);
            // Faults are checked only after the handler succeeds, and only when Execute passed a
            // MessageFaults. Each matching fault acts once per matching unit, so two matching
            // queries double a header delay.
            if (faults != nullptr) {
                for (const auto& f : faults_) {
                    const bool matches = f.entry == nullptr
                                             ? unit.query
                                             : (f.entry == match->entry && f.query == unit.query);
                    if (!matches)
                        continue;
                    switch (f.fault.kind) {
                        case FaultPlan::Kind::Delay:
                            if (f.entry != nullptr)
                                faults->delay += std::chrono::milliseconds(f.fault.value);
                            break;
                        case FaultPlan::Kind::Silent:
                            faults->silent = true;
                            break;
                        case FaultPlan::Kind::Garbage:
                            faults->garbage = true;
                            break;
                        case FaultPlan::Kind::LyingBlock:
                            faults->lie = f.fault.hasValue ? f.fault.value : -1;
                            break;
                        case FaultPlan::Kind::Error:
                            status_.AddError(static_cast<int>(f.fault.value), "injected");
                            break;
                        // Drop has no effect on execution; its count is read through drop_after.
                        case FaultPlan::Kind::Drop:
                            break;
                    }
                }
            }
        } catch (const ScpiException& e) {
            response.resize(mark);
            status_.AddError(e.code(), e.detail());
        }
    }
}

ExecutionResult Instrument::Execute(std::string_view message, bool outputPending) {
    ExecutionResult result;
    {
        std::lock_guard lock(mutex_);
        MessageFaults faults;
        ExecuteUnitsLocked(message, result.response, outputPending, &faults, 0);
        // A message without a response gets no header-less delay and no response faults. When
        // several faults fire, silent beats garbage and garbage beats a lying block.
        if (!result.response.empty()) {
            for (const auto& f : faults_) {
                if (f.fault.kind == FaultPlan::Kind::Delay && f.entry == nullptr)
                    faults.delay += std::chrono::milliseconds(f.fault.value);
            }
            if (faults.silent) {
                result.response.clear();
                result.suppressed = true;
            } else if (faults.garbage) {
                // Twenty-four bytes come from the top byte of a seed advanced by a
                // multiply-and-add step each time. '\n' is replaced by 0x7f so only the appended
                // newline ends the junk.
                std::string junk;
                for (int i = 0; i < 24; ++i) {
                    garbageSeed_ = garbageSeed_ * 1664525u + 1013904223u;
                    char c = static_cast<char>(garbageSeed_ >> 24);
                    junk += c == '\n' ? '\x7f' : c;
                }
                result.response = std::move(junk);
            } else if (faults.lie) {
                // Keep the data; make the header claim more bytes than follow.
                std::string data = std::move(result.response);
                // Removes an existing definite-length header: "#15hello" has one length digit, so
                // three chars go and "hello" remains.
                if (data.size() >= 2 && data[0] == '#' && data[1] >= '1' && data[1] <= '9') {
                    const std::size_t digits = static_cast<std::size_t>(data[1] - '0');
                    data.erase(0, std::min(data.size(), 2 + digits));
                }
                // With no value the claim exceeds the data by 1024, so 5 data bytes are announced
                // as 1029.
                const std::size_t claimed =
                    *faults.lie >= 0 ? static_cast<std::size_t>(*faults.lie) : data.size() + 1024;
                result.response.clear();
                AppendBlockHeader(result.response, claimed);
                result.response += data;
            }
            if (!result.response.empty())
                result.response += '\n';
        }
        // The delay is only reported in the result; Execute does not wait here.
        result.delay = faults.delay;
        result.status = SnapshotLocked();
    }
    // Observers are called only after mutex_ is released.
    Notify(result.status);
    return result;
}

void Instrument::QueueError(int code, const std::string& detail) {
    StatusSnapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        status_.AddError(code, detail);
        snapshot = SnapshotLocked();
    }
    Notify(snapshot);
}

// Bumps generation only when the summary bits or the request enable differ from the last snapshot,
// so two snapshots with equal state share one generation.
StatusSnapshot Instrument::SnapshotLocked() {
    StatusSnapshot snapshot;
    snapshot.summaryBits = status_.SummaryBits();
    snapshot.requestEnable = status_.request_enable();
    if (snapshot.summaryBits != lastBits_ || snapshot.requestEnable != lastEnable_) {
        ++generation_;
        lastBits_ = snapshot.summaryBits;
        lastEnable_ = snapshot.requestEnable;
    }
    snapshot.generation = generation_;
    return snapshot;
}

// Reads the current bits without touching generation_ or the last values, so a later
// SnapshotLocked still counts any change.
StatusSnapshot Instrument::Status() const {
    std::lock_guard lock(mutex_);
    return StatusSnapshot{generation_, status_.SummaryBits(), status_.request_enable()};
}

// observersMutex_ stays held while each observer runs.
void Instrument::Notify(const StatusSnapshot& snapshot) {
    std::lock_guard lock(observersMutex_);
    for (auto* observer : observers_)
        observer->OnStatusChanged(snapshot);
}

void Instrument::Subscribe(InstrumentObserver* observer) {
    std::lock_guard lock(observersMutex_);
    observers_.push_back(observer);
}

void Instrument::Unsubscribe(InstrumentObserver* observer) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// Power-on clears settings and saved states and resets every subsystem, but the fault plan stays.
void Instrument::PowerOn() {
    StatusSnapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        status_.PowerOn();
        settings_ = AnalyzerSettings{};
        settings_.mode = initialMode_;
        savedStates_.clear();
        ResetLocked();
        snapshot = SnapshotLocked();
    }
    Notify(snapshot);
}

void Instrument::SetCondition(StatusRegisterId id, std::uint16_t mask, bool on) {
    StatusSnapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        status_.SetCondition(id, mask, on);
        snapshot = SnapshotLocked();
    }
    Notify(snapshot);
}

// Resolving first means a malformed plan throws before plan_ or faults_ changes, leaving the old
// plan in force.
void Instrument::SetFaults(const FaultPlan& plan) {
    std::lock_guard lock(mutex_);
    faults_ = ResolveFaults(plan);
    plan_ = plan;
}

FaultPlan Instrument::faults() const {
    std::lock_guard lock(mutex_);
    return plan_;
}

std::optional<std::uint64_t> Instrument::drop_after() const {
    std::lock_guard lock(mutex_);
    return plan_.DropAfter();
}

AnalyzerSettings Instrument::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

std::vector<std::string> Instrument::CommandPatterns() const {
    return tree_.Patterns();
}

}  // namespace norvanesa::sim
