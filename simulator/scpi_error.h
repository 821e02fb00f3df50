// SCPI error numbers, their standard texts, and the exception that command handlers throw
// to put an error into the instrument's error queue.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norvanesa::sim {

/// Standard SCPI / IEEE 488.2 error numbers used by the simulator.
namespace err {
inline constexpr int kNoError = 0;
inline constexpr int kCommandError = -100;
inline constexpr int kInvalidCharacter = -101;
inline constexpr int kSyntaxError = -102;
inline constexpr int kInvalidSeparator = -103;
inline constexpr int kDataTypeError = -104;
inline constexpr int kParameterNotAllowed = -108;
inline constexpr int kMissingParameter = -109;
inline constexpr int kProgramMnemonicTooLong = -112;
inline constexpr int kUndefinedHeader = -113;
inline constexpr int kHeaderSuffixOutOfRange = -114;
inline constexpr int kNumericDataError = -120;
inline constexpr int kInvalidSuffix = -131;
inline constexpr int kSuffixNotAllowed = -138;
inline constexpr int kInvalidStringData = -151;
inline constexpr int kInvalidBlockData = -161;
inline constexpr int kExecutionError = -200;
inline constexpr int kSettingsConflict = -221;
inline constexpr int kDataOutOfRange = -222;
inline constexpr int kTooMuchData = -223;
inline constexpr int kIllegalParameterValue = -224;
inline constexpr int kHardwareMissing = -241;
inline constexpr int kDeviceSpecificError = -300;
inline constexpr int kSelfTestFailed = -330;
inline constexpr int kQueueOverflow = -350;
inline constexpr int kInputBufferOverrun = -363;
inline constexpr int kQueryError = -400;
inline constexpr int kQueryInterrupted = -410;
inline constexpr int kQueryUnterminated = -420;
}  // namespace err

/// Standard text of an error number ("Undefined header" for -113). Unknown negative numbers
/// get the text of their class (-1xx "Command error", ...); positive numbers
/// "Device specific error".
std::string_view ErrorText(int code);

/// The standard event status register bit that an error of this number sets: command errors
/// (-100..-199) 32, execution errors (-200..-299) 16, device-dependent errors (-300..-399 and
/// positive numbers) 8, query errors (-400..-499) 4, power on (-500..) 128, user request 64,
/// request control 2, operation complete 1. 0 for code 0.
std::uint8_t EventBitForError(int code);

/// Thrown by command handlers and the parser; the engine queues the error and carries on
/// with the next message unit. `detail` is appended to the standard text after ";".
class ScpiException : public std::runtime_error {
public:
    explicit ScpiException(int code, std::string detail = {});
    int code() const noexcept { return code_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    int code_;
    std::string detail_;
};

}  // namespace norvanesa::sim
