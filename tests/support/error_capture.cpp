/*
 * Pairs an HRESULT with the calling thread's COM error information and converts the wide strings
 * to UTF-8 on demand for test assertions.
 */
#include "tests/support/error_capture.h"

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/text.h"

namespace norvanesa::test {

std::string ErrorReport::Description() const {
    return com::WideToUtf8(description);
}

std::string ErrorReport::Source() const {
    return com::WideToUtf8(source);
}

ErrorReport CaptureError(HRESULT hr) {
    ErrorReport report;
    report.hr = hr;
    com::ComPtr<IErrorInfo> info;
    // With no error object, present stays false and the text fields and guid keep their defaults.
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info)
        return report;
    report.present = true;
    com::Bstr description;
    com::Bstr source;
    info->GetDescription(description.Out());
    info->GetSource(source.Out());
    info->GetGUID(&report.guid);
    report.description = description.Str();
    report.source = source.Str();
    return report;
}

}  // namespace norvanesa::test
