/*
 * Serves the class's type information from the type library carried in the module file, and
 * reports that the class has no default source interface.
 */
#include "driver/module/class_info_part.h"

#include <string>

#include "idl/NorvaneSaLib.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/com/module_registration.h"

namespace norvanesa::driver {

HRESULT ClassInfoPart::GetClassInfo(ITypeInfo** ppTI) {
    if (ppTI == nullptr)
        return E_POINTER;
    *ppTI = nullptr;
    std::wstring path;
    std::string error;
    // A failure to find this module's path gives TYPE_E_CANTLOADLIBRARY, while a load failure
    // passes on LoadTypeLib's own code; *ppTI stays null on every failure.
    if (!com::ModulePathOf(com::ThisModuleAddress(), &path, &error))
        return TYPE_E_CANTLOADLIBRARY;
    com::ComPtr<ITypeLib> library;
    const HRESULT hr = LoadTypeLib(path.c_str(), library.GetAddressOf());
    if (FAILED(hr))
        return hr;
    return library->GetTypeInfoOfGuid(CLSID_NorvaneSa, ppTI);
}

HRESULT ClassInfoPart::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
    if (pGUID == nullptr)
        return E_POINTER;
    *pGUID = GUID_NULL;
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID)
        return E_INVALIDARG;
    return S_OK;
}

}  // namespace norvanesa::driver
