/*
 * Turns a message number into the error a client sees. The text is formatted from the message
 * table with its inserts, the number is mapped to its result code, and an error object is attached
 * whose source is the reporting class's programmatic identifier and whose GUID is the current
 * interface. If the text cannot be formatted, an internal-error description naming the number and
 * the system's reason is attached instead, and DISP_E_EXCEPTION is returned.
 */
#include "driver/core/report_error.h"

#include <string>

#include "driver/core/current_interface.h"
#include "driver/module/message_table.h"
#include "driver/module/result_code_table.h"
#include "platform/com/activation.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/text.h"

namespace norvanesa::driver {

namespace {

// Makes an error object with the given fields the calling thread's error information. When
// the object cannot be made, nothing is attached.
void AttachErrorInfo(const GUID& guid, const std::wstring& source,
                     const std::wstring& description) noexcept {
    // The results of the setters are ignored. SetErrorInfo(0, ...) replaces the calling thread's
    // error object, which the client reads with GetErrorInfo.
    com::ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.GetAddressOf())) || !create)
        return;
    create->SetGUID(guid);
    create->SetSource(const_cast<LPOLESTR>(source.c_str()));
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    com::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(
            create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(info.GetAddressOf()))))
        SetErrorInfo(0, info.Get());
}

std::wstring SourceOf(const CLSID& reportingClass) {
    LPOLESTR progId = nullptr;
    std::wstring source;
    // A class with no programmatic identifier gives an empty source. CoTaskMemFree accepts null,
    // so freeing unconditionally covers both outcomes.
    if (SUCCEEDED(ProgIDFromCLSID(reportingClass, &progId)) && progId != nullptr)
        source = progId;
    CoTaskMemFree(progId);
    return source;
}

HRESULT ReportInternalError(const CLSID& reportingClass, std::uint32_t id, LONG failure) noexcept {
    try {
        std::string reason = SystemErrorText(failure);
        std::string text =
            "Internal Error: Unable to retrieve and format error message from message "
            "table.\nResource ID = " +
            std::to_string(id) + "\nReason = '" + reason + "'";
        // GUID_NULL is used here instead of the current interface.
        AttachErrorInfo(GUID_NULL, SourceOf(reportingClass), com::Utf8ToWide(text));
    } catch (...) {
        // Clears the thread's error object, so a stale one from an earlier call is not read with
        // this result.
        SetErrorInfo(0, nullptr);
    }
    return DISP_E_EXCEPTION;
}

}  // namespace

HRESULT ResultCodeOf(std::uint32_t id) noexcept {
    const ResultCodeRow* row = FindResultCode(id);
    // A zero code would read as success (S_OK), so both a missing row and a zero code become
    // DISP_E_EXCEPTION.
    if (row == nullptr || row->resultCode == 0)
        return DISP_E_EXCEPTION;
    return row->resultCode;
}

HRESULT ReportMessage(const CLSID& reportingClass, std::uint32_t id,
                      std::span<const std::string_view> inserts) noexcept {
    std::string text;
    const LONG failure = FormatMessageText(id, inserts, &text);
    if (failure != ERROR_SUCCESS)
        return ReportInternalError(reportingClass, id, failure);
    // Trailing line feeds from the table are dropped: "Bad value.\n\n" becomes "Bad value.".
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // Computed before the attach, so the result code stands even if building the texts throws.
    const HRESULT result = ResultCodeOf(id);
    try {
        AttachErrorInfo(CurrentInterface(), SourceOf(reportingClass), com::Utf8ToWide(text));
    } catch (...) {
        // Out of memory while building the texts: the result code still stands.
    }
    return result;
}

HRESULT ReportError(const CLSID& reportingClass, MessageId id,
                    std::initializer_list<std::string_view> inserts) noexcept {
    // The span points into the initializer list, whose strings live until the whole call
    // expression ends, so they outlast ReportMessage.
    return ReportMessage(reportingClass, ToNumber(id),
                         std::span<const std::string_view>(inserts.begin(), inserts.size()));
}

}  // namespace norvanesa::driver
