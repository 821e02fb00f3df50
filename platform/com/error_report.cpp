/*
 * Builds an error object through CreateErrorInfo, fills its GUID, source and description, and
 * installs it as the thread's error information; hr comes back unchanged on every path.
 */
#include "platform/com/error_report.h"

#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/errorinfo.h"

namespace norvanesa::com {

HRESULT SetErrorDescription(HRESULT hr, std::wstring_view source, std::wstring_view description,
                            REFGUID guid) {
    try {
        ComPtr<ICreateErrorInfo> create;
        ComPtr<IErrorInfo> info;
        // On failure the slot is cleared, so an older, unrelated error object is not reported.
        if (FAILED(CreateErrorInfo(create.GetAddressOf())) || FAILED(create.As(&info))) {
            SetErrorInfo(0, nullptr);
            return hr;
        }
        // SetSource and SetDescription take NUL-terminated text, which a string_view need not be,
        // so each view is copied first.
        std::wstring sourceText(source);
        std::wstring descriptionText(description);
        create->SetGUID(guid);
        create->SetSource(sourceText.data());
        create->SetDescription(descriptionText.data());
        SetErrorInfo(0, info.Get());
    } catch (...) {
        SetErrorInfo(0, nullptr);  // out of memory: no description rather than a stale one
    }
    return hr;
}

}  // namespace norvanesa::com
