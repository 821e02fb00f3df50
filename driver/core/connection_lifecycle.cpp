#include "driver/core/connection_lifecycle.h"

#include <new>
#include <string>

#include "driver/core/config_store_access.h"
#include "driver/core/identity_query.h"
#include "driver/core/option_string.h"
#include "driver/inherent/model_table.h"
#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/text.h"

namespace norvanesa::driver {

namespace {

std::wstring_view View(BSTR text) noexcept {
    return text != nullptr ? std::wstring_view(text, SysStringLen(text)) : std::wstring_view();
}

// Resolves the resource name, loads the session's configuration and applies the option
// string. Failures of the configuration server while the store is opened or the name is
// looked up are not reported: the name is then the resource descriptor.
HRESULT Configure(DriverCore& core, const InitializeArguments& arguments) {
    SessionState& session = core.Session();
    // Read again from this session when an application component asks for them.
    session.hardwareAsset.Reset();
    session.softwareModule.Reset();
    com::ComPtr<IIviConfigStore> store;
    if (SUCCEEDED(OpenConfigStore(&store))) {
        session.configStore = store;
        com::ComPtr<IIviDriverSession> driverSession;
        if (SUCCEEDED(FindDriverSession(store.Get(), arguments.resourceName, &driverSession))) {
            session.logicalName = com::WideToUtf8(View(arguments.resourceName));
            session.driverSession = driverSession;
            const HRESULT hr = LoadDriverConfiguration(core, driverSession.Get());
            if (FAILED(hr))
                return hr;
            return ParseOptionString(core, arguments.optionString);
        }
    } else {
        session.configStore.Reset();
    }
    // The name is an address: nothing of an earlier attempt's session may be used, and
    // whatever the store left in the thread's error information is not this call's error.
    session.driverSession.Reset();
    SetErrorInfo(0, nullptr);
    session.ioResourceDescriptor = com::WideToUtf8(View(arguments.resourceName));
    return ParseOptionString(core, arguments.optionString);
}

// Opens the playback connection that the initial settings of the store name.
HRESULT OpenPlayback(DriverCore& core) {
    SessionState& session = core.Session();
    const std::wstring entry = GetDriverSetupValue(session, "simulate").value_or(L"simulate");
    std::wstring descriptor;
    if (FAILED(GetInitialSetting(session, entry, &descriptor)))
        return core.ReportError(MessageId::IoError,
                                {"Playback entry in configuration store could not be retrieved."});
    session.ioResourceDescriptor = com::WideToUtf8(descriptor);
    if (FAILED(session.io.Open(descriptor, L"")))
        return core.ReportError(
            MessageId::IoError,
            {"Playback entry in configuration store could not be used as a valid resource "
             "descriptor."});
    return S_OK;
}

// Identity query and model check of IdQuery.
HRESULT CheckIdentity(DriverCore& core) {
    HRESULT hr = QueryIdentity(core);
    if (SUCCEEDED(hr)) {
        com::Bstr model;
        hr = core.OwnIdentity().get_InstrumentModel(model.Out());
        if (SUCCEEDED(hr) && IsListedModel(model.View()))
            return S_OK;
    }
    return core.ReportError(MessageId::IdQueryFailed);
}

}  // namespace

HRESULT InitializeDriver(DriverCore& core, const InitializeArguments& arguments) noexcept {
    SessionState& session = core.Session();
    if (arguments.resourceName == nullptr)
        return core.ReportError(MessageId::InvalidValue,
                                {"0", "Initialize", "bstrResourceDescriptor"});
    if (session.initialized)
        return core.ReportError(MessageId::AlreadyInitialized);
    try {
        session.settings.ResetToDefaults();
        HRESULT hr = Configure(core, arguments);
        if (FAILED(hr))
            return hr;

        if (!session.settings.simulate) {
            hr = session.io.Open(com::Utf8ToWide(session.ioResourceDescriptor),
                                 com::Utf8ToWide(session.driverSetup));
        } else {
            hr = OpenPlayback(core);
        }
        if (FAILED(hr))
            return hr;

        session.initialized = true;
        hr = core.PostConnection(arguments);
        if (FAILED(hr))
            return hr;

        if (arguments.idQuery != VARIANT_FALSE)
            hr = CheckIdentity(core);
        if (SUCCEEDED(hr) && !session.settings.simulate && arguments.reset != VARIANT_FALSE) {
            if (FAILED(session.io.ResetCore()))
                hr = core.ReportError(MessageId::ResetFailed);
        }
        return hr;
    } catch (const std::bad_alloc&) {
        return core.ReportError(MessageId::OutOfMemory);
    }
}

HRESULT CloseDriver(DriverCore& core) noexcept {
    SessionState& session = core.Session();
    if (!session.initialized)
        return core.ReportError(MessageId::NotInitialized);
    session.io.Close();
    session.driverSession.Reset();
    session.hardwareAsset.Reset();
    session.softwareModule.Reset();
    session.configStore.Reset();
    session.initialized = false;
    session.identityQueried = false;
    return core.PostClose();
}

}  // namespace norvanesa::driver
