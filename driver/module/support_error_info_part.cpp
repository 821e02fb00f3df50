/*
 * Answers ISupportErrorInfo by asking the object's own QueryInterface whether it exposes the
 * interface.
 */
#include "driver/module/support_error_info_part.h"

#include "platform/com/dispatch.h"
#include "platform/com/typeinfo.h"

namespace norvanesa::driver {

HRESULT SupportErrorInfoPart::InterfaceSupportsErrorInfo(REFIID riid) {
    if (riid == IUnknown::iid || riid == IDispatch::iid || riid == ISupportErrorInfo::iid ||
        riid == IProvideClassInfo::iid || riid == IProvideClassInfo2::iid)
        return S_FALSE;
    IUnknown* found = nullptr;
    if (FAILED(QueryInterface(riid, reinterpret_cast<void**>(&found))) || found == nullptr)
        return S_FALSE;
    // Only presence matters, so the reference the query added is released at once.
    found->Release();
    return S_OK;
}

}  // namespace norvanesa::driver
