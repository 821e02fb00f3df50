/*
 * Converts between Automation DATE values and fixed-form US English text, ignoring the locale.
 * Formatting splits a DATE into a whole day and rounded seconds, maps the day to a calendar date
 * with a March-based Gregorian day count measured from 1970, and prints M/D/YYYY and/or h:mm:ss
 * AM/PM. Parsing first splits the text into numbers, lower-case words and separators. ExtractTime
 * then cuts out the time group, and ReadDate reads the tokens left over as a date; both must
 * succeed. VarBstrFromDate and VarDateFromStr wrap these two paths.
 */
#include "platform/com/date_text.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/variant.h"

namespace norvanesa::com {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Day number of 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kEpochOffset = -25569;

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so that a leap day is the last day of its year; January and February
    // belong to the previous year.
    y -= m <= 2 ? 1 : 0;
    // Floors the division for negative years, so each era spans 400 whole years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Gives the day of a March-based year, e.g. March 1 is 0 and February 1 is (153·11+2)/5 = 337.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4·146097 + 135080 −
    // 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Moves January and February back into the following civil year, undoing the March-based
    // shift.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool IsLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(std::int64_t y, unsigned m) {
    static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                       31, 31, 30, 31, 30, 31};
    // Requires m in 1-12; ReadDate checks the month range before calling.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// --- Reading -------------------------------------------------------------------------

struct Token {
    enum Type { kNumber, kWord, kSeparator };
    explicit Token(Type t) : type(t) {}
    Type type;
    std::int64_t number = 0;  // kNumber
    int digits = 0;           // kNumber: how many digits were written
    std::wstring word;        // kWord, lower case
    wchar_t separator = 0;    // kSeparator
};

bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

// Fails on any character other than the four whitespace kinds, ASCII digits, ASCII letters and / -
// : , and on over-long numbers or words.
bool Tokenize(std::wstring_view text, std::vector<Token>* tokens) {
    // Numbers longer than this are no part of a date or time.
    constexpr int kMaxDigits = 9;
    std::size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        if (IsSpace(c)) {
            ++i;
        } else if (c >= L'0' && c <= L'9') {
            Token t(Token::kNumber);
            for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
                // A limit of nine digits keeps number below 10^9, so the products in ExtractTime
                // and ReadDate cannot overflow.
                if (++t.digits > kMaxDigits)
                    return false;
                t.number = t.number * 10 + (text[i] - L'0');
            }
            tokens->push_back(t);
        } else if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')) {
            Token t(Token::kWord);
            for (; i < text.size(); ++i) {
                wchar_t w = text[i];
                if (w >= L'A' && w <= L'Z')
                    w = static_cast<wchar_t>(w - L'A' + L'a');
                else if (w < L'a' || w > L'z')
                    break;
                // A word may hold at most 17 letters; the 18th fails.
                if (t.word.size() > 16)
                    return false;
                t.word.push_back(w);
            }
            tokens->push_back(t);
        } else if (c == L'/' || c == L'-' || c == L':' || c == L',') {
            Token t(Token::kSeparator);
            t.separator = c;
            tokens->push_back(t);
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

bool IsNumber(const std::vector<Token>& t, std::size_t i) {
    return i < t.size() && t[i].type == Token::kNumber;
}

bool IsSeparator(const std::vector<Token>& t, std::size_t i, wchar_t c) {
    return i < t.size() && t[i].type == Token::kSeparator && t[i].separator == c;
}

// 0 for none, 1 for AM, 2 for PM.
int Meridiem(const std::vector<Token>& t, std::size_t i) {
    if (i >= t.size() || t[i].type != Token::kWord)
        return 0;
    if (t[i].word == L"am")
        return 1;
    if (t[i].word == L"pm")
        return 2;
    return 0;
}

// Month number 1-12 of a full or three-letter month name, else 0.
unsigned MonthFromName(const std::wstring& word) {
    static constexpr std::array<const wchar_t*, 12> kNames = {
        L"january", L"february", L"march",     L"april",   L"may",      L"june",
        L"july",    L"august",   L"september", L"october", L"november", L"december"};
    for (unsigned m = 0; m < kNames.size(); ++m) {
        const std::wstring_view name(kNames[m]);
        if (word == name || (word.size() == 3 && name.substr(0, 3) == word))
            return m + 1;
    }
    return 0;
}

// Takes the time group out of the tokens. Returns false for a malformed time; *seconds is
// the time of day (0 when there is no time).
bool ExtractTime(std::vector<Token>* tokens, std::int64_t* seconds) {
    std::vector<Token>& t = *tokens;
    *seconds = 0;
    std::size_t start = t.size();
    for (std::size_t i = 0; i < t.size(); ++i) {
        // The time starts at the first number followed by ':' or am/pm, e.g. the 4 in "1/2/2003 4
        // pm".
        if (IsNumber(t, i) && (IsSeparator(t, i + 1, L':') || Meridiem(t, i + 1) != 0)) {
            start = i;
            break;
        }
    }
    if (start == t.size())
        return true;
    std::int64_t hms[3] = {t[start].number, 0, 0};
    std::size_t end = start + 1;
    // Reads up to two more ":number" pairs; a ':' with no number after it fails.
    for (int part = 1; part < 3 && IsSeparator(t, end, L':'); ++part) {
        if (!IsNumber(t, end + 1))
            return false;
        hms[part] = t[end + 1].number;
        end += 2;
    }
    const int meridiem = Meridiem(t, end);
    if (meridiem != 0)
        ++end;
    if (hms[1] > 59 || hms[2] > 59)
        return false;
    if (meridiem != 0) {
        if (hms[0] > 12)
            return false;
        // Maps 12 AM to 0, 12 PM to 12 and 3 PM to 15.
        hms[0] = hms[0] % 12 + (meridiem == 2 ? 12 : 0);
    } else if (hms[0] > 23) {
        return false;
    }
    *seconds = hms[0] * 3600 + hms[1] * 60 + hms[2];
    // Removes only the time tokens, so the time may come before or after the date.
    t.erase(t.begin() + static_cast<std::ptrdiff_t>(start),
            t.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

std::int64_t FullYear(const Token& t) {
    // Only years written with two digits or fewer are widened: 29 becomes 2029 and 30 becomes
    // 1930. "0099" stays 99 and then fails the year check.
    if (t.digits <= 2)
        return t.number < 30 ? 2000 + t.number : 1900 + t.number;
    return t.number;
}

// Reads the date tokens left after the time; *day is the DATE day number (0 without date).
bool ReadDate(const std::vector<Token>& t, std::int64_t* day) {
    *day = 0;
    if (t.empty())
        return true;
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t dom = 0;
    // The numeric form needs exactly three numbers joined by two identical '/' or '-' separators.
    // A first number of three or more digits means year first, as in 2003-01-05; otherwise the
    // order is US, as in 1/5/03.
    if (t.size() == 5 && IsNumber(t, 0) && IsNumber(t, 2) && IsNumber(t, 4) &&
        t[1].type == Token::kSeparator && (t[1].separator == L'/' || t[1].separator == L'-') &&
        IsSeparator(t, 3, t[1].separator)) {
        if (t[0].digits >= 3) {  // year first: YYYY-MM-DD
            year = t[0].number;
            month = t[2].number;
            dom = t[4].number;
        } else {  // US order: M/D/YYYY
            month = t[0].number;
            dom = t[2].number;
            year = FullYear(t[4]);
        }
    } else {
        // Month by name; commas and dashes may separate the parts.
        std::vector<const Token*> parts;
        for (const Token& token : t) {
            if (token.type != Token::kSeparator)
                parts.push_back(&token);
            else if (token.separator != L',' && token.separator != L'-')
                return false;
        }
        // Accepts "January 5, 2003", "5 Jan 2003" or "5-jan-2003": three parts with the name first
        // or second and the year last.
        if (parts.size() != 3 || parts[2]->type != Token::kNumber)
            return false;
        const Token* name = parts[0]->type == Token::kWord ? parts[0] : parts[1];
        const Token* number = parts[0]->type == Token::kWord ? parts[1] : parts[0];
        if (name->type != Token::kWord || number->type != Token::kNumber)
            return false;
        // An unknown name yields 0, which the range check below rejects.
        month = MonthFromName(name->word);
        dom = number->number;
        year = FullYear(*parts[2]);
    }
    // Rejects days that do not exist, such as 2/30/2003, and years outside 100-9999.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || dom < 1 ||
        dom > DaysInMonth(year, static_cast<unsigned>(month)))
        return false;
    *day = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(dom)) -
           kEpochOffset;
    return true;
}

// --- Writing -------------------------------------------------------------------------

std::wstring Print(const char* format, long long a, long long b, long long c) {
    char buffer[48];
    const int n = std::snprintf(buffer, sizeof buffer, format, a, b, c);
    // A negative snprintf result yields an empty string.
    return std::wstring(buffer, buffer + (n > 0 ? n : 0));
}

}  // namespace

HRESULT FormatDateText(DATE value, ULONG flags, std::wstring* out) {
    if (!IsDateInRange(value))
        return E_INVALIDARG;
    // Truncates toward zero so a negative DATE keeps its day, and fabs takes the time; -1.25 gives
    // day -1 and 21600 seconds, which is 6:00 AM.
    const double dayPart = std::trunc(value);
    auto day = static_cast<std::int64_t>(dayPart);
    auto seconds = static_cast<std::int64_t>(
        std::floor(std::fabs(value - dayPart) * static_cast<double>(kSecondsPerDay) + 0.5));
    // A fraction close to 1 can round to 86400 seconds. That moves to the next midnight, except on
    // the last day, where the time is held at 11:59:59 PM.
    if (seconds >= kSecondsPerDay) {  // rounded up to the next midnight
        seconds -= kSecondsPerDay;
        ++day;
        if (day > static_cast<std::int64_t>(kLastDate)) {
            day = static_cast<std::int64_t>(kLastDate);
            seconds = kSecondsPerDay - 1;
        }
    }
    // 0.0 prints "12:00:00 AM" because the time shows whenever no date does; 1.0 prints
    // "12/31/1899" with no time.
    const bool showDate =
        (flags & VAR_DATEVALUEONLY) != 0 || ((flags & VAR_TIMEVALUEONLY) == 0 && day != 0);
    const bool showTime = (flags & VAR_DATEVALUEONLY) == 0 && (seconds != 0 || !showDate);
    out->clear();
    if (showDate) {
        const CivilDate d = CivilFromDays(day + kEpochOffset);
        *out += Print("%lld/%lld/%04lld", d.month, d.day, d.year);
    }
    if (showTime) {
        if (showDate)
            *out += L' ';
        const std::int64_t hour = seconds / 3600;
        const std::int64_t hour12 = hour % 12 == 0 ? 12 : hour % 12;
        *out += Print("%lld:%02lld:%02lld", hour12, seconds / 60 % 60, seconds % 60);
        *out += hour < 12 ? L" AM" : L" PM";
    }
    return S_OK;
}

HRESULT ParseDateText(std::wstring_view text, DATE* out) {
    std::vector<Token> tokens;
    std::int64_t seconds = 0;
    std::int64_t day = 0;
    // Text that is empty or only whitespace fails here. Text holding only a time leaves day 0.
    if (!Tokenize(text, &tokens) || tokens.empty() || !ExtractTime(&tokens, &seconds) ||
        !ReadDate(tokens, &day))
        return DISP_E_TYPEMISMATCH;
    const double time = static_cast<double>(seconds) / static_cast<double>(kSecondsPerDay);
    const auto whole = static_cast<double>(day);
    *out = day < 0 ? whole - time : whole + time;
    return S_OK;
}

}  // namespace norvanesa::com

HRESULT VarBstrFromDate(DATE dateIn, LCID /*lcid*/, ULONG dwFlags, BSTR* pbstrOut) {
    if (pbstrOut == nullptr)
        return E_INVALIDARG;
    *pbstrOut = nullptr;
    std::wstring text;
    HRESULT hr = norvanesa::com::FormatDateText(dateIn, dwFlags, &text);
    if (FAILED(hr))
        return hr;
    *pbstrOut = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *pbstrOut != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT VarDateFromStr(LPCOLESTR strIn, LCID /*lcid*/, ULONG /*dwFlags*/, DATE* pdateOut) {
    if (pdateOut == nullptr)
        return E_INVALIDARG;
    const std::wstring_view text =
        strIn != nullptr ? std::wstring_view(strIn) : std::wstring_view();
    return norvanesa::com::ParseDateText(text, pdateOut);
}
