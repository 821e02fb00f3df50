// The I/O library through COM, as the driver uses it: created with CoCreateInstance from a
// temporary registry, sessions opened by resource name, error information on failures.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/visa/status.h"
#include "tests/platform/visa/com_test_support.h"
#include "tests/platform/visa/loopback_server.h"
#include "tests/support/scripted_instrument.h"

namespace norvanesa::visa {
namespace {

using testing::Bstr;
using testing::CaptureError;
using testing::ComPtr;
using testing::ComSessionTest;
using ::testing::HasSubstr;
using testing::LoopbackConnection;
using testing::LoopbackServer;
using testing::Wide;

// Loopback server callback: the line arrives without its '\n'. It answers four queries; any other
// line, such as "SILENT?", gets no reply, which the timeout test relies on.
void Instrument(const std::string& line, LoopbackConnection& c) {
    if (line == "*IDN?") {
        c.Send("Norvane,MQ610A,SN1,A.01\n");
    } else if (line == "LONG?") {
        c.Send("0123456789\n");
    } else if (line == "BLK?") {
        // A definite block with one length digit and 8 raw bytes. The length-taking string
        // constructor keeps the embedded NUL bytes.
        c.Send("#18" + std::string("?\x80\0\0@\0\0\0", 8) + "\n");
    } else if (line == "LIST?") {
        c.Send("+1.5E+00,-2,3\n");
    }
}

std::wstring Text(const Bstr& text) {
    return text.Str();
}

// Both ProgIDs resolve to the expected CLSIDs. The resource manager also answers
// IResourceManager3, and FormattedIO488 can be created in-process.
TEST_F(ComSessionTest, ClassesAreRegisteredUnderTheirPublishedIdentities) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(L"VISA.GlobalRM", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ResourceManager);
    ASSERT_EQ(CLSIDFromProgID(L"VISA.BasicFormattedIO", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_FormattedIO488);
    ComPtr<IResourceManager3> manager3;
    EXPECT_EQ(manager_.As(&manager3), S_OK);
    ComPtr<IFormattedIO488> io;
    EXPECT_EQ(
        CoCreateInstance(CLSID_FormattedIO488, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&io)),
        S_OK);
}

// Each failed Open yields its own code, a description naming the cause, error info under
// IResourceManager's IID, and a null session. Port 99999 is above the 65535 TCP limit, so the name
// itself is invalid. A closed port is refused, and GPIB is absent.
TEST_F(ComSessionTest, OpenFailuresCarryErrorInformation) {
    struct Row {
        std::string resource;
        HRESULT code;
        const char* mentions;
    };
    const Row rows[] = {
        {"TCPIP0::127.0.0.1::99999::SOCKET", kErrorInvalidResourceName, "99999"},
        {"TCPIP0::127.0.0.1::" + std::to_string(LoopbackServer::UnusedPort()) + "::SOCKET",
         kErrorResourceNotFound, "refused"},
        {"GPIB0::10::INSTR", kErrorResourceNotFound, "GPIB is not available"},
    };
    for (const Row& row : rows) {
        ComPtr<IVisaSession> session;
        Bstr name(Wide(row.resource));
        HRESULT hr = manager_->Open(name.Get(), NO_LOCK, 2000, nullptr, session.GetAddressOf());
        auto error = CaptureError(hr);
        EXPECT_EQ(error.hr, row.code) << row.resource;
        EXPECT_THAT(error.Description(), HasSubstr(row.mentions)) << row.resource;
        EXPECT_EQ(error.guid, IResourceManager::iid);
        EXPECT_EQ(session.Get(), nullptr);
    }
    ComPtr<IVisaSession> session;
    // EXCLUSIVE_LOCK is refused as unsupported, whatever the host.
    Bstr name(L"TCPIP::h::1::SOCKET");
    EXPECT_EQ(CaptureError(
                  manager_->Open(name.Get(), EXCLUSIVE_LOCK, 2000, nullptr, session.GetAddressOf()))
                  .hr,
              kErrorUnsupportedOperation);
}

// A lower-case name is parsed into interface type TCPIP and board 3. The session type and expanded
// name come back upper-cased; alias is not checked.
TEST_F(ComSessionTest, ParsesResourceNames) {
    ComPtr<IResourceManager3> manager;
    ASSERT_EQ(manager_.As(&manager), S_OK);
    SHORT type = 0, number = 0;
    Bstr sessionType, expanded, alias;
    Bstr name(L"tcpip3::10.0.0.1::5025::socket");
    ASSERT_EQ(manager->ParseRsrcEx(name.Get(), &type, &number, sessionType.Out(), expanded.Out(),
                                   alias.Out()),
              S_OK);
    EXPECT_EQ(type, INTF_TCPIP);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(Text(sessionType), L"SOCKET");
    EXPECT_EQ(Text(expanded), L"TCPIP3::10.0.0.1::5025::SOCKET");
}

// The socket session reports the name it was opened with and has send-end enabled by default.
TEST_F(ComSessionTest, MessageSessionOverASocket) {
    LoopbackServer server(Instrument);
    ComPtr<IMessage> message = Open(server.SocketResource());
    ASSERT_TRUE(message);

    Bstr resource;
    ASSERT_EQ(message->get_ResourceName(resource.Out()), S_OK);
    EXPECT_EQ(Text(resource), Wide(server.SocketResource()));
    VARIANT_BOOL sendEnd = VARIANT_FALSE;
    ASSERT_EQ(message->get_SendEndEnabled(&sendEnd), S_OK);
    EXPECT_EQ(sendEnd, VARIANT_TRUE);

    LONG written = 0;
    Bstr command(L"*IDN?\n");
    ASSERT_EQ(message->WriteString(command.Get(), &written), S_OK);
    // 6 is the length of "*IDN?\n".
    EXPECT_EQ(written, 6);
    Bstr reply;
    ASSERT_EQ(message->ReadString(100, reply.Out()), S_OK);
    EXPECT_EQ(Text(reply), L"Norvane,MQ610A,SN1,A.01\n");

    // A count smaller than the reply returns the first part; the rest follows.
    Bstr longQuery(L"LONG?\n");
    ASSERT_EQ(message->WriteString(longQuery.Get(), &written), S_OK);
    // A count of 4 returns "0123", and the Read that follows gets the remaining "456789\n".
    ASSERT_EQ(message->ReadString(4, reply.Out()), S_OK);
    EXPECT_EQ(Text(reply), L"0123");
    SAFEARRAY* bytes = nullptr;
    ASSERT_EQ(message->Read(100, &bytes), S_OK);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(bytes->pvData), bytes->rgsabound[0].cElements),
              "456789\n");
    SafeArrayDestroy(bytes);

    // A 4-byte array with an embedded NUL. A count of 3 sends "AB\0", and a count of 5 exceeds the
    // array and is rejected.
    SAFEARRAY* out = SafeArrayCreateVector(VT_UI1, 0, 4);
    std::memcpy(out->pvData, "AB\0\n", 4);
    ASSERT_EQ(message->Write(&out, 3, &written), S_OK);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(CaptureError(message->Write(&out, 5, &written)).hr, kErrorInvalidParameter);
    SafeArrayDestroy(out);
    // 15 bytes = 6 + 6 + 3. The array's fourth byte and the rejected write are not among them.
    std::string expected("*IDN?\nLONG?\nAB\0", 15);
    EXPECT_EQ(server.ReceivedAtLeast(expected.size()), expected);
}

// Timeout starts at the 2000 ms passed by the fixture's Open. -1 is accepted and -5 refused. At 50
// ms, the unanswered "SILENT?" fails the read with a code and text, leaves reply null, and the
// code stays in LastStatus. A socket also refuses ReadSTB, IGpib and event enabling.
TEST_F(ComSessionTest, TimeoutsAndUnsupportedOperationsReportCodesAndText) {
    LoopbackServer server(Instrument);
    ComPtr<IMessage> message = Open(server.SocketResource());
    ASSERT_TRUE(message);
    LONG timeout = 0;
    ASSERT_EQ(message->get_Timeout(&timeout), S_OK);
    EXPECT_EQ(timeout, 2000);
    ASSERT_EQ(message->put_Timeout(-1), S_OK) << "the VISA infinite timeout";
    EXPECT_EQ(CaptureError(message->put_Timeout(-5)).hr, kErrorUnsupportedAttributeState);
    ASSERT_EQ(message->put_Timeout(50), S_OK);

    Bstr silent(L"SILENT?\n");
    LONG written = 0;
    ASSERT_EQ(message->WriteString(silent.Get(), &written), S_OK);
    Bstr reply;
    auto timedOut = CaptureError(message->ReadString(100, reply.Out()));
    EXPECT_EQ(timedOut.hr, static_cast<HRESULT>(0x80040015));
    EXPECT_THAT(timedOut.Description(), HasSubstr("50 ms"));
    EXPECT_EQ(timedOut.guid, IMessage::iid);
    EXPECT_EQ(reply.Get(), nullptr);
    HRESULT last = S_OK;
    ASSERT_EQ(message->get_LastStatus(&last), S_OK);
    EXPECT_EQ(last, static_cast<HRESULT>(0x80040015));

    SHORT stb = 0;
    auto unsupported = CaptureError(message->ReadSTB(&stb));
    EXPECT_EQ(unsupported.hr, static_cast<HRESULT>(0x80040067));
    EXPECT_THAT(unsupported.Description(), HasSubstr("*STB?"));
    ComPtr<IGpib> gpib;
    EXPECT_EQ(message.As(&gpib), E_NOINTERFACE) << "a socket has no remote/local control";
    ComPtr<IEventManager> events;
    ASSERT_EQ(message.As(&events), S_OK);
    EXPECT_EQ(CaptureError(events->EnableEvent(EVENT_SERVICE_REQ, EVENT_QUEUE, 0)).hr,
              static_cast<HRESULT>(0x80040067));
    // A null out pointer is checked before any I/O.
    EXPECT_EQ(CaptureError(message->ReadString(10, nullptr)).hr, E_POINTER);
    ASSERT_EQ(message->Clear(), S_OK);
}

// The test shows that setting attribute 0x3FFF001A with an I4 changes Timeout. 0xBFFF0002 reads
// back as the resource name in a BSTR and refuses writes, and an unknown id is rejected.
TEST_F(ComSessionTest, AttributesFollowTheProperties) {
    LoopbackServer server(Instrument);
    ComPtr<IMessage> message = Open(server.SocketResource());
    ASSERT_TRUE(message);
    com::Variant value;
    value.vt = VT_I4;
    value.lVal = 1234;
    ASSERT_EQ(message->SetAttribute(0x3FFF001A, value), S_OK);
    LONG timeout = 0;
    message->get_Timeout(&timeout);
    EXPECT_EQ(timeout, 1234);
    com::Variant read;
    // The id is above LONG's maximum, so it is cast to fit the parameter type.
    ASSERT_EQ(message->GetAttribute(static_cast<LONG>(0xBFFF0002u), &read), S_OK);
    ASSERT_EQ(read.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(read.bstrVal), Wide(server.SocketResource()));
    EXPECT_EQ(CaptureError(message->SetAttribute(static_cast<LONG>(0xBFFF0002u), value)).hr,
              kErrorAttributeReadOnly);
    // Frees the BSTR before read is reused as an out argument.
    VariantClear(&read);
    EXPECT_EQ(CaptureError(message->GetAttribute(0x12345, &read)).hr, kErrorUnsupportedAttribute);
}

// ReadIEEEBlock fails until putref_IO attaches a session. The same 8 block bytes come back as 8
// UI1 values or as 2 R4 values (8 / 4), and binary type 8 is refused. A three-item list reads as 3
// doubles.
TEST_F(ComSessionTest, FormattedIoReadsBlocksNumbersAndLists) {
    LoopbackServer server(Instrument);
    ComPtr<IMessage> message = Open(server.SocketResource());
    ASSERT_TRUE(message);
    ComPtr<IFormattedIO488> io;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FormattedIO488, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&io)),
        S_OK);
    com::Variant data;
    EXPECT_EQ(
        CaptureError(io->ReadIEEEBlock(BinaryType_UI1, VARIANT_FALSE, VARIANT_TRUE, &data)).hr,
        kErrorInvalidObject)
        << "no session attached yet";
    ASSERT_EQ(io->putref_IO(message.Get()), S_OK);

    Bstr query(L"BLK?\n");
    ASSERT_EQ(io->WriteString(query.Get(), VARIANT_TRUE), S_OK);
    VariantClear(&data);  // an [out] VARIANT is not freed by the callee
    ASSERT_EQ(io->ReadIEEEBlock(BinaryType_UI1, VARIANT_FALSE, VARIANT_TRUE, &data), S_OK);
    ASSERT_EQ(data.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(data.parray->rgsabound[0].cElements, 8u);
    EXPECT_EQ(static_cast<BYTE*>(data.parray->pvData)[1], 0x80);

    ASSERT_EQ(io->WriteString(query.Get(), VARIANT_TRUE), S_OK);
    VariantClear(&data);  // an [out] VARIANT is not freed by the callee
    ASSERT_EQ(io->ReadIEEEBlock(BinaryType_R4, VARIANT_FALSE, VARIANT_TRUE, &data), S_OK);
    ASSERT_EQ(data.vt, VT_ARRAY | VT_R4);
    ASSERT_EQ(data.parray->rgsabound[0].cElements, 2u);
    EXPECT_EQ(static_cast<float*>(data.parray->pvData)[0], 1.0f);
    EXPECT_EQ(static_cast<float*>(data.parray->pvData)[1], 2.0f);

    VariantClear(&data);
    EXPECT_EQ(CaptureError(io->ReadIEEEBlock(static_cast<IEEEBinaryType>(8), VARIANT_FALSE,
                                             VARIANT_TRUE, &data))
                  .hr,
              kErrorInvalidParameter);

    Bstr list(L"LIST?\n");
    ASSERT_EQ(io->WriteString(list.Get(), VARIANT_TRUE), S_OK);
    VariantClear(&data);  // an [out] VARIANT is not freed by the callee
    ASSERT_EQ(io->ReadList(ASCIIType_R8, nullptr, &data), S_OK);
    ASSERT_EQ(data.vt, VT_ARRAY | VT_R8);
    ASSERT_EQ(data.parray->rgsabound[0].cElements, 3u);
    EXPECT_EQ(static_cast<double*>(data.parray->pvData)[0], 1.5);
    EXPECT_EQ(static_cast<double*>(data.parray->pvData)[1], -2.0);

    // ReadNumber without flushing keeps the rest of the reply for the next read.
    ASSERT_EQ(io->WriteString(list.Get(), VARIANT_TRUE), S_OK);
    VariantClear(&data);  // an [out] VARIANT is not freed by the callee
    // Any yields a double, 1.5. Without a flush, "-2,3\n" stays buffered. The next read as I4
    // takes -2, and its flush discards the rest.
    ASSERT_EQ(io->ReadNumber(ASCIIType_Any, VARIANT_FALSE, &data), S_OK);
    EXPECT_EQ(data.vt, VT_R8);
    EXPECT_EQ(data.dblVal, 1.5);
    VariantClear(&data);  // an [out] VARIANT is not freed by the callee
    ASSERT_EQ(io->ReadNumber(ASCIIType_I4, VARIANT_TRUE, &data), S_OK);
    EXPECT_EQ(data.vt, VT_I4);
    EXPECT_EQ(data.lVal, -2);
}

// WriteString with no flush buffers its text, and WriteNumber formats 10000000.5 in full.
// WriteIEEEBlock adds "#14" because two I2 values make 4 bytes. The expected bytes show each value
// sent high byte first: 0x0102 as 01 02, and -1 as ff ff.
TEST_F(ComSessionTest, FormattedIoWritesExactBytes) {
    LoopbackServer server(Instrument);
    ComPtr<IMessage> message = Open(server.SocketResource());
    ASSERT_TRUE(message);
    ComPtr<IFormattedIO488> io;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FormattedIO488, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&io)),
        S_OK);
    ASSERT_EQ(io->putref_IO(message.Get()), S_OK);
    Bstr command(L":FREQ:CENT ");
    ASSERT_EQ(io->WriteString(command.Get(), VARIANT_FALSE), S_OK);
    com::Variant number;
    number.vt = VT_R8;
    number.dblVal = 10000000.5;
    Bstr lf(L"\n");
    ASSERT_EQ(io->WriteNumber(number, ASCIIType_R8, VARIANT_FALSE), S_OK);
    ASSERT_EQ(io->WriteString(lf.Get(), VARIANT_TRUE), S_OK);

    com::Variant block;
    block.vt = VT_ARRAY | VT_I2;
    block.parray = SafeArrayCreateVector(VT_I2, 0, 2);
    static_cast<SHORT*>(block.parray->pvData)[0] = 0x0102;
    static_cast<SHORT*>(block.parray->pvData)[1] = -1;
    Bstr header(L":TRAC:DATA TRACE1,");
    ASSERT_EQ(io->WriteIEEEBlock(header.Get(), block, VARIANT_TRUE), S_OK);
    ASSERT_EQ(io->FlushWrite(VARIANT_TRUE), S_OK);
    // FlushWrite must have sent everything before the server's bytes are compared.
    std::string expected = std::string(":FREQ:CENT 10000000.5\n:TRAC:DATA TRACE1,#14") +
                           std::string("\x01\x02\xff\xff", 4);
    EXPECT_EQ(server.ReceivedAtLeast(expected.size()), expected);
}

// The playback file pairs a "> " command line with a "< " reply line. The path is given
// Windows-style, with backslashes, inside a PBKSIM descriptor whose trailing GPIB resource sets
// the interface type. That is why IGpib is offered here and ControlREN succeeds.
TEST_F(ComSessionTest, PlaybackSessionFromAWindowsStyleDescriptor) {
    std::string path = registry_.Folder() + "/NorvaneSa.apr";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("> *IDN?\n< Norvane,MQ610A,SN1,A.01\n", file);
    std::fclose(file);
    std::string windows = path;
    // Every '/' becomes '\', so the descriptor is parsed with Windows separators.
    std::replace(windows.begin(), windows.end(), '/', '\\');
    windows.replace(0, 1, "/");  // keep the root of the absolute path
    ComPtr<IMessage> message = Open("PBKSIM::" + windows + "::GPIB::10::INSTR");
    ASSERT_TRUE(message);
    LONG written = 0;
    Bstr query(L"*IDN?\n");
    ASSERT_EQ(message->WriteString(query.Get(), &written), S_OK);
    Bstr reply;
    ASSERT_EQ(message->ReadString(100, reply.Out()), S_OK);
    EXPECT_EQ(Text(reply), L"Norvane,MQ610A,SN1,A.01\n");
    // The type comes from the GPIB resource embedded after the file path.
    SHORT type = 0;
    ASSERT_EQ(message->get_HardwareInterfaceType(&type), S_OK);
    EXPECT_EQ(type, INTF_GPIB);
    ComPtr<IGpib> gpib;
    ASSERT_EQ(message.As(&gpib), S_OK);
    EXPECT_EQ(gpib->ControlREN(GPIB_REN_LLO), S_OK);
}

}  // namespace
}  // namespace norvanesa::visa
