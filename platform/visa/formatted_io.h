// FormattedIO488: the FormattedIO488 class ({DB8CBF1D-...}), IEEE 488.2 formatted I/O over
// a message-based session put into its IO property. With a session of this library it
// works on the session directly (a block is read straight into the array it returns);
// any other IMessage is driven through its Read and Write.
//
// Writes are collected until a call asks to flush (flushAndEND) and then sent as one
// message, with END when asked. ReadString and ReadList read a whole reply; ReadNumber
// reads one value and, unless flushToEND, keeps the rest of the reply for the next
// formatted read. No line feed is added to what is written: the text is sent as given.
#pragma once

#include <mutex>
#include <string>

#include "idl/VisaComLib.h"
#include "platform/com/com_object.h"
#include "platform/com/errorinfo.h"
#include "platform/visa/message_session.h"

namespace norvanesa::visa {

class SessionObject;

class FormattedIO final : public com::ComObject<FormattedIO, IFormattedIO488, ISupportErrorInfo> {
public:
    FormattedIO();
    ~FormattedIO();

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT get_IO(IMessage** pVal) override;
    HRESULT putref_IO(IMessage* Val) override;
    HRESULT get_InstrumentBigEndian(VARIANT_BOOL* pVal) override;
    HRESULT put_InstrumentBigEndian(VARIANT_BOOL Val) override;
    HRESULT WriteString(BSTR data, VARIANT_BOOL flushAndEND) override;
    HRESULT WriteNumber(VARIANT data, IEEEASCIIType type, VARIANT_BOOL flushAndEND) override;
    HRESULT WriteList(VARIANT* data, IEEEASCIIType type, BSTR listSeperator,
                      VARIANT_BOOL flushAndEND) override;
    HRESULT WriteIEEEBlock(BSTR Command, VARIANT data, VARIANT_BOOL flushAndEND) override;
    HRESULT ReadString(BSTR* pData) override;
    HRESULT ReadNumber(IEEEASCIIType type, VARIANT_BOOL flushToEND, VARIANT* pData) override;
    HRESULT ReadList(IEEEASCIIType type, BSTR listSeperator, VARIANT* pData) override;
    HRESULT ReadIEEEBlock(IEEEBinaryType type, VARIANT_BOOL seekToBlock, VARIANT_BOOL flushToEND,
                          VARIANT* pData) override;
    HRESULT FlushWrite(VARIANT_BOOL sendEND) override;
    HRESULT FlushRead() override;
    HRESULT SetBufferSize(BufferMask mask, LONG size) override;

private:
    // Appends to the write buffer and sends it when `flush` (with END) or when it outgrows
    // the buffer size (without END).
    Status Output(std::string_view bytes, bool flush);
    Status Send(std::string_view bytes, bool end);
    // The rest of the current reply: kept input first, else one whole message.
    Status ReadMessage(std::string& out);
    Status ReadBlock(const BlockRequest& request, BlockSink& sink, BlockInfo& info);
    Status NeedIo() const;

    std::mutex mutex_;
    com::ComPtr<IMessage> io_;
    com::ComPtr<SessionObject> direct_;  // io_ when it is a session of this library
    bool bigEndian_ = true;
    std::string output_;
    std::size_t outputLimit_ = 4096;
    std::string input_;  // the unread rest of a reply (after ReadNumber without flush)
};

}  // namespace norvanesa::visa
