// The shared instrument core: one simulated analyzer, its settings, its status system and
// its command table, used by every client session at once.
//
// Thread-safe: every message executes atomically under the instrument's lock, as a real
// instrument processes one message at a time whichever interface it came from. Observers
// are told about changes of the status summary outside that lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/analyzer_settings.h"
#include "simulator/command_tree.h"
#include "simulator/instrument_config.h"
#include "simulator/instrument_subsystem.h"
#include "simulator/model_catalog.h"
#include "simulator/status_system.h"

namespace norvanesa::sim {

/// The instrument-wide part of the status byte at one moment. `generation` grows with every
/// change, so an observer can drop a snapshot older than one it has already seen.
struct StatusSnapshot {
    std::uint64_t generation = 0;
    std::uint8_t summaryBits = 0;    ///< error queue, QUES, ESB, OPER (no MAV, no RQS)
    std::uint8_t requestEnable = 0;  ///< *SRE
};

/// Told when the instrument-wide status summary or the service request enable changes.
/// Called on the thread that made the change, with no instrument lock held; must not
/// subscribe, unsubscribe or destroy sessions from inside the call.
class InstrumentObserver {
public:
    virtual void OnStatusChanged(const StatusSnapshot& snapshot) = 0;

protected:
    ~InstrumentObserver() = default;
};

/// What executing one program message produced.
struct ExecutionResult {
    std::string response;                ///< the response message with its "\n"; empty: none
    std::chrono::milliseconds delay{0};  ///< injected delay before the response leaves
    bool suppressed = false;             ///< a response was made but the "silent" fault ate it
    StatusSnapshot status;               ///< the status after the message
};

class Instrument {
public:
    /// Throws std::invalid_argument for an unknown model, a mode the family does not offer,
    /// or a fault whose header names no command.
    explicit Instrument(InstrumentConfig config);
    ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    const ModelInfo& model() const { return model_; }
    Family family() const { return model_.family; }
    const std::string& serial() const { return config_.serial; }
    const std::string& firmware() const { return config_.firmware; }
    bool quoted_mode_reply() const { return config_.quotedModeReply; }
    const std::vector<std::string>& installed_modes() const { return installedModes_; }
    int self_test_result() const { return config_.selfTestResult; }

    /// Executes one program message (without its terminator). `outputPending` tells whether
    /// the client still has an unread response (the MAV bit of "*STB?").
    ExecutionResult Execute(std::string_view message, bool outputPending = false);
    /// Queues an error (with its event status bit) from outside a message, for example a
    /// transport's -410 or -363.
    void QueueError(int code, const std::string& detail = {});
    StatusSnapshot Status() const;

    void Subscribe(InstrumentObserver* observer);
    void Unsubscribe(InstrumentObserver* observer);

    /// Back to the power-on state: status system, settings, mode, clock and saved states
    /// as after construction. Sessions stay connected.
    void PowerOn();
    /// Sets or clears condition bits of a status register, as the hardware would.
    void SetCondition(StatusRegisterId id, std::uint16_t mask, bool on);
    /// Replaces the fault plan. Throws std::invalid_argument when a header names no command.
    void SetFaults(const FaultPlan& plan);
    FaultPlan faults() const;
    /// Drop-after-bytes budget of the current fault plan, for transports.
    std::optional<std::uint64_t> drop_after() const;
    /// A copy of the analyzer settings.
    AnalyzerSettings settings() const;
    /// Every command pattern of this model, in registration order.
    std::vector<std::string> CommandPatterns() const;

    // ---- for command handlers (the instrument lock is held) ----
    /// *RST: every subsystem back to its reset settings.
    void ResetLocked();
    /// The program message that restores the current settings (no terminator).
    std::string LearnLocked() const;
    /// Executes a stored or learnt program message within the current one.
    void ExecuteNestedLocked(std::string_view message);
    AnalyzerSettings& settings_locked() { return settings_; }
    StatusSystem& status_locked() { return status_; }
    std::map<int, std::string>& saved_states_locked() { return savedStates_; }

private:
    struct ResolvedFault {
        FaultPlan::Fault fault;
        const CommandEntry* entry = nullptr;  ///< nullptr: any
        bool query = false;
    };
    struct MessageFaults;

    void RegisterCommonCommands();
    void ExecuteUnitsLocked(std::string_view message, std::string& response, bool outputPending,
                            MessageFaults* faults, int depth);
    std::vector<ResolvedFault> ResolveFaults(const FaultPlan& plan) const;
    StatusSnapshot SnapshotLocked();
    void Notify(const StatusSnapshot& snapshot);

    InstrumentConfig config_;
    ModelInfo model_;
    std::vector<std::string> installedModes_;
    std::string initialMode_;

    mutable std::mutex mutex_;
    StatusSystem status_;
    AnalyzerSettings settings_;
    std::map<int, std::string> savedStates_;
    CommandTree tree_;
    std::vector<std::unique_ptr<InstrumentSubsystem>> subsystems_;
    FaultPlan plan_;
    std::vector<ResolvedFault> faults_;
    std::uint64_t generation_ = 0;
    std::uint8_t lastBits_ = 0xFF;
    std::uint8_t lastEnable_ = 0xFF;
    std::uint32_t garbageSeed_ = 0x2545F491u;

    std::mutex observersMutex_;
    std::vector<InstrumentObserver*> observers_;
};

}  // namespace norvanesa::sim
