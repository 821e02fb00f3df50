// IProvideClassInfo and IProvideClassInfo2 of the main driver object: the type information
// of the NorvaneSa class from the type library the module carries.
#pragma once

#include "platform/com/typeinfo.h"

namespace norvanesa::driver {

class ClassInfoPart : public IProvideClassInfo2 {
public:
    // The class's type information, from the module's own type library (the library keeps
    // the module loaded while the caller holds it).
    HRESULT GetClassInfo(ITypeInfo** ppTI) override;
    // GUIDKIND_DEFAULT_SOURCE_DISP_IID: the class has no source interface, so GUID_NULL.
    // E_POINTER for a null pGUID, E_INVALIDARG for any other kind.
    HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) override;
};

}  // namespace norvanesa::driver
