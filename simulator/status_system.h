// The instrument's IEEE 488.2 / SCPI status system: the standard event status register with
// its enable mask, the service request enable mask, the error queue, and the OPERation and
// QUEStionable register trees with their summaries into the status byte.
//
// Not thread-safe by itself: the Instrument guards it with its lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "simulator/error_queue.h"
#include "simulator/status_register.h"

namespace norvanesa::sim {

enum class StatusRegisterId {
    Operation,
    Questionable,
    QuesCalibration,
    QuesFrequency,
    QuesIntegrity,
    QuesIntegritySignal,
    QuesPower,
    QuesTemperature,
};
inline constexpr std::size_t kStatusRegisterCount = 8;

/// Register by its SCPI path below STATus, short or long form, any case ("QUES:TEMP",
/// "questionable:integrity:signal", "OPER").
std::optional<StatusRegisterId> StatusRegisterFromPath(std::string_view path);

/// Status byte bits.
namespace stb {
inline constexpr std::uint8_t kErrorQueue = 4;
inline constexpr std::uint8_t kQuestionable = 8;
inline constexpr std::uint8_t kMessageAvailable = 16;
inline constexpr std::uint8_t kEventSummary = 32;
inline constexpr std::uint8_t kRequestService = 64;
inline constexpr std::uint8_t kOperation = 128;
}  // namespace stb

/// Standard event status register bits.
namespace esr {
inline constexpr std::uint8_t kOperationComplete = 1;
inline constexpr std::uint8_t kQueryError = 4;
inline constexpr std::uint8_t kDeviceError = 8;
inline constexpr std::uint8_t kExecutionError = 16;
inline constexpr std::uint8_t kCommandError = 32;
inline constexpr std::uint8_t kPowerOn = 128;
}  // namespace esr

/// Where each sub-register's summary lands in its parent's condition register.
/// QUES bits follow SCPI: POWer 3, TEMPerature 4, FREQuency 5, CALibration 8, and INTegrity
/// takes bit 9; INTegrity:SIGNal reports into bit 0 of INTegrity.
namespace ques {
inline constexpr std::uint16_t kPower = 1u << 3;
inline constexpr std::uint16_t kTemperature = 1u << 4;
inline constexpr std::uint16_t kFrequency = 1u << 5;
inline constexpr std::uint16_t kCalibration = 1u << 8;
inline constexpr std::uint16_t kIntegrity = 1u << 9;
inline constexpr std::uint16_t kIntegritySignal = 1u << 0;  ///< in QUES:INT
}  // namespace ques

/// OPERation condition bits the simulator drives.
namespace oper {
inline constexpr std::uint16_t kCalibrating = 1u << 0;
inline constexpr std::uint16_t kSweeping = 1u << 3;
}  // namespace oper

class StatusSystem {
public:
    explicit StatusSystem(std::size_t errorQueueCapacity = 32);

    /// Power-on state: registers preset, events, ESE and SRE cleared, ESR = power on.
    void PowerOn();
    /// `*CLS`: clears the event status register, every event register and the error queue;
    /// enable masks and filters stay.
    void Clear();
    /// `STAT:PRES`: OPER and QUES enables 0; every positive filter all ones, every negative
    /// filter 0; the enables of the sub-registers all ones, so their conditions reach
    /// QUES, whose enable then decides. Event registers stay.
    void Preset();

    StatusRegister& reg(StatusRegisterId id) { return registers_[static_cast<std::size_t>(id)]; }
    const StatusRegister& reg(StatusRegisterId id) const {
        return registers_[static_cast<std::size_t>(id)];
    }
    /// Sets condition bits of a register (bits fed by a sub-register are left alone) and
    /// propagates summaries.
    void SetCondition(StatusRegisterId id, std::uint16_t mask, bool on);
    /// Replaces a register's condition (bits fed by sub-registers kept) and propagates.
    void WriteCondition(StatusRegisterId id, std::uint16_t value);
    /// Destructive read of an event register; propagates.
    std::uint16_t TakeEvent(StatusRegisterId id);
    void SetEnable(StatusRegisterId id, std::uint16_t value);
    void SetPositiveFilter(StatusRegisterId id, std::uint16_t value);
    void SetNegativeFilter(StatusRegisterId id, std::uint16_t value);

    std::uint8_t event_status() const { return esr_; }
    std::uint8_t TakeEventStatus();
    void SetEventBits(std::uint8_t bits) { esr_ |= bits; }
    std::uint8_t event_enable() const { return ese_; }
    void SetEventEnable(std::uint8_t value) { ese_ = value; }
    /// Bit 6 of the service request enable is always 0.
    std::uint8_t request_enable() const { return sre_; }
    void SetRequestEnable(std::uint8_t value) { sre_ = value & static_cast<std::uint8_t>(~0x40); }

    /// Queues an error and sets its standard event status bit.
    void AddError(int code, const std::string& detail = {});
    ErrorQueue& errors() { return errors_; }
    const ErrorQueue& errors() const { return errors_; }

    /// Status byte bits owned by the instrument: error queue (4), QUES (8), ESB (32), OPER
    /// (128). MAV (16) belongs to each client's output queue and RQS/MSS (64) is computed
    /// by whoever reads the byte.
    std::uint8_t SummaryBits() const;

private:
    void Propagate();
    static std::uint16_t FedBits(StatusRegisterId id);

    std::array<StatusRegister, kStatusRegisterCount> registers_{};
    ErrorQueue errors_;
    std::uint8_t esr_ = 0;
    std::uint8_t ese_ = 0;
    std::uint8_t sre_ = 0;
};

}  // namespace norvanesa::sim
