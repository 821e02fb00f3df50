// What the instrument connection needs from the driver object that owns it: error reports
// through the object's message table, and the QueryInstrumentStatus setting read through the
// object's own IIviDriverOperation interface (so that the read is itself a traced call).
#pragma once

#include <initializer_list>
#include <string_view>

#include "driver/core/message_id.h"
#include "platform/com/hresult.h"

namespace norvanesa::driver {

class IoOwner {
public:
    // Reports message `id` with its inserts; returns its result code (core/report_error.h).
    virtual HRESULT ReportError(MessageId id,
                                std::initializer_list<std::string_view> inserts = {}) noexcept = 0;
    // Reads the QueryInstrumentStatus setting through the object's own interface.
    virtual HRESULT ReadQueryInstrumentStatus(VARIANT_BOOL* value) noexcept = 0;

protected:
    ~IoOwner() = default;
};

}  // namespace norvanesa::driver
