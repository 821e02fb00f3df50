/*
 * Reads and writes the configuration-store members of SessionState. OpenConfigStore and
 * FindDriverSession produce the store and driver session that Configure keeps in the session, and
 * LoadDriverConfiguration copies name maps, descriptor and operation settings from that driver
 * session into it. GetInitialSetting and the getters later read from those same members. In this
 * file ReportError is called only for null out-pointers and a null driver session.
 */
#include "driver/core/config_store_access.h"

#include <new>

#include "driver/core/name_maps.h"
#include "driver/module/string_table.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/text.h"
#include "platform/com/variant.h"

namespace norvanesa::driver {

namespace {

// A VARIANT holding a string index for a collection's Item; owns the string.
class NameIndex {
public:
    // Copying is deleted because the destructor's VariantClear frees the BSTR, so two copies would
    // free the same string.
    explicit NameIndex(std::wstring_view name) {
        VariantInit(&value_);
        value_.vt = VT_BSTR;
        value_.bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    }
    ~NameIndex() { VariantClear(&value_); }
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;
    const VARIANT& Get() const noexcept { return value_; }

private:
    VARIANT value_;
};

using SessionBoolean = HRESULT (IIviDriverSession::*)(VARIANT_BOOL*);

// Pairs a driver-session getter with the OperationSettings member its answer goes into.
struct SettingRead {
    SessionBoolean read;
    bool OperationSettings::*setting;
};

// LoadDriverConfiguration reads these rows in order, so adding a setting needs only a new row
// here.
constexpr SettingRead kSettingReads[] = {
    {&IIviDriverSession::get_Cache, &OperationSettings::cache},
    {&IIviDriverSession::get_InterchangeCheck, &OperationSettings::interchangeCheck},
    {&IIviDriverSession::get_QueryInstrStatus, &OperationSettings::queryInstrumentStatus},
    {&IIviDriverSession::get_RangeCheck, &OperationSettings::rangeCheck},
    {&IIviDriverSession::get_RecordCoercions, &OperationSettings::recordCoercions},
    {&IIviDriverSession::get_Simulate, &OperationSettings::simulate},
};

// Walks from the collection to the item named kInitialSettingsName, which must be a structure,
// then to its member `name`, which must be a string, and reads its value. Every failed call, null
// result or failed interface query ends as E_FAIL, dropping the server's code, and *value is
// written only on success.
HRESULT InitialSettingFrom(IIviDataComponentCollection* components, std::wstring_view name,
                           std::wstring* value) {
    com::ComPtr<IIviDataComponent> item;
    NameIndex structureName(kInitialSettingsName);
    if (FAILED(components->get_Item(structureName.Get(), item.GetAddressOf())) || !item)
        return E_FAIL;
    com::ComPtr<IIviStructure> structure;
    if (FAILED(item.As(&structure)) || !structure)
        return E_FAIL;
    com::ComPtr<IIviDataComponentCollection> members;
    if (FAILED(structure->get_DataComponents(members.GetAddressOf())) || !members)
        return E_FAIL;
    com::ComPtr<IIviDataComponent> member;
    NameIndex memberName(name);
    if (FAILED(members->get_Item(memberName.Get(), member.GetAddressOf())) || !member)
        return E_FAIL;
    com::ComPtr<IIviString> text;
    if (FAILED(member.As(&text)) || !text)
        return E_FAIL;
    com::Bstr read;
    if (FAILED(text->get_Value(read.Out())))
        return E_FAIL;
    *value = read.Str();
    return S_OK;
}

template <class T>
HRESULT HandOut(const com::ComPtr<T>& object, T** out) noexcept {
    if (!object)
        return E_FAIL;
    return object.CopyTo(out);
}

}  // namespace

HRESULT OpenConfigStore(com::ComPtr<IIviConfigStore>* store) noexcept {
    com::ComPtr<IIviConfigStore> created;
    HRESULT hr = CoCreateInstance(CLSID_IviConfigStore, nullptr, CLSCTX_ALL,
                                  IID_PPV_ARGS(created.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    if (!created)
        return E_FAIL;
    com::Bstr location;
    hr = created->get_ProcessDefaultLocation(location.Out());
    // An empty process-default location is treated like a failed read and replaced by the master
    // location; only a failure of that second read is returned.
    if (FAILED(hr) || location.Length() == 0) {
        hr = created->get_MasterLocation(location.Out());
        if (FAILED(hr))
            return hr;
    }
    hr = created->Deserialize(location.Get());
    if (FAILED(hr))
        return hr;
    *store = std::move(created);
    return S_OK;
}

HRESULT FindDriverSession(IIviConfigStore* store, BSTR name,
                          com::ComPtr<IIviDriverSession>* session) noexcept {
    // Cleared first, so every return, including E_POINTER, leaves no earlier session behind.
    session->Reset();
    if (store == nullptr)
        return E_POINTER;
    const HRESULT hr = store->GetDriverSession(name, session->GetAddressOf());
    if (FAILED(hr))
        return hr;
    // A call that succeeds without an object becomes E_FAIL, so callers can rely on SUCCEEDED
    // alone.
    return *session ? S_OK : E_FAIL;
}

HRESULT LoadDriverConfiguration(DriverCore& core, IIviDriverSession* driverSession) noexcept {
    if (driverSession == nullptr)
        return core.ReportError(MessageId::InvalidValue,
                                {"0", "LoadDriverConfiguration", "pDriverSession"});
    SessionState& session = core.Session();
    // Name maps are loaded before the hardware asset is read, so a later failure leaves them
    // loaded.
    HRESULT hr = LoadNameMaps(session, driverSession);
    if (FAILED(hr))
        return hr;
    // A bad_alloc from the descriptor's conversion becomes E_OUTOFMEMORY rather than a driver
    // report.
    try {
        com::ComPtr<IIviHardwareAsset> asset;
        hr = driverSession->get_HardwareAsset(asset.GetAddressOf());
        if (FAILED(hr))
            return hr;
        if (!asset)
            return E_POINTER;
        com::Bstr descriptor;
        hr = asset->get_IOResourceDescriptor(descriptor.Out());
        if (FAILED(hr))
            return hr;
        session.ioResourceDescriptor = com::WideToUtf8(descriptor.View());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (const SettingRead& read : kSettingReads) {
        VARIANT_BOOL value = VARIANT_FALSE;
        hr = (driverSession->*read.read)(&value);
        if (FAILED(hr))
            return hr;
        // A read failing partway returns after the earlier rows were stored, so the settings may
        // be partly updated.
        session.settings.*read.setting = value == VARIANT_TRUE;
    }
    return S_OK;
}

HRESULT GetInitialSetting(SessionState& session, std::wstring_view name,
                          std::wstring* value) noexcept {
    try {
        com::ComPtr<IIviDataComponentCollection> components;
        // A driver session takes precedence; if its data components cannot be read, the lookup
        // fails instead of falling back to the software module.
        if (session.driverSession) {
            if (FAILED(session.driverSession->get_DataComponents(components.GetAddressOf())))
                components.Reset();
        } else if (session.configStore) {
            com::ComPtr<IIviSoftwareModuleCollection> modules;
            com::ComPtr<IIviSoftwareModule> module;
            const std::string_view identifier =
                LoadStringResource(StringId::Identifier).value_or("");
            // The module is looked up by the identifier string resource cut to its first 79
            // characters, so a 100-character identifier is matched by its first 79.
            NameIndex moduleName(com::Utf8ToWide(identifier.substr(0, 79)));
            if (SUCCEEDED(session.configStore->get_SoftwareModules(modules.GetAddressOf())) &&
                modules && SUCCEEDED(modules->get_Item(moduleName.Get(), module.GetAddressOf())) &&
                module)
                module->get_DataComponents(components.GetAddressOf());
        }
        // Every path without components, including no session and no store, arrives here with a
        // null pointer and ends as E_FAIL.
        HRESULT hr = components ? InitialSettingFrom(components.Get(), name, value) : E_FAIL;
        if (FAILED(hr)) {
            SetErrorInfo(0, nullptr);  // plain result code: nothing is reported
            return E_FAIL;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
}

HRESULT GetDriverSession(DriverCore& core, IIviDriverSession** out) noexcept {
    if (out == nullptr)
        return core.ReportNullPointer("GetDriverSession", "ppDriverSession");
    *out = nullptr;
    // *out is nulled before HandOut, so an E_FAIL for a missing session leaves the caller a null
    // pointer.
    return HandOut(core.Session().driverSession, out);
}

HRESULT GetSoftwareModule(DriverCore& core, IIviSoftwareModule** out) noexcept {
    if (out == nullptr)
        return core.ReportNullPointer("GetSoftwareModule", "ppSoftwareModule");
    *out = nullptr;
    SessionState& session = core.Session();
    // Fetched from the driver session once and kept; Configure resets it on each Initialize so the
    // next call reads it again. With neither a cached module nor a driver session, HandOut gives
    // E_FAIL.
    if (!session.softwareModule && session.driverSession) {
        const HRESULT hr =
            session.driverSession->get_SoftwareModule(session.softwareModule.GetAddressOf());
        if (FAILED(hr))
            return hr;
    }
    return HandOut(session.softwareModule, out);
}

HRESULT GetHardwareAsset(DriverCore& core, IIviHardwareAsset** out) noexcept {
    if (out == nullptr)
        return core.ReportNullPointer("GetHardwareAsset", "ppHardwareAsset");
    *out = nullptr;
    SessionState& session = core.Session();
    // Cached like the software module, kept until Configure or CloseDriver resets it.
    if (!session.hardwareAsset && session.driverSession) {
        const HRESULT hr =
            session.driverSession->get_HardwareAsset(session.hardwareAsset.GetAddressOf());
        if (FAILED(hr))
            return hr;
    }
    return HandOut(session.hardwareAsset, out);
}

HRESULT GetConfigStore(DriverCore& core, IIviConfigStore** out) noexcept {
    if (out == nullptr)
        return core.ReportNullPointer("GetConfigStore", "ppConfigStore");
    *out = nullptr;
    return HandOut(core.Session().configStore, out);
}

}  // namespace norvanesa::driver
