// The option string of Initialize: name=value pairs, separated by commas, that override the
// operation settings and carry the free-form DriverSetup text.
//
//   Simulate=true, RangeCheck=0, DriverSetup=Model=MQ630A
//
// Names and values are trimmed of blanks (space, tab, line feed, carriage return) and
// lower-cased (ASCII letters). Boolean options take true/false or 1/0. A value may hold "="
// but never ",": text after a comma is always the next option. The parse stops at the first
// unknown name (message 0x14) or value (message 0x15); options before it stay applied. A
// remainder without "=" ends the parse silently.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/core/driver_core.h"

namespace norvanesa::driver {

// Parses `optionString` (may be null: nothing changes) into the session's settings,
// optionValues (emptied first) and driverSetup. Returns the result of the last option
// applied, S_OK when there was none.
HRESULT ParseOptionString(DriverCore& core, const wchar_t* optionString) noexcept;

// Applies one option. A null name or value reports message 0x08.
HRESULT ProcessInitOption(DriverCore& core, const char* name, const char* value) noexcept;

// The value of `key` in the session's DriverSetup text: from the first "=" at or after the
// first occurrence of the key up to the next ";" or double quote, trimmed. Keys are given
// in lower case (the DriverSetup text is lower case). Nothing when the key or its "=" is
// absent.
std::optional<std::wstring> GetDriverSetupValue(const SessionState& session, std::string_view key);

// Looks up an option value by name (lower-cased, not trimmed). The out-value is set to null
// first. A null name reports message 0x08, a null out-pointer message 0x18; an unknown name
// gives E_FAIL without a report.
HRESULT GetOptionValue(DriverCore& core, BSTR name, BSTR* value) noexcept;

// Trims blanks (space, tab, line feed, carriage return) from both ends.
std::string_view TrimBlanks(std::string_view text) noexcept;

// Lower-cases ASCII letters; other characters stay as they are.
std::string LowerAscii(std::string_view text);

}  // namespace norvanesa::driver
