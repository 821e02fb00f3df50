/*
 * Owns the analyzer connection as three COM pointers that Open fills in order: the session, its
 * IMessage view, and a FormattedIO488 attached to that view. Close releases them. Each primitive
 * checks message_ and returns E_FAIL without a report when it is null. Public operations write
 * text (formatted or plain), read a whole reply through ReadQueryReply, parse it, and finish with
 * PostCommandCheck. Any failed transfer goes through HandleIoError, which takes the I/O library's
 * description, clears the device and reports through the owner. The *WithTimeout variants hold a
 * TimeoutScope for the rest of their call, so the status check also runs under that timeout.
 */
#include "driver/io/instrument_io.h"

#include <cstring>
#include <new>

#include "driver/io/reply_numbers.h"
#include "driver/io/timeout_scope.h"
#include "driver/io/wide_format.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/error_report.h"
#include "platform/com/errorinfo.h"
#include "platform/com/safearray.h"
#include "platform/com/text.h"
#include "platform/com/variant.h"

namespace norvanesa::driver {

namespace {

// Source name given with each description this file sets on the thread's error information.
constexpr wchar_t kSource[] = L"NorvaneSa";
// The standard event status bits that mean an instrument error: query, device-dependent,
// execution and command error.
constexpr LONG kEventStatusErrorBits = 0x3C;

// Takes the calling thread's error information and returns its description as narrow text
// (empty when there is none).
std::string TakeErrorDescription() noexcept {
    // Any exception, such as one from the UTF-8 conversion, becomes an empty description instead
    // of escaping this noexcept function.
    try {
        com::ComPtr<IErrorInfo> info;
        // GetErrorInfo returns S_FALSE when there is none and hands the information over, so a
        // second call finds nothing; only the first caller after a failure gets the text.
        if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info)
            return {};
        com::Bstr description;
        if (FAILED(info->GetDescription(description.Out())))
            return {};
        return com::WideToUtf8(description.View());
    } catch (...) {
        return {};
    }
}

// The second provider is tried only when the first cannot be created; the first failure's result
// is lost and the second one's is returned.
HRESULT CreateResourceManager(com::ComPtr<IResourceManager>* manager) noexcept {
    HRESULT hr = CoCreateInstance(CLSID_ResourceManager, nullptr, CLSCTX_ALL,
                                  IID_PPV_ARGS(manager->ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr))
        return hr;
    return CoCreateInstance(InstrumentIo::kAlternateResourceManager, nullptr, CLSCTX_ALL,
                            IID_PPV_ARGS(manager->ReleaseAndGetAddressOf()));
}

}  // namespace

InstrumentIo::InstrumentIo(IoOwner& owner) noexcept : owner_(owner) {}

InstrumentIo::~InstrumentIo() {
    Close();
}

HRESULT InstrumentIo::Open(std::wstring_view resource, std::wstring_view optionText) noexcept {
    // Drops any earlier session first, so calling Open again reconnects rather than adding to the
    // old state.
    Close();
    com::ComPtr<IResourceManager> manager;
    HRESULT hr = CreateResourceManager(&manager);
    if (FAILED(hr))
        return owner_.ReportError(MessageId::IoError, {TakeErrorDescription()});

    com::Bstr resourceText(resource);
    com::Bstr options(optionText);
    hr = manager->Open(resourceText.Get(), NO_LOCK, kOpenTimeout, options.Get(),
                       session_.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        session_.Reset();
        // Taken while the manager is still held and before ReportError runs, so the 0x37 report
        // carries the open failure's own text.
        const std::string description = TakeErrorDescription();
        manager.Reset();
        return owner_.ReportError(MessageId::IoError, {description});
    }
    manager.Reset();
    // A failure here and the two below are returned as they are, without a report; IsOpen goes by
    // message_, so it stays false when this step fails.
    hr = session_.As(&message_);
    if (FAILED(hr))
        return hr;
    hr = CoCreateInstance(CLSID_FormattedIO488, nullptr, CLSCTX_ALL,
                          IID_PPV_ARGS(formattedIo_.ReleaseAndGetAddressOf()));
    if (FAILED(hr))
        return hr;
    // The formatted I/O works through the message view, and this attach result is Open's result.
    return formattedIo_->putref_IO(message_.Get());
}

void InstrumentIo::Close() noexcept {
    // The formatted I/O is released first, then the session and its message view; all three are
    // null afterwards.
    formattedIo_.Reset();
    session_.Reset();
    message_.Reset();
}

// ---- Operations ------------------------------------------------------------------------

HRESULT InstrumentIo::Checked(HRESULT transfer) noexcept {
    // On success the status check's result replaces the transfer's.
    if (FAILED(transfer))
        return HandleIoError(transfer);
    return PostCommandCheck();
}

HRESULT InstrumentIo::ReadQueryReply(HRESULT sent, std::wstring* reply, LONG capacity) noexcept {
    // A failed write skips the read, so no reply is waited for after a command that was never
    // sent.
    if (FAILED(sent))
        return HandleIoError(sent);
    const HRESULT hr = ReadText(reply, capacity, true);
    return FAILED(hr) ? HandleIoError(hr) : hr;
}

HRESULT InstrumentIo::WriteFormattedChecked(bool check, const wchar_t* format,
                                            va_list args) noexcept {
    const HRESULT hr = WriteFormatted(format, args);
    if (FAILED(hr))
        return HandleIoError(hr);
    // Unchecked commands return the write result without reading QueryInstrumentStatus.
    return check ? PostCommandCheck() : hr;
}

HRESULT InstrumentIo::Command(const wchar_t* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    const HRESULT hr = WriteFormattedChecked(true, format, args);
    va_end(args);
    return hr;
}

HRESULT InstrumentIo::CommandUnchecked(const wchar_t* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    const HRESULT hr = WriteFormattedChecked(false, format, args);
    va_end(args);
    return hr;
}

HRESULT InstrumentIo::Query(std::wstring* reply, const wchar_t* format, ...) noexcept {
    // Rejected before anything is written, so the instrument never gets a query whose reply nobody
    // reads.
    if (reply == nullptr)
        return E_POINTER;
    va_list args;
    va_start(args, format);
    const HRESULT sent = WriteFormatted(format, args);
    va_end(args);
    const HRESULT hr = ReadQueryReply(sent, reply, kReplyCapacity);
    // The status check runs only after the whole reply has been read, so the *ESR? reply cannot
    // mix with it.
    return FAILED(hr) ? hr : PostCommandCheck();
}

HRESULT InstrumentIo::QueryIntV(LONG* value, const wchar_t* format, va_list args) noexcept {
    if (value == nullptr)
        return E_POINTER;
    std::wstring reply;
    // Numeric replies are read 100 characters at a time; a longer one is still read on to its end.
    const HRESULT hr = ReadQueryReply(WriteFormatted(format, args), &reply, kNumberReplyCapacity);
    if (FAILED(hr))
        return hr;
    *value = ParseReplyInteger(reply);
    return PostCommandCheck();
}

HRESULT InstrumentIo::QueryInt(LONG* value, const wchar_t* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    const HRESULT hr = QueryIntV(value, format, args);
    va_end(args);
    return hr;
}

HRESULT InstrumentIo::QueryReal(double* value, const wchar_t* format, ...) noexcept {
    if (value == nullptr)
        return E_POINTER;
    va_list args;
    va_start(args, format);
    const HRESULT sent = WriteFormatted(format, args);
    va_end(args);
    std::wstring reply;
    const HRESULT hr = ReadQueryReply(sent, &reply, kNumberReplyCapacity);
    if (FAILED(hr))
        return hr;
    *value = ParseReplyReal(reply);
    return PostCommandCheck();
}

HRESULT InstrumentIo::CommandWithTimeout(const wchar_t* text, LONG timeout) noexcept {
    // The scope lives until return, so the write and the PostCommandCheck inside Checked both run
    // under `timeout`.
    TimeoutScope scope(session_.Get(), timeout);
    return Checked(WriteText(text));
}

HRESULT InstrumentIo::QueryWithTimeout(const wchar_t* text, std::wstring* reply,
                                       LONG timeout) noexcept {
    if (reply == nullptr)
        return E_POINTER;
    TimeoutScope scope(session_.Get(), timeout);
    const HRESULT hr = ReadQueryReply(WriteText(text), reply, kReplyCapacity);
    return FAILED(hr) ? hr : PostCommandCheck();
}

HRESULT InstrumentIo::QueryIntWithTimeout(const wchar_t* text, LONG* value, LONG timeout) noexcept {
    if (value == nullptr)
        return E_POINTER;
    TimeoutScope scope(session_.Get(), timeout);
    std::wstring reply;
    const HRESULT hr = ReadQueryReply(WriteText(text), &reply, kNumberReplyCapacity);
    if (FAILED(hr))
        return hr;
    *value = ParseReplyInteger(reply);
    return PostCommandCheck();
}

HRESULT InstrumentIo::WriteWithTimeout(const wchar_t* text, LONG timeout) noexcept {
    TimeoutScope scope(session_.Get(), timeout);
    const HRESULT hr = WriteText(text);
    // A raw write: a failure is handled, but no status check follows success.
    return FAILED(hr) ? HandleIoError(hr) : hr;
}

HRESULT InstrumentIo::ReadBytesWithTimeout(SAFEARRAY** array, LONG count, LONG timeout) noexcept {
    TimeoutScope scope(session_.Get(), timeout);
    // Unlike the byte write below, this read is followed by the status check.
    return Checked(ReadByteArray(array, count));
}

HRESULT InstrumentIo::WriteByteArrayWithTimeout(SAFEARRAY* array, LONG count,
                                                LONG timeout) noexcept {
    TimeoutScope scope(session_.Get(), timeout);
    const HRESULT hr = WriteByteArray(array, count);
    return FAILED(hr) ? HandleIoError(hr) : hr;
}

HRESULT InstrumentIo::ReadBinaryBlock(IEEEBinaryType type, VARIANT* data, bool seekToBlock,
                                      bool flushToEnd, LONG timeout) noexcept {
    if (data == nullptr)
        return E_POINTER;
    // Checked on formattedIo_ rather than message_, since the block is read through
    // FormattedIO488.
    if (!formattedIo_)
        return E_FAIL;
    TimeoutScope scope(session_.Get(), timeout);
    HRESULT hr = formattedIo_->ReadIEEEBlock(type, seekToBlock ? VARIANT_TRUE : VARIANT_FALSE,
                                             flushToEnd ? VARIANT_TRUE : VARIANT_FALSE, data);
    if (FAILED(hr))
        return HandleIoError(hr);
    // Without flushToEnd the read result is returned as it is and the instrument status is not
    // queried.
    if (!flushToEnd)
        return hr;
    const HRESULT check = PostCommandCheck();
    // Cleared so the caller gets no data alongside a failing result.
    if (FAILED(check))
        VariantClear(data);
    return check;
}

HRESULT InstrumentIo::ResetCore() noexcept {
    // *OPC? answers once the reset has finished, so the query waits for it; the value read is
    // discarded.
    LONG complete = 0;
    return QueryIntWithTimeout(L"*RST;*OPC?\n", &complete, kResetTimeout);
}

HRESULT InstrumentIo::PostCommandCheck() noexcept {
    VARIANT_BOOL enabled = VARIANT_FALSE;
    // When the setting cannot be read, that result is returned and the instrument is not queried.
    const HRESULT hr = owner_.ReadQueryInstrumentStatus(&enabled);
    if (FAILED(hr))
        return hr;
    // Both a set error bit and a failed *ESR? transfer become the same 0x03 report.
    if (enabled != VARIANT_FALSE && FAILED(CheckInstrumentStatus()))
        return owner_.ReportError(MessageId::InstrumentStatus);
    return S_OK;
}

// ---- Transfer primitives ---------------------------------------------------------------

HRESULT InstrumentIo::WriteFormatted(const wchar_t* format, va_list args) noexcept {
    std::wstring text;
    // Capacity grows by doubling up to kMaxFormatCapacity; on failure nothing reaches the session.
    const HRESULT hr = FormatWideText(format, args, kMaxFormatCapacity, &text);
    if (FAILED(hr)) {
        // Nothing is sent; the description becomes the insert of the IO error report.
        return com::SetErrorDescription(hr, kSource, L"the command text cannot be formatted");
    }
    return WriteText(text.c_str());
}

HRESULT InstrumentIo::ReadByteArray(SAFEARRAY** array, LONG count) noexcept {
    if (array == nullptr)
        return E_POINTER;
    if (!message_)
        return E_FAIL;
    return message_->Read(count, array);
}

HRESULT InstrumentIo::ReadText(std::wstring* reply, LONG count, bool strip) noexcept {
    if (reply == nullptr)
        return E_POINTER;
    // Cleared first, so every failing path leaves an empty reply.
    reply->clear();
    if (!message_)
        return E_FAIL;
    // A count below 1 could never fill a read, so it is rejected before the loop.
    if (count < 1)
        return E_INVALIDARG;
    try {
        for (;;) {
            com::Bstr part;
            const HRESULT hr = message_->ReadString(count, part.Out());
            if (FAILED(hr)) {
                reply->clear();
                return hr;
            }
            reply->append(part.View());
            // A read that stopped at its count leaves the rest of the reply waiting: go on.
            HRESULT status = S_OK;
            // Example: with count 100 and a 250-character reply, the reads return 100 and 100 with
            // S_VISA_MAX_CNT, then 50 with another status, and the loop stops at 250 characters.
            if (part.Length() == 0 || FAILED(message_->get_LastStatus(&status)) ||
                status != S_VISA_MAX_CNT)
                break;
            // Checked only when another read follows; the limit is 1,048,576 characters.
            if (reply->size() > kMaxReplyCharacters) {
                reply->clear();
                return com::SetErrorDescription(E_FAIL, kSource,
                                                L"the reply is longer than " +
                                                    std::to_wstring(kMaxReplyCharacters) +
                                                    L" characters");
            }
        }
    } catch (const std::bad_alloc&) {
        reply->clear();
        return com::SetErrorDescription(E_OUTOFMEMORY, kSource,
                                        L"there is no memory for the reply");
    }
    // Only a final "\n" is cut; "OK\r\n" becomes "OK\r".
    if (strip && reply->ends_with(replyTerminator_))
        reply->resize(reply->size() - replyTerminator_.size());
    return S_OK;
}

HRESULT InstrumentIo::ReadBytes(BYTE* buffer, LONG capacity, LONG* received) noexcept {
    if (buffer == nullptr || received == nullptr)
        return E_POINTER;
    *received = 0;
    if (!message_)
        return E_FAIL;
    SAFEARRAY* array = nullptr;
    HRESULT hr = message_->Read(capacity, &array);
    if (FAILED(hr))
        return hr;
    // A null array is success with zero bytes received.
    if (array == nullptr)
        return S_OK;
    const ULONG elements = array->cDims == 1 ? array->rgsabound[0].cElements : 0;
    // Only a one-dimensional array of one-byte elements that fits `capacity` is copied; any other
    // is destroyed and gives E_FAIL.
    if (array->cDims != 1 || array->cbElements != 1 || capacity < 0 ||
        elements > static_cast<ULONG>(capacity)) {
        SafeArrayDestroy(array);
        return E_FAIL;
    }
    void* data = nullptr;
    hr = SafeArrayAccessData(array, &data);
    if (SUCCEEDED(hr)) {
        if (elements > 0)
            std::memcpy(buffer, data, elements);
        SafeArrayUnaccessData(array);
        *received = static_cast<LONG>(elements);
    }
    // Destroyed on every path past the read, so the array never leaks.
    SafeArrayDestroy(array);
    return hr;
}

HRESULT InstrumentIo::WriteByteArray(SAFEARRAY* array, LONG count) noexcept {
    if (array == nullptr)
        return E_POINTER;
    // The dimension is checked before the connection.
    if (SafeArrayGetDim(array) != 1)
        return E_INVALIDARG;
    if (!message_)
        return E_FAIL;
    // `count` only gates the write; the size sent is the whole array. Example: bounds 0 to 9 with
    // one-byte elements give 10 bytes.
    if (count < 1)
        return S_OK;
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    // Computed in 64 bits so a large element size times count cannot overflow, then limited to the
    // LONG range Write takes.
    const long long bytes = static_cast<long long>(SafeArrayGetElemsize(array)) *
                            (static_cast<long long>(upper) - lower + 1);
    if (bytes < 0 || bytes > 0x7FFFFFFF)
        return E_INVALIDARG;
    LONG written = 0;
    return message_->Write(&array, static_cast<LONG>(bytes), &written);
}

HRESULT InstrumentIo::WriteText(const wchar_t* text) noexcept {
    if (text == nullptr)
        return E_POINTER;
    if (!message_)
        return E_FAIL;
    try {
        // A copy, so a line feed can be appended without touching the caller's text.
        std::wstring copy(text);
        VARIANT_BOOL sendEnd = VARIANT_FALSE;
        // Read on every write, so a change to the session's END setting applies to the next
        // command.
        const HRESULT hr = message_->get_SendEndEnabled(&sendEnd);
        if (FAILED(hr))
            return hr;
        if (sendEnd != VARIANT_FALSE && !copy.ends_with(L'\n'))
            copy.push_back(L'\n');
        com::Bstr command(copy);
        if (command.IsNull())
            return E_OUTOFMEMORY;
        LONG written = 0;
        return message_->WriteString(command.Get(), &written);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT InstrumentIo::WriteBytes(const BYTE* buffer, LONG count, LONG* written) noexcept {
    if (buffer == nullptr || written == nullptr)
        return E_POINTER;
    *written = 0;
    if (count < 0)
        return E_INVALIDARG;
    if (!message_)
        return E_FAIL;
    // Lower bound 0 and `count` elements; a count of 0 still makes an empty array that is written.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
    if (array == nullptr)
        return E_OUTOFMEMORY;
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(array, &data);
    if (SUCCEEDED(hr)) {
        if (count > 0)
            std::memcpy(data, buffer, static_cast<std::size_t>(count));
        SafeArrayUnaccessData(array);
        hr = message_->Write(&array, count, written);
    }
    SafeArrayDestroy(array);
    return hr;
}

HRESULT InstrumentIo::HandleIoError(HRESULT failure) noexcept {
    // No device clear and no report when the connection is closed.
    if (!message_)
        return E_FAIL;
    // The I/O library's description is taken before the device clear and the status check,
    // whose own calls may replace the thread's error information.
    const std::string description = TakeErrorDescription();
    // The clear's own result is ignored; the report below carries the original failure.
    message_->Clear();
    VARIANT_BOOL checkStatus = VARIANT_FALSE;
    // The status check's outcome is ignored here; it is run only when QueryInstrumentStatus is on.
    if (SUCCEEDED(owner_.ReadQueryInstrumentStatus(&checkStatus)) && checkStatus != VARIANT_FALSE)
        CheckInstrumentStatus();
    // Reported last, so that nothing run above (the setting is read through a call of the
    // driver's own interface, which clears the thread's error information) can erase it.
    return owner_.ReportError(failure == kVisaTimeout ? MessageId::IoTimeout : MessageId::IoError,
                              {description});
}

HRESULT InstrumentIo::CheckInstrumentStatus() noexcept {
    if (!message_)
        return E_FAIL;
    // Written straight on message_ instead of through Query, so a failure here cannot come back
    // into HandleIoError or PostCommandCheck.
    com::Bstr query(L"*ESR?\n");
    LONG written = 0;
    HRESULT hr = message_->WriteString(query.Get(), &written);
    if (FAILED(hr)) {
        // On failure the device is cleared and the VISA-COM result returned, with no report of its
        // own.
        message_->Clear();
        return hr;
    }
    com::Bstr reply;
    // A single read of up to 100 characters, with no reading on and no terminator cut, parsed
    // directly.
    hr = message_->ReadString(kNumberReplyCapacity, reply.Out());
    if (FAILED(hr)) {
        message_->Clear();
        return hr;
    }
    // Example: an event status of 32 gives 32 & 0x3C = 32, so E_FAIL; a status of 1 gives 0, so
    // S_OK.
    return (ParseReplyInteger(reply.View()) & kEventStatusErrorBits) != 0 ? E_FAIL : S_OK;
}

}  // namespace norvanesa::driver
