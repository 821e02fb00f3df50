/*
 * Writes and deletes the driver's software module in the IVI configuration server's master store
 * by calling the server's COM objects directly. Both entry points open and load the master store,
 * delete any module of the driver's name, and save the store back to the location it was loaded
 * from. Registration also builds a new module with its name, prefix, ProgID, model list, two
 * published interfaces and a read-only settings structure. Exceptions are swallowed, and once a
 * store was opened the thread's error information is cleared before returning.
 */
#include "driver/module/config_registration.h"

#include <vector>

#include "idl/IviConfigServer.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/registry.h"
#include "platform/com/variant.h"

namespace norvanesa::driver {

namespace {

constexpr wchar_t kModuleName[] = L"NorvaneSa";
constexpr wchar_t kModuleDescription[] = L"Norvane Technologies Signal Analyzer IVI-COM Driver";
constexpr wchar_t kModuleProgId[] = L"NorvaneSa.NorvaneSa.4";
constexpr wchar_t kModuleModels[] =
    L"TM310B,TM320B,TM330B,TM340B,TM350B,KV700A,TM370B,TM380B,TM390B,TM510A,TM520A,TM530A,"
    L"TM540A,TM550A,MQ610A,MQ630A,MQ650A,MQ660A,MQ680A,DZ100A,NX200A";
constexpr wchar_t kPublishedApiType[] = L"IVI-COM";
constexpr wchar_t kInitialSettings[] = L"Configurable Initial Settings";

// Returns null on any activation failure, which callers treat as a step to skip; CLSCTX_ALL lets
// the server run in or out of process.
template <class T>
com::ComPtr<T> Create(const CLSID& clsid) noexcept {
    com::ComPtr<T> object;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(object.GetAddressOf()))))
        return nullptr;
    return object;
}

// The master store, loaded; null when the configuration server is not installed.
com::ComPtr<IIviConfigStore> OpenMasterStore(com::Bstr* location) noexcept {
    com::ComPtr<IIviConfigStore> store = Create<IIviConfigStore>(CLSID_IviConfigStore);
    if (!store)
        return nullptr;
    // The location read here is where Serialize later writes, so the store is saved to the same
    // file it was loaded from; neither call's result is checked.
    store->get_MasterLocation(location->Out());
    store->Deserialize(location->Get());
    return store;
}

void RemoveModule(IIviConfigStore* store) noexcept {
    com::ComPtr<IIviSoftwareModuleCollection> modules;
    if (SUCCEEDED(store->get_SoftwareModules(modules.GetAddressOf())) && modules) {
        com::Bstr name(kModuleName);
        modules->Remove(name.Get());
    }
}

// Finds the published interface in the store's global list, adding it when absent, and
// adds it to the module's list.
void AddPublishedApi(IIviConfigStore* store, IIviSoftwareModule* module,
                     const wchar_t* apiName) noexcept {
    com::Bstr name(apiName);
    com::Bstr type(kPublishedApiType);
    com::ComPtr<IIviPublishedAPICollection> global;
    store->get_PublishedAPIs(global.GetAddressOf());
    com::ComPtr<IIviPublishedAPI> api;
    if (global) {
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_BSTR;
        // The variant only borrows name's string, so it must not be passed to VariantClear; name
        // frees the string when it goes out of scope.
        index.bstrVal = name.Get();  // borrowed: not cleared
        // Looked up by name and type; a failed lookup leaves api null, and a new entry is made
        // below.
        global->get_Item(index, 1, 0, type.Get(), api.GetAddressOf());
    }
    if (!api) {
        // A new interface entry is version 1.0. It joins the global list only when that list could
        // be read, but it still goes to the module's own list.
        api = Create<IIviPublishedAPI>(CLSID_IviPublishedAPI);
        if (!api)
            return;
        api->put_Name(name.Get());
        api->put_MajorVersion(1);
        api->put_MinorVersion(0);
        api->put_Type(type.Get());
        if (global)
            global->Add(api.Get());
    }
    com::ComPtr<IIviPublishedAPICollection> own;
    if (SUCCEEDED(module->get_PublishedAPIs(own.GetAddressOf())) && own)
        own->Add(api.Get());
}

com::ComPtr<IIviString> MakeString(const wchar_t* name, const wchar_t* description,
                                   const wchar_t* usedInSession,
                                   const std::wstring& value) noexcept {
    com::ComPtr<IIviString> text = Create<IIviString>(CLSID_IviString);
    if (!text)
        return nullptr;
    // Each temporary Bstr lives to the end of its statement, so the string it passes stays valid
    // for the whole put call.
    text->put_Name(com::Bstr(name).Get());
    text->put_Description(com::Bstr(description).Get());
    text->put_ReadOnly(VARIANT_TRUE);
    text->put_UsedInSession(com::Bstr(usedInSession).Get());
    text->put_Value(com::Bstr(value).Get());
    return text;
}

void AddInitialSettings(IIviSoftwareModule* module) noexcept {
    com::ComPtr<IIviStructure> structure = Create<IIviStructure>(CLSID_IviStructure);
    if (!structure)
        return;
    structure->put_Name(com::Bstr(kInitialSettings).Get());
    structure->put_Description(com::Bstr(L"").Get());
    structure->put_ReadOnly(VARIANT_TRUE);
    structure->put_UsedInSession(com::Bstr(L"Required").Get());
    structure->put_HelpFilePath(com::Bstr(L"").Get());
    structure->put_HelpContextID(0);
    structure->put_SoftwareModuleKey(com::Bstr(L"").Get());

    com::ComPtr<IIviDataComponentCollection> members;
    structure->get_DataComponents(members.GetAddressOf());
    if (members) {
        const std::wstring descriptor = PlaybackResourceDescriptor(IviStandardRootDir());
        if (auto simulate = MakeString(L"simulate", L"Resource descriptor using IO playback file",
                                       L"Required", descriptor))
            members->Add(simulate.Get());
        if (auto model = MakeString(L"Model", L"Model number used during IO playback file",
                                    L"Optional", L"MQ610A"))
            members->Add(model.Get());
    }
    com::ComPtr<IIviDataComponentCollection> components;
    if (SUCCEEDED(module->get_DataComponents(components.GetAddressOf())) && components)
        components->Add(structure.Get());
}

}  // namespace

std::wstring PlaybackResourceDescriptor(const std::wstring& rootDir) {
    return L"PBKSIM::" + rootDir + L"Drivers\\" + kModuleName + L"\\NorvaneSa.apr::GPIB::10::INSTR";
}

std::wstring IviStandardRootDir() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\IVI", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::wstring value;
    DWORD type = 0;
    DWORD size = 0;
    // The first query only asks for the size in bytes. Only REG_SZ is accepted, so a REG_EXPAND_SZ
    // value yields an empty root.
    if (RegQueryValueExW(key, L"IviStandardRootDir", nullptr, &type, nullptr, &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ && size >= sizeof(wchar_t)) {
        // One extra element keeps the text terminated even if the stored value lacks its null: 14
        // bytes give a buffer of 8 characters, and assign stops at the first null.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, L"IviStandardRootDir", nullptr, &type,
                             reinterpret_cast<LPBYTE>(buffer.data()), &bytes) == ERROR_SUCCESS)
            value.assign(buffer.data());
    }
    RegCloseKey(key);
    return value;
}

void AddDriverToConfigStore() noexcept {
    try {
        com::Bstr location;
        com::ComPtr<IIviConfigStore> store = OpenMasterStore(&location);
        if (!store)
            return;
        // The old entry goes first, so registering again replaces it instead of leaving two
        // modules of the same name.
        RemoveModule(store.Get());
        com::ComPtr<IIviSoftwareModule> module =
            Create<IIviSoftwareModule>(CLSID_IviSoftwareModule);
        if (module) {
            module->put_Name(com::Bstr(kModuleName).Get());
            module->put_Description(com::Bstr(kModuleDescription).Get());
            module->put_Prefix(com::Bstr(kModuleName).Get());
            module->put_ProgID(com::Bstr(kModuleProgId).Get());
            module->put_SupportedInstrumentModels(com::Bstr(kModuleModels).Get());
            com::ComPtr<IIviSoftwareModuleCollection> modules;
            if (SUCCEEDED(store->get_SoftwareModules(modules.GetAddressOf())) && modules)
                modules->Add(module.Get());
            AddPublishedApi(store.Get(), module.Get(), L"IviDriver");
            AddPublishedApi(store.Get(), module.Get(), L"IviSpecAn");
            AddInitialSettings(module.Get());
        }
        // Saved even when the module could not be created, so the removal of the old entry still
        // reaches the file.
        store->Serialize(location.Get());
    } catch (...) {
    }
    // Clears any error object the server's calls left on this thread, so a caller does not read it
    // as the error of a later call.
    SetErrorInfo(0, nullptr);
}

void RemoveDriverFromConfigStore() noexcept {
    try {
        com::Bstr location;
        com::ComPtr<IIviConfigStore> store = OpenMasterStore(&location);
        if (!store)
            return;
        RemoveModule(store.Get());
        store->Serialize(location.Get());
    } catch (...) {
    }
    SetErrorInfo(0, nullptr);
}

}  // namespace norvanesa::driver
