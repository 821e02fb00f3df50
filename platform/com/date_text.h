// Automation dates as text in the fixed US English form, and the calendar behind them.
// A DATE counts days from 1899-12-30; its fraction is the time of day, taken as positive
// after the day even for negative dates (-1.25 is 1899-12-29 06:00).
#pragma once

#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace norvanesa::com {

// 0100-01-01 and 9999-12-31, the first and last days a DATE may hold.
inline constexpr double kFirstDate = -657434.0;
inline constexpr double kLastDate = 2958465.0;

// True when value lies on one of those days (NaN is not).
constexpr bool IsDateInRange(double value) {
    return value > kFirstDate - 1.0 && value < kLastDate + 1.0;
}

// Writes value as VarBstrFromDate does ("M/D/YYYY h:mm:ss AM"); flags may hold
// VAR_DATEVALUEONLY or VAR_TIMEVALUEONLY. E_INVALIDARG outside the date range.
HRESULT FormatDateText(DATE value, ULONG flags, std::wstring* out);

// Reads a date and/or time as VarDateFromStr does. DISP_E_TYPEMISMATCH when the text is
// not one of the accepted forms or names a day or time that does not exist.
HRESULT ParseDateText(std::wstring_view text, DATE* out);

}  // namespace norvanesa::com
