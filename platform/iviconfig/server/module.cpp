// The configuration server module: its entry points, its table of classes, and its
// registration (the classes with their programmatic identifiers, and the IVI root folder
// and master store location under HKEY_LOCAL_MACHINE\SOFTWARE\IVI).
#include <array>
#include <string>

#include "idl/IviConfigServer.h"
#include "platform/com/class_factory.h"
#include "platform/com/module_registration.h"
#include "platform/com/text.h"
#include "platform/com/typeinfo.h"
#include "platform/iviconfig/server/class_objects.h"
#include "platform/iviconfig/store_location.h"

namespace {

using namespace norvanesa::iviconfig;

// A creatable class: its name (the programmatic identifier is "IviConfigServer.<name>"),
// its identifier and its class object.
struct ServerClass {
    const wchar_t* name;
    CLSID clsid;
    HRESULT (*getClassObject)(REFIID riid, void** ppv);
};

constexpr ServerClass kServerClasses[] = {
    {L"IviConfigStore", CLSID_IviConfigStore, &server::GetConfigStoreClassObject},
    {L"IviSoftwareModule", CLSID_IviSoftwareModule, &server::GetSoftwareModuleClassObject},
    {L"IviPublishedAPI", CLSID_IviPublishedAPI, &server::GetPublishedApiClassObject},
    {L"IviHardwareAsset", CLSID_IviHardwareAsset, &server::GetHardwareAssetClassObject},
    {L"IviDriverSession", CLSID_IviDriverSession, &server::GetDriverSessionClassObject},
    {L"IviLogicalName", CLSID_IviLogicalName, &server::GetLogicalNameClassObject},
    {L"IviVirtualName", CLSID_IviVirtualName, &server::GetVirtualNameClassObject},
    {L"IviVirtualRange", CLSID_IviVirtualRange, &server::GetVirtualRangeClassObject},
    {L"IviStructure", CLSID_IviStructure, &server::GetStructureClassObject},
    {L"IviString", CLSID_IviString, &server::GetStringClassObject},
    {L"IviBoolean", CLSID_IviBoolean, &server::GetBooleanClassObject},
    {L"IviInteger", CLSID_IviInteger, &server::GetIntegerClassObject},
    {L"IviReal", CLSID_IviReal, &server::GetRealClassObject},
};

constexpr auto MakeClassTable() {
    std::array<norvanesa::com::ClassEntry, std::size(kServerClasses)> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {kServerClasses[i].clsid, kServerClasses[i].getClassObject};
    return table;
}

constexpr auto kClasses = MakeClassTable();

// The registry script: per class, the version-independent and version-dependent
// programmatic identifiers and the class key with the module as in-process server
// (threading model Both); then the two values of SOFTWARE\IVI.
std::wstring RegistryScript() {
    const std::wstring libid = norvanesa::com::GuidToWString(LIBID_IviConfigServerLib);
    std::wstring ids;
    std::wstring classes;
    for (const ServerClass& c : kServerClasses) {
        const std::wstring progId = std::wstring(L"IviConfigServer.") + c.name;
        const std::wstring description = std::wstring(L"'") + c.name + L" Class'";
        const std::wstring clsid = norvanesa::com::GuidToWString(c.clsid);
        ids += L"  " + progId + L".1 = s " + description + L" { CLSID = s '" + clsid + L"' }\n";
        ids += L"  " + progId + L" = s " + description + L"\n  {\n    CLSID = s '" + clsid +
               L"'\n    CurVer = s '" + progId + L".1'\n  }\n";
        classes += L"    ForceRemove " + clsid + L" = s " + description + L"\n    {\n" +
                   L"      ProgID = s '" + progId + L".1'\n" +
                   L"      VersionIndependentProgID = s '" + progId + L"'\n" +
                   L"      InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Both' }\n" +
                   L"      TypeLib = s '" + libid + L"'\n" + L"    }\n";
    }
    return L"HKCR\n{\n" + ids + L"  NoRemove CLSID\n  {\n" + classes + L"  }\n}\n" +
           L"HKLM\n{\n  NoRemove SOFTWARE\n  {\n    NoRemove IVI\n    {\n" +
           L"      val IviStandardRootDir = s '%IVIROOTDIR%'\n" +
           L"      val MasterLocation = s '%MASTERLOCATION%'\n    }\n  }\n}\n";
}

// The values the script writes under SOFTWARE\IVI: those already there (an administrator
// may have moved them), else the defaults.
norvanesa::com::RegistrarReplacements IviValues() {
    using norvanesa::com::Utf8ToWide;
    return {{L"IVIROOTDIR", Utf8ToWide(IviRootDir())},
            {L"MASTERLOCATION", Utf8ToWide(RegisteredMasterLocation())}};
}

}  // namespace

NV_MODULE_TYPELIBS(&norvanesa::idl::IviConfigServerLibTables)

NV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return norvanesa::com::GetClassObjectFromTable(kClasses, rclsid, riid, ppv);
}

NV_MODULE_EXPORT HRESULT DllCanUnloadNow() {
    return norvanesa::com::ModuleCanUnloadNow();
}

// Writes the classes, the SOFTWARE\IVI values and the type library.
NV_MODULE_EXPORT HRESULT DllRegisterServer() {
    try {
        HRESULT hr = norvanesa::com::RegisterModuleScript(RegistryScript(), IviValues());
        return FAILED(hr) ? hr : norvanesa::com::RegisterModuleTypeLib();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Removes what DllRegisterServer wrote. A type library that is not registered any more
// is no failure.
NV_MODULE_EXPORT HRESULT DllUnregisterServer() {
    try {
        HRESULT hr = norvanesa::com::UnregisterModuleScript(RegistryScript(), IviValues());
        if (FAILED(hr))
            return hr;
        hr = UnRegisterTypeLib(LIBID_IviConfigServerLib, 1, 0, 0, SYS_WIN64);
        return hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
