/*
 * Handles the calibration, display, hard-copy, reference-oscillator, clock, sweep and mode
 * commands, all reading and writing the shared AnalyzerSettings through
 * instrument_.settings_locked(). Register adds to the CommandTree only the kCommands rows whose
 * family mask contains this instrument's family. It wraps the member-function pointers in closures
 * and gives rows limited to spectrum mode a check on the current mode. Reset restores these fields
 * to their defaults, and AppendLearn writes them as semicolon-joined commands in an order that
 * lets replaying them restore the fields. The clock is not stored: date and time are the system
 * clock plus clockOffset, which SetDate and SetTime shift.
 */
#include "simulator/settings_subsystem.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include "simulator/command_context.h"
#include "simulator/instrument.h"
#include "simulator/response_format.h"
#include "simulator/scpi_error.h"
#include "simulator/screen_renderer.h"

namespace norvanesa::sim {

namespace {

// A title of exactly 60 characters is accepted; 61 is rejected with too-much-data.
constexpr std::size_t kMaxTitle = 60;

// Family sets.
constexpr unsigned kKvr = 1u << static_cast<unsigned>(Family::KVR);
constexpr unsigned kTlm = 1u << static_cast<unsigned>(Family::TLM);
constexpr unsigned kMrq = 1u << static_cast<unsigned>(Family::MRQ);
constexpr unsigned kDzn = 1u << static_cast<unsigned>(Family::DZN);
// Register tests row.families against 1 shifted by the instrument's family, so a row exists for
// exactly the families whose bits it sets.
constexpr unsigned kAll = kKvr | kTlm | kMrq | kDzn;

using Handler = void (SettingsSubsystem::*)(CommandContext&);

// A null command or query pointer means that form does not exist for the pattern. For example,
// :HCOPy:SDUMp:DATA is query-only and :HCOPy[:IMMediate] is command-only. Register passes an empty
// handler to the tree for it.
struct CommandRow {
    std::string_view pattern;
    unsigned families;
    Handler command;
    Handler query;
    bool spectrumModeOnly;  ///< exists only while the SA mode is selected
};

// The command set of each family.
//   TLM models have no time correction, no reference-oscillator commands, no hard-copy
//   colour commands, and their automatic alignment has no ALERT setting.
//   DZN models have no display title and no reference output.
//   Only KVR models have the custom hard-copy device and the screen dump.
constexpr CommandRow kCommands[] = {
    {":CALibration:AUTO", kAll, &SettingsSubsystem::SetCalibrationAuto,
     &SettingsSubsystem::GetCalibrationAuto, false},
    {":CALibration[:ALL]", kAll, &SettingsSubsystem::Calibrate, &SettingsSubsystem::CalibrateQuery,
     false},
    {":CALibration:TCORrection", kKvr | kMrq | kDzn, &SettingsSubsystem::SetTimeCorrection,
     &SettingsSubsystem::GetTimeCorrection, false},
    {":DISPlay:ENABle", kAll, &SettingsSubsystem::SetDisplayEnabled,
     &SettingsSubsystem::GetDisplayEnabled, false},
    {":DISPlay:ANNotation:TITLe:DATA", kKvr | kTlm | kMrq, &SettingsSubsystem::SetTitle,
     &SettingsSubsystem::GetTitle, true},
    {":HCOPy[:IMMediate]", kAll, &SettingsSubsystem::Print, nullptr, false},
    {":HCOPy:DEVice:TYPE", kKvr, &SettingsSubsystem::SetDeviceType,
     &SettingsSubsystem::GetDeviceType, false},
    {":HCOPy:DEVice:COLor", kKvr | kMrq, &SettingsSubsystem::SetDeviceColor,
     &SettingsSubsystem::GetDeviceColor, false},
    {":HCOPy:IMAGe:COLor[:STATe]", kKvr | kMrq, &SettingsSubsystem::SetImageColor,
     &SettingsSubsystem::GetImageColor, false},
    {":HCOPy:SDUMp:DATA", kKvr, nullptr, &SettingsSubsystem::GetScreenDump, false},
    {"[:SENSe]:ROSCillator:EXTernal:FREQuency", kKvr | kMrq | kDzn,
     &SettingsSubsystem::SetExternalReference, &SettingsSubsystem::GetExternalReference, false},
    {"[:SENSe]:ROSCillator:OUTPut[:STATe]", kKvr | kMrq, &SettingsSubsystem::SetReferenceOutput,
     &SettingsSubsystem::GetReferenceOutput, false},
    {"[:SENSe]:ROSCillator:SOURce", kKvr | kMrq | kDzn, &SettingsSubsystem::SetReferenceSource,
     &SettingsSubsystem::GetReferenceSource, false},
    {":SYSTem:DATE", kAll, &SettingsSubsystem::SetDate, &SettingsSubsystem::GetDate, false},
    {":SYSTem:TIME", kAll, &SettingsSubsystem::SetTime, &SettingsSubsystem::GetTime, false},
    {":INITiate:CONTinuous", kAll, &SettingsSubsystem::SetContinuous,
     &SettingsSubsystem::GetContinuous, false},
    {":INSTrument[:SELect]", kAll, &SettingsSubsystem::SelectMode, &SettingsSubsystem::GetMode,
     false},
    {":INSTrument:CATalog", kAll, nullptr, &SettingsSubsystem::GetModeCatalogue, false},
};

// Every query and parameterless command calls this, so extra parameters are rejected by args().
void NoParameters(CommandContext& ctx) {
    ctx.args().ExpectCount(0, 0);
}

// Booleans are reported as 1 and 0, not ON and OFF.
std::string OnOff(bool value) {
    return value ? "1" : "0";
}

// Civil date arithmetic on days since 1970-01-01 (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the previous year and the leap
    // day falls at the end. era uses floor division so that negative years work. Example:
    // 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080; then 4*146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Inverse of DaysFromCivil. Example: z = 0 becomes 719468, giving era 4, doe 135080, yoe 369,
    // doy 306 and mp 10. That yields d = 1, m = 1 and y = 369 + 1600 + 1 = 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

unsigned DaysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule. m must be in 1..12 because it indexes kDays; SetDate range-checks it
    // first.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

std::int64_t InstrumentSeconds(const AnalyzerSettings& s) {
    // Seconds since the system clock's epoch, truncated to whole seconds, then shifted by the
    // offset that SetDate and SetTime maintain.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(now).count() + s.clockOffset.count();
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    // Rounds toward negative infinity, unlike /. Example: FloorDiv(-1, 86400) is 0 - 1 = -1, so
    // one second before midnight falls on the previous day with time of day 86399.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The size check comes first, so std::equal never reads past the end of b. Whole words are
    // compared; no short mnemonic form matches.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

void SettingsSubsystem::Register(CommandTree& tree) {
    const unsigned family = 1u << static_cast<unsigned>(instrument_.family());
    for (const auto& row : kCommands) {
        if ((row.families & family) == 0)
            continue;
        CommandHandler command;
        CommandHandler query;
        if (row.command)
            command = [this, h = row.command](CommandContext& ctx) { (this->*h)(ctx); };
        if (row.query)
            query = [this, h = row.query](CommandContext& ctx) { (this->*h)(ctx); };
        Availability available;
        if (row.spectrumModeOnly)
            available = [this] { return instrument_.settings_locked().mode == "SA"; };
        tree.Add(row.pattern, std::move(command), std::move(query), std::move(available));
    }
}

void SettingsSubsystem::Reset(StatusSystem& status) {
    AnalyzerSettings& s = instrument_.settings_locked();
    // Only this subsystem's fields are restored. mode, clockOffset and the calibration and
    // printout counters keep their values.
    const AnalyzerSettings defaults;
    s.calibrationAuto = defaults.calibrationAuto;
    s.timeCorrection = defaults.timeCorrection;
    s.displayEnabled = defaults.displayEnabled;
    s.title = defaults.title;
    s.hardcopyDevice = defaults.hardcopyDevice;
    s.hardcopyDeviceColor = defaults.hardcopyDeviceColor;
    s.hardcopyImageColor = defaults.hardcopyImageColor;
    s.externalReference = defaults.externalReference;
    s.referenceOutput = defaults.referenceOutput;
    s.referenceSource = defaults.referenceSource;
    s.continuous = defaults.continuous;
    // The sweeping condition mirrors continuous, as SetContinuous does.
    status.SetCondition(StatusRegisterId::Operation, oper::kSweeping, s.continuous);
}

void SettingsSubsystem::AppendLearn(std::string& out) const {
    const AnalyzerSettings& s = instrument_.settings_locked();
    const Family family = instrument_.family();
    auto add = [&](const std::string& unit) {
        // A separator is added whenever out already has text, including units appended earlier by
        // other code.
        if (!out.empty())
            out += ';';
        out += unit;
    };
    static constexpr std::string_view kAuto[] = {"ON", "OFF", "ALERT"};
    static constexpr std::string_view kCorrection[] = {"AUTO", "ON", "OFF"};
    // The enum value indexes the word table, so the order ON, OFF, ALERT must match
    // CalibrationAuto and the Choice list in SetCalibrationAuto.
    add(":CAL:AUTO " + std::string(kAuto[static_cast<int>(s.calibrationAuto)]));
    // The family checks here match the masks in kCommands, so the learn string holds only commands
    // this model accepts.
    if (family != Family::TLM)
        add(":CAL:TCOR " + std::string(kCorrection[static_cast<int>(s.timeCorrection)]));
    add(":DISP:ENAB " + OnOff(s.displayEnabled));
    if (family == Family::KVR)
        add(":HCOP:DEV:TYPE " + s.hardcopyDevice);
    if (family == Family::KVR || family == Family::MRQ) {
        add(std::string(":HCOP:DEV:COL ") + (s.hardcopyDeviceColor ? "YES" : "NO"));
        add(":HCOP:IMAG:COL " + OnOff(s.hardcopyImageColor));
    }
    if (family != Family::TLM) {
        add(":ROSC:EXT:FREQ " + FormatReal(s.externalReference));
        add(std::string(":ROSC:SOUR ") +
            (s.referenceSource == RefSource::Internal ? "INT" : "EXT"));
    }
    if (family == Family::KVR || family == Family::MRQ)
        add(":ROSC:OUTP " + OnOff(s.referenceOutput));
    add(":INIT:CONT " + OnOff(s.continuous));
    // The title belongs to the SA mode: select it to restore the title, then return.
    const auto& modes = instrument_.installed_modes();
    // The title command exists only in SA mode, so SA is selected before the title is replayed.
    // The final :INST:SEL then restores the saved mode.
    if (family != Family::DZN && std::find(modes.begin(), modes.end(), "SA") != modes.end()) {
        add(":INST:SEL SA");
        add(":DISP:ANN:TITL:DATA " + QuoteString(s.title));
    }
    add(":INST:SEL " + s.mode);
}

// ---- calibration ----

void SettingsSubsystem::SetCalibrationAuto(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    const Parameter& p = ctx.args().at(0);
    CalibrationAuto value;
    // Character data is matched against the words, and their index becomes the enum value. Other
    // parameters go through Boolean, so 1 and 0 give On and Off.
    if (p.kind == Parameter::Kind::Character) {
        const auto choice = ctx.args().Choice(0, {"ON", "OFF", "ALERT"});
        value = static_cast<CalibrationAuto>(choice);
    } else {
        value = ctx.args().Boolean(0) ? CalibrationAuto::On : CalibrationAuto::Off;
    }
    // ALERT is parsed first and then refused on TLM models, so it gives an illegal-value error
    // rather than a parse error.
    if (value == CalibrationAuto::Alert && instrument_.family() == Family::TLM)
        throw ScpiException(err::kIllegalParameterValue, "ALERT");
    instrument_.settings_locked().calibrationAuto = value;
}

void SettingsSubsystem::GetCalibrationAuto(CommandContext& ctx) {
    NoParameters(ctx);
    const auto value = instrument_.settings_locked().calibrationAuto;
    // TLM firmware reports the automatic alignment as a plain boolean.
    if (instrument_.family() == Family::TLM) {
        // The TLM reply is 1 only for On.
        ctx.Respond(OnOff(value == CalibrationAuto::On));
        return;
    }
    static constexpr std::string_view kWords[] = {"ON", "OFF", "ALERT"};
    ctx.Respond(kWords[static_cast<int>(value)]);
}

void SettingsSubsystem::Calibrate(CommandContext& ctx) {
    NoParameters(ctx);
    // The alignment runs to completion here; the CALibrating bit rises and falls, so the
    // OPERation event register records it through the transition filters.
    ctx.status().SetCondition(StatusRegisterId::Operation, oper::kCalibrating, true);
    ++instrument_.settings_locked().calibrations;
    ctx.status().SetCondition(StatusRegisterId::Operation, oper::kCalibrating, false);
}

void SettingsSubsystem::CalibrateQuery(CommandContext& ctx) {
    Calibrate(ctx);
    // The alignment has already run, so the query always replies 0.
    ctx.Respond("0");
}

void SettingsSubsystem::SetTimeCorrection(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    // The Choice index is cast straight to the enum, so AUTO, ON, OFF must stay in the same order
    // as TimeCorrection and the reply tables.
    instrument_.settings_locked().timeCorrection =
        static_cast<TimeCorrection>(ctx.args().Choice(0, {"AUTO", "ON", "OFF"}));
}

void SettingsSubsystem::GetTimeCorrection(CommandContext& ctx) {
    NoParameters(ctx);
    static constexpr std::string_view kWords[] = {"AUTO", "ON", "OFF"};
    ctx.Respond(kWords[static_cast<int>(instrument_.settings_locked().timeCorrection)]);
}

// ---- display ----

void SettingsSubsystem::SetDisplayEnabled(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    instrument_.settings_locked().displayEnabled = ctx.args().Boolean(0);
}

void SettingsSubsystem::GetDisplayEnabled(CommandContext& ctx) {
    NoParameters(ctx);
    ctx.Respond(OnOff(instrument_.settings_locked().displayEnabled));
}

void SettingsSubsystem::SetTitle(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    const std::string& title = ctx.args().String(0);
    // Length is measured in bytes of the decoded string.
    if (title.size() > kMaxTitle)
        throw ScpiException(err::kTooMuchData, "title longer than 60 characters");
    instrument_.settings_locked().title = title;
}

void SettingsSubsystem::GetTitle(CommandContext& ctx) {
    NoParameters(ctx);
    ctx.Respond(QuoteString(instrument_.settings_locked().title));
}

// ---- hard copy ----

void SettingsSubsystem::Print(CommandContext& ctx) {
    NoParameters(ctx);
    ++instrument_.settings_locked().printouts;
}

void SettingsSubsystem::SetDeviceType(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    static constexpr std::string_view kTypes[] = {"CUST", "PCL", "PS"};
    // The short form from kTypes is stored, so CUSTom is saved and reported as CUST by the query
    // and by the learn string.
    instrument_.settings_locked().hardcopyDevice =
        std::string(kTypes[ctx.args().Choice(0, {"CUSTom", "PCL", "PS"})]);
}

void SettingsSubsystem::GetDeviceType(CommandContext& ctx) {
    NoParameters(ctx);
    ctx.Respond(instrument_.settings_locked().hardcopyDevice);
}

void SettingsSubsystem::SetDeviceColor(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    const Parameter& p = ctx.args().at(0);
    bool value;
    // YES and NO are accepted as character words. Any other character data, such as ON, goes
    // through Boolean.
    if (p.kind == Parameter::Kind::Character &&
        (MatchesMnemonic(p.raw, "YES") || MatchesMnemonic(p.raw, "NO")))
        value = MatchesMnemonic(p.raw, "YES");
    else
        value = ctx.args().Boolean(0);
    instrument_.settings_locked().hardcopyDeviceColor = value;
}

void SettingsSubsystem::GetDeviceColor(CommandContext& ctx) {
    NoParameters(ctx);
    ctx.Respond(instrument_.settings_locked().hardcopyDeviceColor ? "YES" : "NO");
}

void SettingsSubsystem::SetImageColor(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    instrument_.settings_locked().hardcopyImageColor = ctx.args().Boolean(0);
}

void SettingsSubsystem::GetImageColor(CommandContext& ctx) {
    NoParameters(ctx);
    ctx.Respond(OnOff(instrument_.settings_locked().hardcopyImageColor));
}

void SettingsSubsystem::GetScreenDump(CommandContext& ctx) {
    ctx.args().ExpectCount(0, 1);
    // The format parameter is optional, and BMP is the only choice accepted. Its value is not used
    // further.
    if (ctx.args().has(0))
        ctx.args().Choice(0, {"BMP"});
    const std::string image = RenderScreenBitmap(
        ScreenContent{std::string(instrument_.model().model), instrument_.settings_locked()});
    std::string& out = ctx.BeginResponse();
    // According to the renderer's header, the image is 54 header bytes plus 640*480*3 = 921600
    // pixel bytes. Rows are 1920 bytes, already a multiple of four. The 12 extra bytes reserve
    // room for the block header.
    out.reserve(out.size() + image.size() + 12);
    AppendBlockHeader(out, image.size());
    out += image;
}

// ---- reference oscillator ----

void SettingsSubsystem::SetExternalReference(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    instrument_.settings_locked().externalReference =
        ctx.args().Number(0, NumericSpec{Unit::Hertz, 1e6, 50e6, 10e6});
}

void SettingsSubsystem::GetExternalReference(CommandContext& ctx) {
    NoParameters(ctx);
    ctx.Respond(FormatReal(instrument_.settings_locked().externalReference));
}

void SettingsSubsystem::SetReferenceOutput(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    instrument_.settings_locked().referenceOutput = ctx.args().Boolean(0);
}

void SettingsSubsystem::GetReferenceOutput(CommandContext& ctx) {
    NoParameters(ctx);
    ctx.Respond(OnOff(instrument_.settings_locked().referenceOutput));
}

void SettingsSubsystem::SetReferenceSource(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    instrument_.settings_locked().referenceSource =
        ctx.args().Choice(0, {"INTernal", "EXTernal"}) == 0 ? RefSource::Internal
                                                            : RefSource::External;
}

void SettingsSubsystem::GetReferenceSource(CommandContext& ctx) {
    NoParameters(ctx);
    ctx.Respond(instrument_.settings_locked().referenceSource == RefSource::Internal ? "INT"
                                                                                     : "EXT");
}

// ---- clock ----

void SettingsSubsystem::SetDate(CommandContext& ctx) {
    ctx.args().ExpectCount(3, 3);
    const auto year = ctx.args().Integer(0, 1970, 2099);
    const auto month = static_cast<unsigned>(ctx.args().Integer(1, 1, 12));
    const auto day = static_cast<unsigned>(ctx.args().Integer(2, 1, 31));
    // Month and day are range-checked separately and then together. Example: 2023,2,29 fails
    // because February has 28 days; 2024,2,29 is accepted.
    if (day > DaysInMonth(year, month))
        throw ScpiException(err::kDataOutOfRange, "no such day in that month");
    AnalyzerSettings& s = instrument_.settings_locked();
    const std::int64_t now = InstrumentSeconds(s);
    // Keeps the current time of day and changes only the date.
    const std::int64_t timeOfDay = now - FloorDiv(now, 86400) * 86400;
    const std::int64_t target = DaysFromCivil(year, month, day) * 86400 + timeOfDay;
    // Shifting the offset, rather than storing a time, keeps the clock advancing with the system
    // clock.
    s.clockOffset += std::chrono::seconds(target - now);
}

void SettingsSubsystem::GetDate(CommandContext& ctx) {
    NoParameters(ctx);
    std::int64_t y;
    unsigned m, d;
    // Floor division turns the seconds into a day number before the date conversion.
    CivilFromDays(FloorDiv(InstrumentSeconds(instrument_.settings_locked()), 86400), y, m, d);
    ctx.Respond(FormatInteger(y) + "," + FormatInteger(m) + "," + FormatInteger(d));
}

void SettingsSubsystem::SetTime(CommandContext& ctx) {
    ctx.args().ExpectCount(3, 3);
    const auto hour = ctx.args().Integer(0, 0, 23);
    const auto minute = ctx.args().Integer(1, 0, 59);
    // The seconds value is a real number in 0..59.999 and is floored, so fractions are dropped.
    // Example: 13,5,30.7 sets the time to midnight + 46800 + 300 + 30.
    const double second = ctx.args().Number(2, NumericSpec{Unit::None, 0, 59.999, std::nullopt});
    AnalyzerSettings& s = instrument_.settings_locked();
    const std::int64_t now = InstrumentSeconds(s);
    // Keeps today's date and changes only the time.
    const std::int64_t midnight = FloorDiv(now, 86400) * 86400;
    const std::int64_t target =
        midnight + hour * 3600 + minute * 60 + static_cast<std::int64_t>(std::floor(second));
    s.clockOffset += std::chrono::seconds(target - now);
}

void SettingsSubsystem::GetTime(CommandContext& ctx) {
    NoParameters(ctx);
    const std::int64_t now = InstrumentSeconds(instrument_.settings_locked());
    // t lies in 0..86399 because of FloorDiv. Example: t = 47130 replies 13,5,30.
    const std::int64_t t = now - FloorDiv(now, 86400) * 86400;
    ctx.Respond(FormatInteger(t / 3600) + "," + FormatInteger(t / 60 % 60) + "," +
                FormatInteger(t % 60));
}

// ---- sweep and mode ----

void SettingsSubsystem::SetContinuous(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    const bool on = ctx.args().Boolean(0);
    instrument_.settings_locked().continuous = on;
    // The sweeping condition follows continuous, as in Reset.
    ctx.status().SetCondition(StatusRegisterId::Operation, oper::kSweeping, on);
}

void SettingsSubsystem::GetContinuous(CommandContext& ctx) {
    NoParameters(ctx);
    ctx.Respond(OnOff(instrument_.settings_locked().continuous));
}

std::string SettingsSubsystem::ModeReply(const std::string& code) const {
    // Whether mode names are quoted depends on the instrument model.
    return instrument_.quoted_mode_reply() ? QuoteString(code) : code;
}

void SettingsSubsystem::SelectMode(CommandContext& ctx) {
    ctx.args().ExpectCount(1, 1);
    const Parameter& p = ctx.args().at(0);
    std::string_view wanted;
    // Character data is matched by its raw text and string data by its decoded text. Any other
    // parameter type is a data type error.
    if (p.kind == Parameter::Kind::Character)
        wanted = p.raw;
    else if (p.kind == Parameter::Kind::String)
        wanted = p.text;
    else
        throw ScpiException(err::kDataTypeError);
    // The whole name is matched case-insensitively, and the installed spelling is stored.
    for (const auto& mode : instrument_.installed_modes()) {
        if (EqualsIgnoreCase(mode, wanted)) {
            instrument_.settings_locked().mode = mode;
            return;
        }
    }
    // A mode known to this family but not installed reports hardware missing. Any other name is an
    // illegal parameter value.
    for (const auto& mode : ModeCatalogue(instrument_.family())) {
        if (EqualsIgnoreCase(mode, wanted))
            throw ScpiException(err::kHardwareMissing, "mode " + mode + " not installed");
    }
    throw ScpiException(err::kIllegalParameterValue, std::string(wanted));
}

void SettingsSubsystem::GetMode(CommandContext& ctx) {
    NoParameters(ctx);
    ctx.Respond(ModeReply(instrument_.settings_locked().mode));
}

void SettingsSubsystem::GetModeCatalogue(CommandContext& ctx) {
    NoParameters(ctx);
    std::string& out = ctx.BeginResponse();
    bool first = true;
    for (const auto& mode : instrument_.installed_modes()) {
        // Names are joined by commas with no trailing comma, each quoted or bare as ModeReply
        // decides.
        if (!first)
            out += ',';
        first = false;
        out += ModeReply(mode);
    }
}

}  // namespace norvanesa::sim
