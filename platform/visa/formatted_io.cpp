/*
 * Implements IEEE 488.2 formatted I/O on top of whatever IMessage is put into IO. Writes collect
 * in output_ through Output and leave through Send. On this library's SessionObject, Send calls
 * WriteWithEnd. On a foreign session, Send passes a byte SAFEARRAY to Write, with SendEndEnabled
 * switched for that one call. Reads go through ReadMessage, which first returns input_ (the rest
 * of a reply that ReadNumber kept) and otherwise reads one whole message. ReadBlock parses a block
 * either straight from the session or from an in-memory copy of that message. mutex_ guards io_,
 * direct_, both buffers, outputLimit_ and bigEndian_, so the private helpers expect their caller
 * to hold it.
 */
#include "platform/visa/formatted_io.h"

#include <bit>
#include <cstring>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/text.h"
#include "platform/com/variant.h"
#include "platform/visa/ascii_values.h"
#include "platform/visa/com_error.h"
#include "platform/visa/session_object.h"
#include "platform/visa/transports/memory_transport.h"

namespace norvanesa::visa {

namespace {

// Size of each Read request on a foreign session. ReadMessage keeps reading while every chunk
// comes back full, so only a shorter or empty chunk marks the end of the message.
constexpr std::size_t kForeignReadChunk = 64 * 1024;

// Puts a block into a SAFEARRAY of the requested element type.
class ArraySink final : public BlockSink {
public:
    // elementSize must be the byte width of one vt element. Allocate divides the byte count by it
    // to get the vector length; for example, 4000 bytes of 4-byte elements give 1000 elements.
    ArraySink(VARTYPE vt, std::size_t elementSize) : vt_(vt), elementSize_(elementSize) {}
    // Destroys an array that was allocated but never detached, for example when the block read
    // failed after Allocate.
    ~ArraySink() { SafeArrayDestroy(array_); }
    std::span<std::byte> Allocate(std::size_t bytes) override {
        // A second Allocate replaces the first array, so only the last allocation is ever
        // detached.
        SafeArrayDestroy(array_);
        array_ = SafeArrayCreateVector(vt_, 0, static_cast<ULONG>(bytes / elementSize_));
        if (array_ == nullptr) {
            // An empty span is shorter than any nonzero request, and the block readers report that
            // as an allocation failure.
            return {};
        }
        // The span exposes the array's own storage, so the block reader writes the data in place
        // with no further copy.
        return std::span(static_cast<std::byte*>(array_->pvData), bytes);
    }
    // Hands ownership to the caller, which is the VARIANT that ReadIEEEBlock returns, and leaves
    // the destructor nothing to destroy. It yields null if Allocate was never called or failed.
    SAFEARRAY* Detach() { return std::exchange(array_, nullptr); }

private:
    VARTYPE vt_;
    std::size_t elementSize_;
    SAFEARRAY* array_ = nullptr;
};

// Bytes per element for the IEEE binary types that ReadIEEEBlock accepts; 0 marks any other value
// as invalid. ReadIEEEBlock also uses the enum value itself as the array's VARTYPE.
std::size_t BinaryElementSize(IEEEBinaryType type) {
    switch (type) {
        case BinaryType_UI1:
            return 1;
        case BinaryType_I2:
            return 2;
        case BinaryType_I4:
        case BinaryType_R4:
            return 4;
        case BinaryType_R8:
            return 8;
    }
    return 0;
}

// Byte width of the numeric VARTYPEs whose elements can be copied raw into a VARIANT's value or
// into a binary block. It returns 0 for BSTR, VARIANT, BOOL and every other type, which callers
// either reject or handle separately.
std::size_t ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_R4:
        case VT_INT:
        case VT_UINT:
            return 4;
        case VT_R8:
        case VT_I8:
        case VT_UI8:
            return 8;
        default:
            return 0;
    }
}

// The SAFEARRAY a VARIANT holds (directly or by reference), or null.
SAFEARRAY* ArrayOf(const VARIANT& v) {
    if ((v.vt & VT_ARRAY) == 0) {
        return nullptr;
    }
    // A by-reference array holds a pointer to the SAFEARRAY pointer; a null outer pointer counts
    // as no array.
    if ((v.vt & VT_BYREF) != 0) {
        return v.pparray != nullptr ? *v.pparray : nullptr;
    }
    return v.parray;
}

// Multiplies the cElements of every dimension, so a 3 x 4 array gives 12. A zero-dimension array
// counts as 0 rather than the product's starting value of 1.
std::uint64_t CountElements(SAFEARRAY* array) {
    std::uint64_t count = 1;
    for (USHORT d = 0; d < array->cDims; ++d) {
        count *= array->rgsabound[d].cElements;
    }
    return array->cDims == 0 ? 0 : count;
}

// True when the instrument's byte order differs from the host's, for example a big-endian
// instrument on a little-endian machine. In that case, multi-byte elements are reversed both on
// write and on read.
bool SwapNeeded(bool instrumentBigEndian) {
    return instrumentBigEndian != (std::endian::native == std::endian::big);
}

// Uses the BSTR's stored length, so embedded nulls are kept. A null BSTR has length 0 and gives an
// empty string.
std::string Narrow(BSTR text) {
    return com::WideToUtf8(std::wstring_view(text, SysStringLen(text)));
}

}  // namespace

FormattedIO::FormattedIO() = default;
FormattedIO::~FormattedIO() = default;

// Only IFormattedIO488 reports error info through ReportFailure; every other interface gets
// S_FALSE.
HRESULT FormattedIO::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IFormattedIO488::iid ? S_OK : S_FALSE;
}

// Callers hold mutex_. io_ is null until putref_IO sets a session, and Output, ReadMessage,
// ReadBlock and FlushWrite all refuse to run without one.
Status FormattedIO::NeedIo() const {
    if (!io_) {
        return Status(kErrorInvalidObject,
                      "No session is attached: put a message-based session into IO first.");
    }
    return {};
}

HRESULT FormattedIO::get_IO(IMessage** pVal) {
    if (pVal == nullptr) {
        return ReportFailure(E_POINTER, "IO: the output pointer is null.", IFormattedIO488::iid);
    }
    std::lock_guard lock(mutex_);
    return io_.CopyTo(pVal);
}

// Replacing the session empties both buffers, because pending output and kept input belong to the
// old session. direct_ is set only when the new object answers kSessionObjectIid, which lets later
// calls bypass the IMessage methods.
HRESULT FormattedIO::putref_IO(IMessage* Val) {
    std::lock_guard lock(mutex_);
    io_ = Val;
    direct_ = nullptr;
    input_.clear();
    output_.clear();
    if (Val != nullptr) {
        void* self = nullptr;
        if (SUCCEEDED(Val->QueryInterface(kSessionObjectIid, &self))) {
            // Attach takes over the reference that QueryInterface added, so no extra AddRef is
            // made.
            direct_.Attach(static_cast<SessionObject*>(self));
        }
    }
    return S_OK;
}

HRESULT FormattedIO::get_InstrumentBigEndian(VARIANT_BOOL* pVal) {
    if (pVal == nullptr) {
        return ReportFailure(E_POINTER, "InstrumentBigEndian: the output pointer is null.",
                             IFormattedIO488::iid);
    }
    std::lock_guard lock(mutex_);
    *pVal = bigEndian_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT FormattedIO::put_InstrumentBigEndian(VARIANT_BOOL Val) {
    std::lock_guard lock(mutex_);
    // Any nonzero VARIANT_BOOL counts as true, not only VARIANT_TRUE.
    bigEndian_ = Val != VARIANT_FALSE;
    return S_OK;
}

// Callers hold mutex_ and have already checked NeedIo. On this library's session, END is passed
// straight to WriteWithEnd.
Status FormattedIO::Send(std::string_view bytes, bool end) {
    if (direct_) {
        return direct_->Session().WriteWithEnd(std::as_bytes(std::span(bytes.data(), bytes.size())),
                                               end);
    }
    // Another library's session: END follows its SendEndEnabled, set for this write.
    VARIANT_BOOL previous = VARIANT_TRUE;
    // The foreign session's own SendEndEnabled is restored on every path after this point, so the
    // caller's setting survives the write. A failed get leaves previous as VARIANT_TRUE.
    io_->get_SendEndEnabled(&previous);
    io_->put_SendEndEnabled(end ? VARIANT_TRUE : VARIANT_FALSE);
    // IMessage::Write takes a SAFEARRAY, so the bytes are copied into a VT_UI1 vector. A
    // zero-length vector is still created for an empty flush, which lets END go out alone.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (array == nullptr) {
        io_->put_SendEndEnabled(previous);
        return Status(E_OUTOFMEMORY, "Out of memory.");
    }
    if (!bytes.empty()) {
        std::memcpy(array->pvData, bytes.data(), bytes.size());
    }
    LONG written = 0;
    HRESULT hr = io_->Write(&array, static_cast<LONG>(bytes.size()), &written);
    SafeArrayDestroy(array);
    io_->put_SendEndEnabled(previous);
    if (FAILED(hr)) {
        return Status(hr, "The session's Write failed.");
    }
    return {};
}

Status FormattedIO::Output(std::string_view bytes, bool flush) {
    if (Status status = NeedIo(); !status.ok()) {
        return status;
    }
    input_.clear();  // a new command: an unread rest of a reply is stale
    output_.append(bytes);
    if (flush) {
        // The buffer is emptied before Send, so a failed send is not repeated by a later flush.
        std::string message = std::move(output_);
        output_.clear();
        return Send(message, true);
    }
    // Example: with the default limit of 4096, appending a 5000-byte part sends all 5000 bytes at
    // once without END, not in 4096-byte pieces. A later flush then sends whatever follows with
    // END.
    if (output_.size() >= outputLimit_) {
        std::string part = std::move(output_);
        output_.clear();
        return Send(part, false);
    }
    return {};
}

// Callers hold mutex_. Kept input takes priority: the session is not read until input_ has been
// handed out.
Status FormattedIO::ReadMessage(std::string& out) {
    out.clear();
    if (Status status = NeedIo(); !status.ok()) {
        return status;
    }
    if (!input_.empty()) {
        out = std::move(input_);
        input_.clear();
        return {};
    }
    if (direct_) {
        // ReadToEnd stops at END, or at the termination character when the session has it enabled
        // or the transport has no END.
        return direct_->Session().ReadToEnd(out);
    }
    for (;;) {
        SAFEARRAY* chunk = nullptr;
        HRESULT hr = io_->Read(static_cast<LONG>(kForeignReadChunk), &chunk);
        if (FAILED(hr)) {
            return Status(hr, "The session's Read failed.");
        }
        // A null chunk counts as zero bytes and ends the loop. Only the first dimension's count is
        // used.
        std::size_t n = chunk != nullptr ? chunk->rgsabound[0].cElements : 0;
        if (n > 0) {
            out.append(static_cast<const char*>(chunk->pvData), n);
        }
        SafeArrayDestroy(chunk);
        // Example: a 70000-byte reply arrives as 65536 bytes and then 4464 bytes, and the short
        // second chunk ends the loop.
        if (n < kForeignReadChunk) {
            return {};
        }
    }
}

// A direct session with no kept input parses the block straight off the wire into the sink.
// Otherwise, the whole message is fetched and parsed by a temporary MessageSession over a
// MemoryTransport, so both paths share one block parser.
Status FormattedIO::ReadBlock(const BlockRequest& request, BlockSink& sink, BlockInfo& info) {
    if (Status status = NeedIo(); !status.ok()) {
        return status;
    }
    if (direct_ && input_.empty()) {
        return direct_->Session().ReadBlock(request, sink, info);
    }
    std::string reply;
    if (Status status = ReadMessage(reply); !status.ok()) {
        return status;
    }
    MessageSession memory(ResourceName{}, std::make_unique<MemoryTransport>(std::move(reply)));
    BlockRequest inMemory = request;
    inMemory.flushToEnd = false;  // the reply has been read whole already
    return memory.ReadBlock(inMemory, sink, info);
}

// The lock spans the append, so one thread's text cannot land inside another thread's flush.
HRESULT FormattedIO::WriteString(BSTR data, VARIANT_BOOL flushAndEND) {
    return Guarded(IFormattedIO488::iid, [&] {
        std::lock_guard lock(mutex_);
        // Narrow converts UTF-16 to UTF-8, so non-ASCII text is sent as multi-byte UTF-8.
        Status status = Output(Narrow(data), flushAndEND != VARIANT_FALSE);
        return status.ok() ? S_OK : ReportFailure(status, IFormattedIO488::iid);
    });
}

HRESULT FormattedIO::WriteNumber(VARIANT data, IEEEASCIIType type, VARIANT_BOOL flushAndEND) {
    return Guarded(IFormattedIO488::iid, [&] {
        std::string text;
        // Formatting runs before the lock is taken; only the append to output_ needs it.
        Status status = FormatAsciiValue(data, type, text);
        if (status.ok()) {
            std::lock_guard lock(mutex_);
            status = Output(text, flushAndEND != VARIANT_FALSE);
        }
        return status.ok() ? S_OK : ReportFailure(status, IFormattedIO488::iid);
    });
}

// A non-array VARIANT is formatted as a single value. Arrays of BSTR, BOOL, VARIANT or a
// fixed-width numeric type are formatted element by element and joined with the separator. For
// example, items a, b and c with ";" become a;b;c.
HRESULT FormattedIO::WriteList(VARIANT* data, IEEEASCIIType type, BSTR listSeperator,
                               VARIANT_BOOL flushAndEND) {
    return Guarded(IFormattedIO488::iid, [&]() -> HRESULT {
        if (data == nullptr) {
            return ReportFailure(E_POINTER, "WriteList: the data pointer is null.",
                                 IFormattedIO488::iid);
        }
        // Only a null separator defaults to a comma; an empty BSTR joins the items with nothing
        // between them.
        std::string separator = listSeperator == nullptr ? "," : Narrow(listSeperator);
        SAFEARRAY* array = ArrayOf(*data);
        std::string text;
        if (array == nullptr) {
            Status status = FormatAsciiValue(*data, type, text);
            if (!status.ok()) {
                return ReportFailure(status, IFormattedIO488::iid);
            }
        } else {
            VARTYPE vt = VT_EMPTY;
            // An array without a stored element type falls back to the VARIANT's own type bits.
            if (FAILED(SafeArrayGetVartype(array, &vt))) {
                vt = static_cast<VARTYPE>(data->vt & VT_TYPEMASK);
            }
            const std::uint64_t count = CountElements(array);
            const std::size_t size = ElementSize(vt);
            if (vt != VT_VARIANT && vt != VT_BSTR && vt != VT_BOOL && size == 0) {
                return ReportFailure(E_INVALIDARG,
                                     "WriteList: arrays of variant type " + std::to_string(vt) +
                                         " cannot be written as a list.",
                                     IFormattedIO488::iid);
            }
            // Elements are read in memory order, so a multi-dimensional array is walked as one
            // flat run of count elements.
            const auto* bytes = static_cast<const std::byte*>(array->pvData);
            for (std::uint64_t i = 0; i < count; ++i) {
                com::Variant element;
                if (vt == VT_VARIANT) {
                    // VariantCopy gives element its own copy, so the caller's array is not
                    // altered.
                    VariantCopy(&element, reinterpret_cast<const VARIANT*>(bytes) + i);
                } else if (vt == VT_BSTR) {
                    BSTR s = reinterpret_cast<const BSTR*>(bytes)[i];
                    element.vt = VT_BSTR;
                    // The BSTR is duplicated with its length, so the element owns its copy; a null
                    // BSTR becomes an empty string.
                    element.bstrVal = SysAllocStringLen(s, SysStringLen(s));
                } else if (vt == VT_BOOL) {
                    element.vt = VT_BOOL;
                    element.boolVal = reinterpret_cast<const VARIANT_BOOL*>(bytes)[i];
                } else {
                    element.vt = vt;
                    // The raw bytes fill the start of the value union. llVal is 8 bytes wide,
                    // which covers the widest type ElementSize accepts.
                    std::memcpy(&element.llVal, bytes + i * size, size);
                }
                std::string item;
                Status status = FormatAsciiValue(element, type, item);
                if (!status.ok()) {
                    // The error names the failing element's flat index. Nothing has been appended
                    // to output_ yet, so a bad element leaves the buffer unchanged.
                    return ReportFailure(
                        status.WithContext("WriteList element " + std::to_string(i)),
                        IFormattedIO488::iid);
                }
                if (i > 0) {
                    text += separator;
                }
                text += item;
            }
        }
        std::lock_guard lock(mutex_);
        Status status = Output(text, flushAndEND != VARIANT_FALSE);
        return status.ok() ? S_OK : ReportFailure(status, IFormattedIO488::iid);
    });
}

// Builds Command, then "#", then the digit count, then the length, then the raw bytes. For
// example, 250 four-byte values make 1000 bytes and the header "#41000". The array's element width
// must match its VARTYPE's size, and byte swapping touches only the copy, never the caller's
// array.
HRESULT FormattedIO::WriteIEEEBlock(BSTR Command, VARIANT data, VARIANT_BOOL flushAndEND) {
    return Guarded(IFormattedIO488::iid, [&]() -> HRESULT {
        SAFEARRAY* array = ArrayOf(data);
        if (array == nullptr) {
            return ReportFailure(E_INVALIDARG, "WriteIEEEBlock: the data is not an array.",
                                 IFormattedIO488::iid);
        }
        VARTYPE vt = VT_EMPTY;
        if (FAILED(SafeArrayGetVartype(array, &vt))) {
            vt = static_cast<VARTYPE>(data.vt & VT_TYPEMASK);
        }
        const std::size_t size = ElementSize(vt);
        if (size == 0 || array->cbElements != size) {
            return ReportFailure(E_INVALIDARG,
                                 "WriteIEEEBlock: arrays of variant type " + std::to_string(vt) +
                                     " cannot be written as a binary block.",
                                 IFormattedIO488::iid);
        }
        const std::uint64_t bytes = CountElements(array) * size;
        // The digit count is written as a single character, so the length may have at most nine
        // digits.
        if (bytes > 999999999u) {
            return ReportFailure(E_INVALIDARG,
                                 "WriteIEEEBlock: the array holds more bytes than a definite "
                                 "block can carry (999999999).",
                                 IFormattedIO488::iid);
        }
        std::string length = std::to_string(bytes);
        std::string message = Narrow(Command) + "#" + std::to_string(length.size()) + length;
        std::size_t at = message.size();
        message.resize(at + bytes);
        if (bytes > 0) {
            std::memcpy(message.data() + at, array->pvData, bytes);
        }
        std::lock_guard lock(mutex_);
        // bigEndian_ is read under the lock, so the swap happens only after locking.
        if (SwapNeeded(bigEndian_)) {
            SwapElementBytes(std::as_writable_bytes(std::span(message.data() + at, bytes)), size);
        }
        Status status = Output(message, flushAndEND != VARIANT_FALSE);
        return status.ok() ? S_OK : ReportFailure(status, IFormattedIO488::iid);
    });
}

// The reply is decoded from UTF-8 outside the lock. Any input kept by ReadNumber is returned as it
// stands, without reading the session.
HRESULT FormattedIO::ReadString(BSTR* pData) {
    return Guarded(IFormattedIO488::iid, [&]() -> HRESULT {
        if (pData == nullptr) {
            return ReportFailure(E_POINTER, "ReadString: the output pointer is null.",
                                 IFormattedIO488::iid);
        }
        *pData = nullptr;
        std::string reply;
        {
            std::lock_guard lock(mutex_);
            if (Status status = ReadMessage(reply); !status.ok()) {
                return ReportFailure(status, IFormattedIO488::iid);
            }
        }
        std::wstring text = com::Utf8ToWide(reply);
        *pData = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *pData != nullptr ? S_OK
                                 : ReportFailure(E_OUTOFMEMORY, "ReadString: out of memory.",
                                                 IFormattedIO488::iid);
    });
}

// Takes the first token of the reply: leading whitespace is skipped, and the token stops at a
// comma, semicolon or whitespace. For example, " 1.5,2.5\n" gives "1.5", and without flushToEND
// "2.5\n" is kept for the next formatted read.
HRESULT FormattedIO::ReadNumber(IEEEASCIIType type, VARIANT_BOOL flushToEND, VARIANT* pData) {
    return Guarded(IFormattedIO488::iid, [&]() -> HRESULT {
        if (pData == nullptr) {
            return ReportFailure(E_POINTER, "ReadNumber: the output pointer is null.",
                                 IFormattedIO488::iid);
        }
        VariantInit(pData);
        std::lock_guard lock(mutex_);
        std::string reply;
        if (Status status = ReadMessage(reply); !status.ok()) {
            return ReportFailure(status, IFormattedIO488::iid);
        }
        std::size_t start = reply.find_first_not_of(" \t\r\n");
        std::size_t end =
            start == std::string::npos ? reply.size() : reply.find_first_of(",; \t\r\n", start);
        if (end == std::string::npos) {
            end = reply.size();
        }
        std::string token =
            start == std::string::npos ? std::string() : reply.substr(start, end - start);
        // The single character at end is the separator and is dropped. A rest made only of
        // whitespace is not kept, so the next read goes to the session.
        if (flushToEND == VARIANT_FALSE && end < reply.size()) {
            std::string rest = reply.substr(end + 1);
            if (rest.find_first_not_of(" \t\r\n") != std::string::npos) {
                // With flushToEND, input_ stays empty, because ReadMessage has already emptied it.
                input_ = std::move(rest);
            }
        }
        Status status = ParseAsciiValue(token, type, pData);
        return status.ok() ? S_OK : ReportFailure(status, IFormattedIO488::iid);
    });
}

// Each character of listSeperator acts as a separator on its own, so ",;" splits on either one.
// Trailing CR and LF are stripped first. A blank reply gives an empty array; otherwise, adjacent
// separators produce empty tokens, which ParseAsciiValue must accept or reject.
HRESULT FormattedIO::ReadList(IEEEASCIIType type, BSTR listSeperator, VARIANT* pData) {
    return Guarded(IFormattedIO488::iid, [&]() -> HRESULT {
        if (pData == nullptr) {
            return ReportFailure(E_POINTER, "ReadList: the output pointer is null.",
                                 IFormattedIO488::iid);
        }
        VariantInit(pData);
        // AsciiArrayType picks the element type of the returned array; VT_EMPTY means the ASCII
        // type is not supported.
        VARTYPE vt = AsciiArrayType(type);
        if (vt == VT_EMPTY) {
            return ReportFailure(kErrorInvalidParameter,
                                 "ReadList: the ASCII type " + std::to_string(type) +
                                     " is not one of 2, 3, 4, 5, 8, 12 or 17.",
                                 IFormattedIO488::iid);
        }
        std::string separators = listSeperator == nullptr || SysStringLen(listSeperator) == 0
                                     ? std::string(",")
                                     : Narrow(listSeperator);
        std::string reply;
        {
            std::lock_guard lock(mutex_);
            if (Status status = ReadMessage(reply); !status.ok()) {
                return ReportFailure(status, IFormattedIO488::iid);
            }
        }
        while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) {
            reply.pop_back();
        }
        std::vector<std::string> tokens;
        if (reply.find_first_not_of(" \t") != std::string::npos) {
            std::size_t from = 0;
            for (;;) {
                std::size_t at = reply.find_first_of(separators, from);
                tokens.push_back(
                    reply.substr(from, at == std::string::npos ? std::string::npos : at - from));
                if (at == std::string::npos) {
                    break;
                }
                from = at + 1;
            }
        }
        // The array is sized before parsing so each value can go into its own slot. On any parse
        // failure the array is destroyed and pData stays empty, as VariantInit left it.
        SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(tokens.size()));
        if (array == nullptr) {
            return ReportFailure(E_OUTOFMEMORY, "ReadList: out of memory.", IFormattedIO488::iid);
        }
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            com::Variant value;
            Status status = ParseAsciiValue(tokens[i], type, &value);
            if (!status.ok()) {
                SafeArrayDestroy(array);
                return ReportFailure(status.WithContext("ReadList element " + std::to_string(i)),
                                     IFormattedIO488::iid);
            }
            LONG index = static_cast<LONG>(i);
            // SafeArrayPutElement copies from the slot: for VT_BSTR it takes the BSTR itself, for
            // VT_VARIANT the whole VARIANT, and for numeric types the start of the value union.
            // Because it copies, value can be cleared afterwards.
            void* slot = vt == VT_VARIANT ? static_cast<void*>(&value)
                         : vt == VT_BSTR  ? static_cast<void*>(value.bstrVal)
                                          : static_cast<void*>(&value.llVal);
            SafeArrayPutElement(array, &index, slot);
        }
        pData->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
        pData->parray = array;
        return S_OK;
    });
}

// Reads one IEEE 488.2 block into a vector of the requested type. seekToBlock goes to the block
// header reader, and flushToEND discards whatever follows a definite block. Bytes are swapped only
// for elements wider than one byte.
HRESULT FormattedIO::ReadIEEEBlock(IEEEBinaryType type, VARIANT_BOOL seekToBlock,
                                   VARIANT_BOOL flushToEND, VARIANT* pData) {
    return Guarded(IFormattedIO488::iid, [&]() -> HRESULT {
        if (pData == nullptr) {
            return ReportFailure(E_POINTER, "ReadIEEEBlock: the output pointer is null.",
                                 IFormattedIO488::iid);
        }
        VariantInit(pData);
        const std::size_t size = BinaryElementSize(type);
        if (size == 0) {
            return ReportFailure(kErrorInvalidParameter,
                                 "ReadIEEEBlock: the element type " + std::to_string(type) +
                                     " is not one of 2 (I2), 3 (I4), 4 (R4), 5 (R8) or 17 (UI1).",
                                 IFormattedIO488::iid);
        }
        std::lock_guard lock(mutex_);
        BlockRequest request;
        request.elementSize = size;
        request.seekToBlock = seekToBlock != VARIANT_FALSE;
        request.flushToEnd = flushToEND != VARIANT_FALSE;
        request.swapBytes = size > 1 && SwapNeeded(bigEndian_);
        // The binary type's value is used directly as the array's VARTYPE.
        ArraySink sink(static_cast<VARTYPE>(type), size);
        BlockInfo info;
        Status status = ReadBlock(request, sink, info);
        if (!status.ok()) {
            return ReportFailure(status, IFormattedIO488::iid);
        }
        pData->parray = sink.Detach();
        // A null array here means the block reader succeeded without the sink holding an array.
        if (pData->parray == nullptr) {
            return ReportFailure(E_OUTOFMEMORY, "ReadIEEEBlock: out of memory.",
                                 IFormattedIO488::iid);
        }
        pData->vt = static_cast<VARTYPE>(VT_ARRAY | static_cast<VARTYPE>(type));
        return S_OK;
    });
}

// Sends the buffer even when it is empty, so FlushWrite with sendEND can emit END with no data.
// The buffer is emptied before the send.
HRESULT FormattedIO::FlushWrite(VARIANT_BOOL sendEND) {
    return Guarded(IFormattedIO488::iid, [&] {
        std::lock_guard lock(mutex_);
        if (Status status = NeedIo(); !status.ok()) {
            return ReportFailure(status, IFormattedIO488::iid);
        }
        std::string message = std::move(output_);
        output_.clear();
        Status status = Send(message, sendEND != VARIANT_FALSE);
        return status.ok() ? S_OK : ReportFailure(status, IFormattedIO488::iid);
    });
}

// Drops only the input kept by ReadNumber; nothing still unread on the session is touched.
HRESULT FormattedIO::FlushRead() {
    std::lock_guard lock(mutex_);
    input_.clear();
    return S_OK;
}

// Checks the size and mask before taking the lock. IO_IN_BUF is accepted but changes nothing; only
// IO_OUT_BUF sets outputLimit_, the size at which Output sends without END.
HRESULT FormattedIO::SetBufferSize(BufferMask mask, LONG size) {
    if (size < 1) {
        return ReportFailure(kErrorInvalidParameter, "SetBufferSize: the size must be at least 1.",
                             IFormattedIO488::iid);
    }
    // Rejects any bit outside IO_IN_AND_OUT_BUFS, as well as a mask with neither buffer bit set.
    if ((mask & ~IO_IN_AND_OUT_BUFS) != 0 || (mask & IO_IN_AND_OUT_BUFS) == 0) {
        return ReportFailure(kErrorInvalidParameter,
                             "SetBufferSize: the mask must be IO_IN_BUF, IO_OUT_BUF or both.",
                             IFormattedIO488::iid);
    }
    std::lock_guard lock(mutex_);
    if ((mask & IO_OUT_BUF) != 0) {
        outputLimit_ = static_cast<std::size_t>(size);
    }
    return S_OK;
}

}  // namespace norvanesa::visa
