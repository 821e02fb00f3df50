/*
 * Reads the instrument's identity once per connection with "*IDN?" and splits the reply into the
 * session's manufacturer, model, serial number and firmware revision. QueryIdentity owns the query
 * and the identityQueried flag, and StoreIdentityReply does the splitting. While simulating, the
 * model is replaced afterwards from DriverSetup or the initial settings, so the simulated model
 * wins over whatever the reply held.
 */
#include "driver/core/identity_query.h"

#include <array>
#include <new>
#include <string>

#include "driver/core/config_store_access.h"
#include "driver/core/option_string.h"
#include "driver/inherent/model_table.h"
#include "platform/com/text.h"

namespace norvanesa::driver {

// Example: "Maker, MQ630A ,42,1.0" gives "Maker", "MQ630A", "42" and "1.0". Only the model is
// trimmed, so blanks around the serial number or firmware revision stay. Text after the fourth
// field is dropped: in "a,b,c,d,e" the "e" is lost.
void StoreIdentityReply(SessionState& session, std::wstring_view reply) {
    std::array<std::wstring, 4> fields;
    std::size_t position = 0;
    for (std::wstring& field : fields) {
        const std::size_t end = reply.find_first_of(L",'", position);
        // On the last field found, end is npos and the substring runs to the end of the reply.
        // Fields after it keep their empty default.
        field =
            reply.substr(position, end == std::wstring_view::npos ? reply.npos : end - position);
        if (end == std::wstring_view::npos || reply[end] == L'\'')
            break;
        position = end + 1;
    }
    std::wstring_view model = fields[1];
    while (!model.empty() && model.front() == L' ')
        model.remove_prefix(1);
    while (!model.empty() && model.back() == L' ')
        model.remove_suffix(1);
    session.instrumentManufacturer = com::WideToUtf8(fields[0]);
    session.instrumentModel = com::WideToUtf8(model);
    session.instrumentSerialNumber = com::WideToUtf8(fields[2]);
    session.instrumentFirmwareRevision = com::WideToUtf8(fields[3]);
}

// The identityQueried flag makes repeat calls free. It is set only after a successful query, so a
// failed query is tried again on the next call.
HRESULT QueryIdentity(DriverCore& core) noexcept {
    SessionState& session = core.Session();
    if (session.identityQueried)
        return S_OK;
    try {
        std::wstring reply;
        HRESULT hr =
            session.io.QueryWithTimeout(L"*IDN?\n", &reply, InstrumentIo::kUnchangedTimeout);
        if (SUCCEEDED(hr)) {
            StoreIdentityReply(session, reply);
            session.identityQueried = true;
            // Any success code, such as S_FALSE, becomes S_OK for the caller.
            hr = S_OK;
        }
        if (!session.settings.simulate)
            return hr;

        // The simulated model is applied whether or not the query succeeded. The query's own
        // result is still what is returned, unless the model lookup fails.
        std::optional<std::wstring> simulated = GetDriverSetupValue(session, "model");
        if (!simulated) {
            std::wstring setting;
            // Without either source, the model from the reply, if any, stays.
            if (FAILED(GetInitialSetting(session, L"Model", &setting)))
                return hr;
            simulated = std::move(setting);
        }
        const std::optional<std::wstring_view> listed = FindModelIgnoringCase(*simulated);
        if (!listed)
            return core.ReportError(MessageId::IoError,
                                    {"Specified model is not supported by this driver."});
        // The table's entry replaces the given text, so "mq630a" from the lower-cased DriverSetup
        // is stored in the table's spelling.
        session.instrumentModel = com::WideToUtf8(*listed);
        return hr;
    } catch (const std::bad_alloc&) {
        return core.ReportError(MessageId::OutOfMemory);
    }
}

}  // namespace norvanesa::driver
