/*
 * Sets the thread's COM error information, with source "VISA" and the interface identifier, from
 * UTF-8 text or a Status, and returns the code.
 */
#include "platform/visa/com_error.h"

#include "platform/com/error_report.h"
#include "platform/com/text.h"

namespace norvanesa::visa {

HRESULT ReportFailure(HRESULT code, std::string_view description, REFIID iid) {
    return com::SetErrorDescription(code, L"VISA", com::Utf8ToWide(description), iid);
}

HRESULT ReportFailure(const Status& status, REFIID iid) {
    return ReportFailure(status.code(), status.description(), iid);
}

}  // namespace norvanesa::visa
