/*
 * Implements the driver utility interface. Each method runs its body inside GuardedCall, tagged
 * with this interface and the method's name, and the body works on the session's InstrumentIo.
 * Reset and ResetWithDefaults both start with the shared ResetCore. SelfTest and ErrorQuery first
 * free and null the caller's string, then check the out-pointers, then query the instrument and
 * allocate the reply text. LockObject and UnlockObject only report that they are not supported.
 */
#include "driver/inherent/utility_part.h"

#include <string>

#include "driver/core/call_frame.h"
#include "driver/inherent/error_query_reply.h"
#include "platform/com/bstr.h"

namespace norvanesa::driver {

namespace {

// Session timeout held only for the *TST? query in SelfTest; it is far longer than the 30000 used
// for a reset.
constexpr LONG kSelfTestTimeout = 40000;

}  // namespace

HRESULT UtilityPart::Reset() {
    return GuardedCall(Core(), kDriverUtilityInterface, "Reset", [&] {
        InstrumentIo& io = Core().Session().io;
        HRESULT hr = io.ResetCore();
        // A failed reset returns at once, so ":INIT:CONT 0" is not sent and the application is not
        // notified.
        if (FAILED(hr))
            return hr;
        hr = io.Command(L":INIT:CONT 0");
        // Tells the application component now selected on the instrument; its outcome is
        // ignored. A hook that does nothing until the application manager exists.
        Core().NotifyApplicationOfReset();
        return hr;
    });
}

HRESULT UtilityPart::ResetWithDefaults() {
    return GuardedCall(Core(), kDriverUtilityInterface, "ResetWithDefaults",
                       [&] { return Core().Session().io.ResetCore(); });
}

HRESULT UtilityPart::Disable() {
    return GuardedCall(Core(), kDriverUtilityInterface, "Disable", [] { return S_OK; });
}

HRESULT UtilityPart::SelfTest(LONG* TestResult, BSTR* TestMessage) {
    return GuardedCall(Core(), kDriverUtilityInterface, "SelfTest", [&] {
        if (TestMessage == nullptr)
            return Core().ReportNullPointer("SelfTest", "pMessage");
        // Freed before the result pointer is checked, so even a null pResult leaves *TestMessage
        // null; the caller must pass a valid or null BSTR.
        SysFreeString(*TestMessage);
        *TestMessage = nullptr;
        if (TestResult == nullptr)
            return Core().ReportNullPointer("SelfTest", "pResult");
        *TestResult = 0;
        const HRESULT hr =
            Core().Session().io.QueryIntWithTimeout(L"*TST?\n", TestResult, kSelfTestTimeout);
        if (FAILED(hr))
            return hr;
        *TestMessage = SysAllocString(*TestResult == 0 ? L"Selftest passed" : L"Selftest failed");
        return *TestMessage != nullptr ? S_OK : Core().ReportError(MessageId::OutOfMemory);
    });
}

HRESULT UtilityPart::ErrorQuery(LONG* ErrorCode, BSTR* ErrorMessage) {
    return GuardedCall(Core(), kDriverUtilityInterface, "ErrorQuery", [&] {
        if (ErrorMessage == nullptr)
            return Core().ReportNullPointer("ErrorQuery", "pMessage");
        SysFreeString(*ErrorMessage);
        *ErrorMessage = nullptr;
        if (ErrorCode == nullptr)
            return Core().ReportNullPointer("ErrorQuery", "pCode");
        *ErrorCode = 0;
        std::wstring reply;
        const HRESULT hr = Core().Session().io.QueryWithTimeout(L"SYST:ERR?\n", &reply,
                                                                InstrumentIo::kUnchangedTimeout);
        if (FAILED(hr))
            return hr;
        const ErrorQueryReply parsed = ParseErrorQueryReply(reply);
        // Example: a reply parsed into just a code gives items 1, so *ErrorCode is set but the
        // call still returns E_FAIL, without a report, and *ErrorMessage stays null.
        if (parsed.items >= 1)
            *ErrorCode = parsed.code;
        if (parsed.items < 2)
            return E_FAIL;
        *ErrorMessage =
            SysAllocStringLen(parsed.message.data(), static_cast<UINT>(parsed.message.size()));
        return *ErrorMessage != nullptr ? S_OK : Core().ReportError(MessageId::OutOfMemory);
    });
}

HRESULT UtilityPart::LockObject() {
    return GuardedCall(Core(), kDriverUtilityInterface, "LockObject", [&] {
        // The method name is the report's only insert.
        return Core().ReportError(MessageId::MethodNotSupported, {"LockObject"});
    });
}

HRESULT UtilityPart::UnlockObject() {
    return GuardedCall(Core(), kDriverUtilityInterface, "UnlockObject", [&] {
        return Core().ReportError(MessageId::MethodNotSupported, {"UnlockObject"});
    });
}

}  // namespace norvanesa::driver
