// InstrumentIo: the driver object's connection to the analyzer through the VISA-COM library.
//
// It opens a message-based session, sends SCPI text, reads replies and turns every failed
// transfer into one of two driver errors (IO error, message 0x37; IO timeout, message 0x38)
// after a device clear. Operations that end "checked" run PostCommandCheck after a
// successful transfer: when QueryInstrumentStatus is on, the instrument's event status
// register is read and an error bit there becomes message 0x03.
//
// Texts are wide. Format strings follow the C library's wide printf: wide strings are
// written %ls (a bare %s takes narrow UTF-8 text); numbers are formatted the same whatever
// locale the client process has chosen.
//
// Replies are read whole: a reply longer than one read's count is read on until it ends
// (up to kMaxReplyCharacters), so no caller ever sees a silently cut reply.
//
// There is no lock here: every caller runs inside the driver object's critical section.
// Service-request events, once installed on the session, enter that same critical section
// before they touch the session.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "driver/io/io_owner.h"
#include "idl/VisaComLib.h"
#include "platform/com/com_ptr.h"

namespace norvanesa::driver {

class InstrumentIo {
public:
    // Characters of one read of a text reply, as the session's queries use them.
    static constexpr LONG kReplyCapacity = 1023;
    // Characters of one read of a numeric reply.
    static constexpr LONG kNumberReplyCapacity = 100;
    // The longest text reply accepted; a longer one is reported as an unexpected response.
    static constexpr std::size_t kMaxReplyCharacters = std::size_t{1} << 20;
    // The longest formatted command, in characters (the format buffer stops doubling at
    // 5,000,000 characters of capacity).
    static constexpr std::size_t kMaxFormatCapacity = 5'000'000;
    // Timeout values: -2 (or anything below -1) leaves the session timeout as it is.
    static constexpr LONG kUnchangedTimeout = -2;
    static constexpr LONG kOpenTimeout = 2000;
    static constexpr LONG kResetTimeout = 30000;
    // The VISA-COM timeout result.
    static constexpr HRESULT kVisaTimeout = static_cast<HRESULT>(0x80040015u);
    // A second provider of IResourceManager, tried when GlobalResourceManager cannot be
    // created.
    static constexpr CLSID kAlternateResourceManager =
        norvanesa::com::MakeGuid("4F1E6D8B-2C36-4E5A-9B7D-3A8C51E0F274");

    explicit InstrumentIo(IoOwner& owner) noexcept;
    virtual ~InstrumentIo();
    InstrumentIo(const InstrumentIo&) = delete;
    InstrumentIo& operator=(const InstrumentIo&) = delete;

    // Opens a session on `resource` through the resource manager (no lock, 2000 ms open
    // timeout, `optionText`) and attaches a FormattedIO488 to it. Failures to reach the
    // resource manager or to open report message 0x37 with the I/O library's description;
    // later failures are returned as VISA-COM gave them.
    HRESULT Open(std::wstring_view resource, std::wstring_view optionText) noexcept;
    // Releases the session; always succeeds.
    void Close() noexcept;

    bool IsOpen() const noexcept { return message_ != nullptr; }
    IVisaSession* Session() const noexcept { return session_.Get(); }
    IMessage* Message() const noexcept { return message_.Get(); }
    IFormattedIO488* FormattedIo() const noexcept { return formattedIo_.Get(); }

    // ---- Operations ------------------------------------------------------------------
    HRESULT Command(const wchar_t* format, ...) noexcept;
    HRESULT CommandUnchecked(const wchar_t* format, ...) noexcept;
    // E_POINTER (no report) for a null reply. The final line feed is stripped.
    HRESULT Query(std::wstring* reply, const wchar_t* format, ...) noexcept;
    HRESULT QueryInt(LONG* value, const wchar_t* format, ...) noexcept;
    HRESULT QueryReal(double* value, const wchar_t* format, ...) noexcept;
    HRESULT CommandWithTimeout(const wchar_t* text, LONG timeout) noexcept;
    HRESULT QueryWithTimeout(const wchar_t* text, std::wstring* reply, LONG timeout) noexcept;
    HRESULT QueryIntWithTimeout(const wchar_t* text, LONG* value, LONG timeout) noexcept;
    HRESULT WriteWithTimeout(const wchar_t* text, LONG timeout) noexcept;
    HRESULT ReadBytesWithTimeout(SAFEARRAY** array, LONG count, LONG timeout) noexcept;
    HRESULT WriteByteArrayWithTimeout(SAFEARRAY* array, LONG count, LONG timeout) noexcept;
    // Reads a definite-length block with ReadIEEEBlock. The status check runs only with
    // flushToEnd; when it fails the variant is cleared. A null variant gives E_POINTER, a
    // closed connection E_FAIL, neither with a report.
    HRESULT ReadBinaryBlock(IEEEBinaryType type, VARIANT* data, bool seekToBlock, bool flushToEnd,
                            LONG timeout) noexcept;
    // The reset core shared by Reset, ResetWithDefaults and Initialize: "*RST;*OPC?" with a
    // 30000 ms timeout; the reply is read but not examined.
    HRESULT ResetCore() noexcept;
    // After a successful transfer: reads QueryInstrumentStatus through the owner and, when
    // it is on, runs CheckInstrumentStatus; a failure there reports message 0x03.
    HRESULT PostCommandCheck() noexcept;

    // ---- Transfer primitives ---------------------------------------------------------
    // Formats `format` into a buffer of 1024 characters, doubling it while the text does
    // not fit and the capacity is below 5,000,000, and sends it with WriteText. A text that
    // cannot be formatted (too long, or narrow text that is not valid UTF-8) is not sent:
    // E_INVALIDARG.
    virtual HRESULT WriteFormatted(const wchar_t* format, va_list args) noexcept;
    // IMessage.Read of `count` bytes into *array (the caller destroys it).
    virtual HRESULT ReadByteArray(SAFEARRAY** array, LONG count) noexcept;
    // Reads one reply into *reply, `count` characters per read, until it ends. With `strip`
    // a final reply terminator ("\n") is cut (a carriage return before it stays).
    virtual HRESULT ReadText(std::wstring* reply, LONG count, bool strip) noexcept;
    // Reads up to `capacity` bytes into `buffer`; *received gets the count read.
    virtual HRESULT ReadBytes(BYTE* buffer, LONG capacity, LONG* received) noexcept;
    // Writes the whole one-dimensional array; a count below 1 writes nothing.
    virtual HRESULT WriteByteArray(SAFEARRAY* array, LONG count) noexcept;
    // Sends `text`, with a line feed appended when the session sends END and the text does
    // not already end with one.
    virtual HRESULT WriteText(const wchar_t* text) noexcept;
    // Sends `count` bytes of `buffer`.
    virtual HRESULT WriteBytes(const BYTE* buffer, LONG count, LONG* written) noexcept;
    // Turns the failing result of a transfer into a driver error: device clear, then
    // message 0x38 for a VISA-COM timeout or 0x37 otherwise, with the I/O library's
    // description. A closed connection gives E_FAIL without a report.
    virtual HRESULT HandleIoError(HRESULT failure) noexcept;
    // "*ESR?" straight on the session: E_FAIL when any of the error bits 0x3C is set, the
    // failing VISA-COM result (after a device clear) when the query itself fails.
    virtual HRESULT CheckInstrumentStatus() noexcept;

protected:
    IoOwner& Owner() noexcept { return owner_; }

private:
    HRESULT WriteFormattedChecked(bool check, const wchar_t* format, va_list args) noexcept;
    HRESULT QueryIntV(LONG* value, const wchar_t* format, va_list args) noexcept;
    HRESULT Checked(HRESULT transfer) noexcept;
    // Reads the reply to the query whose command was just written with result `sent`, at
    // most `capacity` characters a read, terminator cut. A failure of either transfer goes
    // through HandleIoError; the instrument status is left to the caller.
    HRESULT ReadQueryReply(HRESULT sent, std::wstring* reply, LONG capacity) noexcept;

    IoOwner& owner_;
    com::ComPtr<IVisaSession> session_;
    com::ComPtr<IMessage> message_;
    com::ComPtr<IFormattedIO488> formattedIo_;
    std::wstring replyTerminator_ = L"\n";
};

}  // namespace norvanesa::driver
