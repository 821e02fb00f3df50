// InstrumentIo against a scripted instrument: the exact bytes written, replies, numbers,
// temporary timeouts, the status check, and how failed transfers become driver errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/core/report_error.h"
#include "driver/io/instrument_io.h"
#include "idl/NorvaneSaLib.h"
#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/safearray.h"
#include "platform/com/text.h"
#include "platform/com/variant.h"
#include "tests/support/driver_environment.h"
#include "tests/support/error_capture.h"
#include "tests/support/scripted_instrument.h"

namespace norvanesa::driver {
namespace {

using test::CaptureError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using visa::ScriptedOperation;
using visa::ScriptedWrite;

// The owner of the connection: reports under the driver class; the status setting is read
// the way the driver's own interface would read it, clearing the thread's error
// information as a call frame does.
class TestOwner : public IoOwner {
public:
    // Reports under CLSID_NorvaneSa, so descriptions and Source match what the driver itself would
    // report.
    HRESULT ReportError(MessageId id,
                        std::initializer_list<std::string_view> inserts) noexcept override {
        return driver::ReportError(CLSID_NorvaneSa, id, inserts);
    }
    // Clears the thread's error information on each read; a test that still sees a report
    // afterwards shows the report outlived this read.
    HRESULT ReadQueryInstrumentStatus(VARIANT_BOOL* value) noexcept override {
        SetErrorInfo(0, nullptr);
        *value = checkStatus ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Set by tests to have InstrumentIo follow commands with "*ESR?".
    bool checkStatus = false;
};

// Records the session timeout each command is written under.
class ProbedIo : public InstrumentIo {
public:
    using InstrumentIo::InstrumentIo;
    // Reads the session timeout just before each write, so tests see the timeout in force for that
    // transfer; a closed connection has no session and is skipped.
    HRESULT WriteText(const wchar_t* text) noexcept override {
        if (Session() != nullptr)
            Session()->get_Timeout(&timeoutSeen);
        return InstrumentIo::WriteText(text);
    }
    // Holds the value for the most recent write only.
    LONG timeoutSeen = 0;
};

// Per test: a scripted instrument named after the test, and io_ opened on its resource.
class InstrumentIoTest : public test::DriverTest {
protected:
    void SetUp() override {
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dut_ = test::ScriptedInstrument(name_);
        ASSERT_TRUE(dut_);
        ASSERT_EQ(io_.Open(com::Utf8ToWide(test::ScriptedResource(name_)), L""), S_OK);
    }
    void TearDown() override {
        io_.Close();
        test::RemoveScriptedInstrument(name_);
    }

    // Reduces the instrument's log to its operation kinds for checks on order.
    std::vector<ScriptedOperation> Operations() const {
        std::vector<ScriptedOperation> operations;
        for (const auto& event : dut_->Log())
            operations.push_back(event.operation);
        return operations;
    }

    std::string name_;
    std::shared_ptr<visa::ScriptController> dut_;
    TestOwner owner_;
    // owner_ must be declared before io_, which is built with a reference to it.
    ProbedIo io_{owner_};
};

TEST_F(InstrumentIoTest, CommandsGetOneLineFeedWhenTheSessionSendsEnd) {
    // "%d" with 0 is formatted into the text and one "\n" is added; "*CLS\n" already ends with one
    // and gets no second; the empty format yields just "\n"; with send-end off, CommandUnchecked
    // adds nothing and the write's flag is false.
    EXPECT_EQ(io_.Command(L":INIT:CONT %d", 0), S_OK);
    EXPECT_EQ(io_.CommandWithTimeout(L"*CLS\n", 2000), S_OK);
    EXPECT_EQ(io_.Command(L"%ls", L""), S_OK);
    ASSERT_EQ(io_.Message()->put_SendEndEnabled(VARIANT_FALSE), S_OK);
    EXPECT_EQ(io_.CommandUnchecked(L"DISP:ENAB 1"), S_OK);
    EXPECT_THAT(dut_->Writes(),
                ElementsAre(ScriptedWrite{":INIT:CONT 0\n", true}, ScriptedWrite{"*CLS\n", true},
                            ScriptedWrite{"\n", true}, ScriptedWrite{"DISP:ENAB 1", false}));
}

TEST_F(InstrumentIoTest, LongFormattedCommandIsSentWhole) {
    // 3000 characters pass through the formatting and reach the instrument untruncated.
    const std::wstring text(3000, L'x');
    ASSERT_EQ(io_.Command(L":DISP:TEXT \"%ls\"", text.c_str()), S_OK);
    EXPECT_THAT(dut_->Commands(), ElementsAre(":DISP:TEXT \"" + std::string(3000, 'x') + "\"\n"));
}

TEST_F(InstrumentIoTest, RepliesLoseOnlyTheirFinalLineFeed) {
    // Only one final "\n" is removed: "\r\n" keeps its "\r", "a\n\n" keeps one "\n", a reply
    // without a terminator is unchanged, and 3000 characters are read whole.
    const std::string longReply(3000, 'r');
    const struct {
        std::string reply;
        std::wstring expected;
    } cases[] = {
        {"-113,\"Undefined header\"\n", L"-113,\"Undefined header\""},
        {"1.5\r\n", L"1.5\r"},
        {"a\n\n", L"a\n"},
        {"no terminator", L"no terminator"},
        {longReply + "\n", std::wstring(3000, L'r')},
    };
    for (const auto& c : cases) {
        dut_->QueueReply(c.reply);
        std::wstring reply;
        // kUnchangedTimeout leaves the session's timeout as it is for this query.
        ASSERT_EQ(io_.QueryWithTimeout(L"SYST:ERR?\n", &reply, InstrumentIo::kUnchangedTimeout),
                  S_OK);
        EXPECT_EQ(reply, c.expected);
    }
    EXPECT_EQ(dut_->Commands().front(), "SYST:ERR?\n");
    EXPECT_EQ(io_.Query(nullptr, L"X"), E_POINTER);
}

TEST_F(InstrumentIoTest, NumbersAreReadFromReplies) {
    // QueryInt reads "+1" as 1 and QueryReal reads "1.5E+03" as 1500; the format arguments make
    // "CALC:MARK2:STAT?".
    dut_->QueueReply("+1\n");
    LONG integer = 0;
    ASSERT_EQ(io_.QueryInt(&integer, L"CALC:MARK%d:STAT?", 2), S_OK);
    EXPECT_EQ(integer, 1);
    dut_->QueueReply("1.5E+03\n");
    double real = 0;
    ASSERT_EQ(io_.QueryReal(&real, L"FREQ:CENT?"), S_OK);
    EXPECT_EQ(real, 1500.0);
    EXPECT_THAT(dut_->Commands(), ElementsAre("CALC:MARK2:STAT?\n", "FREQ:CENT?\n"));
}

TEST_F(InstrumentIoTest, TemporaryTimeoutsHoldForTheCallOnly) {
    // Trace with a session timeout of 1234: ResetCore writes under 30000, the failing query under
    // 40000, and kUnchangedTimeout under 1234; the value read afterwards is 1234, so each
    // temporary timeout is put back, also after a failure.
    ASSERT_EQ(io_.Session()->put_Timeout(1234), S_OK);
    dut_->SetAnswer("*RST;*OPC?", "1\n");
    ASSERT_EQ(io_.ResetCore(), S_OK);
    EXPECT_EQ(io_.timeoutSeen, 30000);

    dut_->QueueReadTimeout();
    LONG value = 0;
    EXPECT_TRUE(FAILED(io_.QueryIntWithTimeout(L"*TST?\n", &value, 40000)));
    EXPECT_EQ(io_.timeoutSeen, 40000);

    dut_->QueueReply("0\n");
    ASSERT_EQ(io_.QueryIntWithTimeout(L"*TST?\n", &value, InstrumentIo::kUnchangedTimeout), S_OK);
    EXPECT_EQ(io_.timeoutSeen, 1234);
    LONG after = 0;
    ASSERT_EQ(io_.Session()->get_Timeout(&after), S_OK);
    EXPECT_EQ(after, 1234);
}

TEST_F(InstrumentIoTest, TimeoutBecomesIoTimeoutErrorAfterDeviceClear) {
    // A timed-out read with status checking on becomes 0x80040604; the description ends with the
    // library's text, which mentions the timeout, and Source is the driver's ProgID.
    owner_.checkStatus = true;
    dut_->QueueReadTimeout();
    dut_->SetAnswer("*ESR?", "0\n");
    std::wstring reply;
    const auto error = CaptureError(io_.Query(&reply, L"SYST:ERR?"));
    EXPECT_EQ(static_cast<std::uint32_t>(error.hr), 0x80040604u);
    EXPECT_THAT(error.Description(), StartsWith("NorvaneSa: IO timeout error: "));
    EXPECT_THAT(error.Description(), HasSubstr("timeout"));
    EXPECT_EQ(error.Source(), "NorvaneSa.NorvaneSa.4");
    // Device clear first, then the status check the setting asks for; the report survives it.
    // (The log holds the reads that delivered bytes.)
    EXPECT_THAT(Operations(), ElementsAre(ScriptedOperation::Write, ScriptedOperation::Clear,
                                          ScriptedOperation::Write, ScriptedOperation::Read));
    EXPECT_THAT(dut_->Commands(), ElementsAre("SYST:ERR?\n", "*ESR?\n"));
}

TEST_F(InstrumentIoTest, OtherTransferFailuresBecomeIoErrors) {
    // A read failing with 0x8004003E is reported as 0x80040603, "IO error: " followed by the
    // library's text, and the last logged operation is the device clear; with checking off no
    // "*ESR?" follows.
    dut_->QueueReadFailure(static_cast<HRESULT>(0x8004003Eu), "the line dropped");
    LONG value = 0;
    const auto read = CaptureError(io_.QueryInt(&value, L"*OPC?"));
    EXPECT_EQ(static_cast<std::uint32_t>(read.hr), 0x80040603u);
    EXPECT_THAT(read.Description(), StartsWith("NorvaneSa: IO error: "));
    EXPECT_THAT(read.Description(), HasSubstr("the line dropped"));
    EXPECT_EQ(Operations().back(), ScriptedOperation::Clear);

    // A failed write maps to the same 0x80040603.
    dut_->FailNext(ScriptedOperation::Write, static_cast<HRESULT>(0x8004003Eu), "write refused");
    EXPECT_EQ(static_cast<std::uint32_t>(io_.Command(L"X")), 0x80040603u);
}

TEST_F(InstrumentIoTest, ClosedConnectionFailsWithoutReportOrClear) {
    // After Close, a command returns E_FAIL with no error information and the instrument logs
    // nothing, so no device clear is tried.
    io_.Close();
    const auto error = CaptureError(io_.Command(L"X"));
    EXPECT_EQ(error.hr, E_FAIL);
    EXPECT_FALSE(error.present);
    EXPECT_TRUE(dut_->Log().empty());
}

TEST_F(InstrumentIoTest, StatusCheckFollowsCommandsWhenAskedFor) {
    // ESR answers 0, 1 and 128 pass while +4 and 32 give 0x80047001 with the ErrorQuery hint; a
    // leading sign is accepted.
    owner_.checkStatus = true;
    const struct {
        const char* esr;
        std::uint32_t result;
    } cases[] = {{"0\n", 0}, {"1\n", 0}, {"128\n", 0}, {"+4\n", 0x80047001}, {"32\n", 0x80047001}};
    for (const auto& c : cases) {
        dut_->SetAnswer("*ESR?", c.esr);
        const auto error = CaptureError(io_.Command(L"INIT"));
        EXPECT_EQ(static_cast<std::uint32_t>(error.hr), c.result) << c.esr;
        if (c.result != 0) {
            EXPECT_EQ(error.Description(),
                      "NorvaneSa: Instrument error detected.  Use ErrorQuery() to determine the "
                      "error(s).\r");
        }
    }
    // Each command, passing or failing, is followed by exactly one "*ESR?".
    EXPECT_THAT(dut_->Commands(), ElementsAre("INIT\n", "*ESR?\n", "INIT\n", "*ESR?\n", "INIT\n",
                                              "*ESR?\n", "INIT\n", "*ESR?\n", "INIT\n", "*ESR?\n"));

    // "*ESR?" itself failing is an instrument error too, after a device clear.
    dut_->SetAnswer("*ESR?", "");
    // The queued "0" answers "*OPC?" and the queued timeout hits the following "*ESR?".
    dut_->QueueReply("0\n");
    dut_->QueueReadTimeout();
    LONG value = 0;
    const auto failed = CaptureError(io_.QueryInt(&value, L"*OPC?"));
    EXPECT_EQ(static_cast<std::uint32_t>(failed.hr), 0x80047001u);
    EXPECT_EQ(Operations().back(), ScriptedOperation::Clear);
}

TEST_F(InstrumentIoTest, BinaryBlocksAreReadWholeAndClearedWhenTheCheckFails) {
    // "#15hello" is a definite-length block: one length digit, length 5, then the five bytes
    // "hello", returned as a VT_UI1 array of 5 elements.
    dut_->QueueReply("#15hello\n");
    com::Variant data;
    ASSERT_EQ(io_.ReadBinaryBlock(BinaryType_UI1, &data, false, true, 5000), S_OK);
    ASSERT_EQ(data.vt, VT_ARRAY | VT_UI1);
    void* bytes = nullptr;
    ASSERT_EQ(SafeArrayAccessData(data.parray, &bytes), S_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes), data.parray->rgsabound[0].cElements),
              "hello");
    SafeArrayUnaccessData(data.parray);

    // With "*ESR?" answering 16, the check after the block fails with 0x80047001 and the out
    // variant is left VT_EMPTY rather than holding "abc".
    owner_.checkStatus = true;
    dut_->SetAnswer("*ESR?", "16\n");
    dut_->QueueReply("#13abc\n");
    com::Variant cleared;
    EXPECT_EQ(static_cast<std::uint32_t>(
                  io_.ReadBinaryBlock(BinaryType_UI1, &cleared, false, true, 5000)),
              0x80047001u);
    EXPECT_EQ(cleared.vt, VT_EMPTY);
    EXPECT_EQ(io_.ReadBinaryBlock(BinaryType_UI1, nullptr, false, true, 5000), E_POINTER);
}

TEST_F(InstrumentIoTest, BytesGoOutAsGiven) {
    // The three bytes, including 0x00 and 0x0A, are written as given with no line feed added, and
    // written reports 3.
    const BYTE raw[] = {0x00, 0xFF, 0x0A};
    LONG written = 0;
    ASSERT_EQ(io_.WriteBytes(raw, 3, &written), S_OK);
    EXPECT_EQ(written, 3);
    // A negative count and a two-dimensional safe array are both rejected with E_INVALIDARG;
    // Writes().front() is the first, valid write.
    EXPECT_EQ(io_.WriteBytes(raw, -1, &written), E_INVALIDARG);
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    SAFEARRAY* square = SafeArrayCreate(VT_UI1, 2, bounds);
    EXPECT_EQ(io_.WriteByteArray(square, 4), E_INVALIDARG);
    SafeArrayDestroy(square);
    EXPECT_EQ(dut_->Writes().front().bytes, std::string("\x00\xff\n", 3));

    dut_->QueueReply("abcdef");
    // ReadBytes stops at the buffer size, taking 4 of the 6 queued bytes and reporting that count
    // in received.
    BYTE buffer[4] = {};
    LONG received = 0;
    ASSERT_EQ(io_.ReadBytes(buffer, 4, &received), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), received), "abcd");
}

TEST(InstrumentIoOpenTest, FailedOpenCarriesTheLibrarysDescription) {
    // Without a fixture the environment is created here; the resource cannot be opened, so Open
    // returns 0x80040603 with "IO error: " followed by library text longer than an empty message
    // would give, and the object stays closed.
    test::DriverEnvironment env;
    TestOwner owner;
    InstrumentIo io(owner);
    const auto error = CaptureError(io.Open(L"TCPIP::127.0.0.1::1::SOCKET", L""));
    EXPECT_EQ(static_cast<std::uint32_t>(error.hr), 0x80040603u);
    EXPECT_THAT(error.Description(), StartsWith("NorvaneSa: IO error: "));
    EXPECT_GT(error.Description().size(), std::string("NorvaneSa: IO error: .\r").size());
    EXPECT_FALSE(io.IsOpen());
}

}  // namespace
}  // namespace norvanesa::driver
