// ReportError: turns a message id and its inserts into the method's result code and the
// calling thread's error information.
//
// The error information holds the formatted message (its final line feed cut, so it ends
// with a carriage return), the calling thread's current interface (current_interface.h) as
// GUID, and as source the programmatic identifier registered for the reporting class
// (empty when the class has none). Warnings (ids 0x27 to 0x2D) give success codes with the
// error information set all the same. An id without a message gives DISP_E_EXCEPTION with
// an internal-error text naming the id. Never throws and never fails otherwise.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "driver/core/message_id.h"
#include "platform/com/guid.h"

namespace norvanesa::driver {

// Reports message `id` with `inserts` (narrow text, used in the order %1, %2, %3) on behalf
// of the class `reportingClass`. Returns the message's result code.
HRESULT ReportError(const CLSID& reportingClass, MessageId id,
                    std::initializer_list<std::string_view> inserts = {}) noexcept;

// As above with a raw message id (ids that have no message take the internal-error path).
HRESULT ReportMessage(const CLSID& reportingClass, std::uint32_t id,
                      std::span<const std::string_view> inserts) noexcept;

// The result code of message `id`: the result-code table's code, DISP_E_EXCEPTION when the
// id has no row or a row with code 0.
HRESULT ResultCodeOf(std::uint32_t id) noexcept;

}  // namespace norvanesa::driver
