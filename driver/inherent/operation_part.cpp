/*
 * Implements IIviDriverOperation over the session record. Flag and text properties share helpers
 * that take a pointer to the OperationSettings or SessionState member, so each property is one
 * call naming its method, parameter and field. Every body runs inside GuardedCall under the
 * operation interface. put_QueryInstrumentStatus sends a status clear, and put_Simulate refuses a
 * change once the session is initialized. The interchange-warning and coercion-record getters
 * always report MethodNotSupported.
 */
#include "driver/inherent/operation_part.h"

#include <string>

#include "driver/core/call_frame.h"
#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/text.h"

namespace norvanesa::driver {

namespace {

// Passed to CommandWithTimeout for the *CLS command in put_QueryInstrumentStatus.
constexpr LONG kClearStatusTimeout = 2000;

VARIANT_BOOL ToVariantBool(bool value) noexcept {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace

HRESULT OperationPart::GetFlag(const char* method, const char* parameter,
                               bool OperationSettings::*flag, VARIANT_BOOL* value) noexcept {
    return GuardedCall(Core(), kDriverOperationInterface, method, [&] {
        // The null check names the caller's method and parameter, for example get_Cache and
        // pbCache.
        if (value == nullptr)
            return Core().ReportNullPointer(method, parameter);
        *value = ToVariantBool(Core().Session().settings.*flag);
        return S_OK;
    });
}

HRESULT OperationPart::PutFlag(const char* method, bool OperationSettings::*flag,
                               VARIANT_BOOL value) noexcept {
    return GuardedCall(Core(), kDriverOperationInterface, method, [&] {
        // Only VARIANT_TRUE stores true; any other value, including other non-zero ones, stores
        // false.
        Core().Session().settings.*flag = value == VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT OperationPart::GetText(const char* method, const char* parameter,
                               std::string SessionState::*text, BSTR* value) noexcept {
    return GuardedCall(Core(), kDriverOperationInterface, method, [&] {
        if (value == nullptr)
            return Core().ReportNullPointer(method, parameter);
        *value = nullptr;
        // The output is cleared first, so an allocation failure leaves null; the narrow UTF-8
        // field is widened before the BSTR is built.
        const std::wstring wide = com::Utf8ToWide(Core().Session().*text);
        *value = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        return *value != nullptr ? S_OK : Core().ReportError(MessageId::OutOfMemory);
    });
}

HRESULT OperationPart::NoRecords(const char* method, const char* parameter, BSTR* value) noexcept {
    return GuardedCall(Core(), kDriverOperationInterface, method, [&] {
        if (value == nullptr)
            return Core().ReportNullPointer(method, parameter);
        *value = nullptr;
        // The method name is insert %1 of the message, so the text names the getter that was
        // called; the out-pointer stays null.
        return Core().ReportError(MessageId::MethodNotSupported, {method});
    });
}

HRESULT OperationPart::get_LogicalName(BSTR* pbstrName) {
    // The name is read from SessionState rather than OperationSettings, which is why it goes
    // through GetText.
    return GetText("get_LogicalName", "pbstrName", &SessionState::logicalName, pbstrName);
}

HRESULT OperationPart::get_IoResourceDescriptor(BSTR* pbstrName) {
    return GetText("get_IoResourceDescriptor", "pbstrName", &SessionState::ioResourceDescriptor,
                   pbstrName);
}

HRESULT OperationPart::get_Cache(VARIANT_BOOL* pbCache) {
    // get_Cache and the other flag getters pass the member address, for example
    // &OperationSettings::cache, which GetFlag reads as settings.cache.
    return GetFlag("get_Cache", "pbCache", &OperationSettings::cache, pbCache);
}

HRESULT OperationPart::put_Cache(VARIANT_BOOL Val) {
    return PutFlag("put_Cache", &OperationSettings::cache, Val);
}

HRESULT OperationPart::get_InterchangeCheck(VARIANT_BOOL* pbInterchangeCheck) {
    return GetFlag("get_InterchangeCheck", "pbInterchangeCheck",
                   &OperationSettings::interchangeCheck, pbInterchangeCheck);
}

HRESULT OperationPart::put_InterchangeCheck(VARIANT_BOOL Val) {
    return PutFlag("put_InterchangeCheck", &OperationSettings::interchangeCheck, Val);
}

HRESULT OperationPart::get_QueryInstrumentStatus(VARIANT_BOOL* pbQueryInstrStatus) {
    return GetFlag("get_QueryInstrumentStatus", "pbQueryInstrStatus",
                   &OperationSettings::queryInstrumentStatus, pbQueryInstrStatus);
}

HRESULT OperationPart::put_QueryInstrumentStatus(VARIANT_BOOL Val) {
    return GuardedCall(Core(), kDriverOperationInterface, "put_QueryInstrumentStatus", [&] {
        SessionState& session = Core().Session();
        // Clears the instrument's status registers and error queue. The check after it still
        // follows the old setting; its outcome is not reported, so whatever it left in the
        // thread's error information is cleared again.
        if (FAILED(session.io.CommandWithTimeout(L"*CLS\n", kClearStatusTimeout)))
            SetErrorInfo(0, nullptr);
        // The new setting is stored whether or not the clear succeeded, and the call returns S_OK
        // either way.
        session.settings.queryInstrumentStatus = Val == VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT OperationPart::get_RangeCheck(VARIANT_BOOL* pbRangeCheck) {
    return GetFlag("get_RangeCheck", "pbRangeCheck", &OperationSettings::rangeCheck, pbRangeCheck);
}

HRESULT OperationPart::put_RangeCheck(VARIANT_BOOL Val) {
    return PutFlag("put_RangeCheck", &OperationSettings::rangeCheck, Val);
}

HRESULT OperationPart::get_RecordCoercions(VARIANT_BOOL* pbRecordCoercions) {
    return GetFlag("get_RecordCoercions", "pbRecordCoercions", &OperationSettings::recordCoercions,
                   pbRecordCoercions);
}

HRESULT OperationPart::put_RecordCoercions(VARIANT_BOOL Val) {
    return PutFlag("put_RecordCoercions", &OperationSettings::recordCoercions, Val);
}

HRESULT OperationPart::get_Simulate(VARIANT_BOOL* pbSimulate) {
    return GetFlag("get_Simulate", "pbSimulate", &OperationSettings::simulate, pbSimulate);
}

HRESULT OperationPart::put_Simulate(VARIANT_BOOL Val) {
    return GuardedCall(Core(), kDriverOperationInterface, "put_Simulate", [&] {
        SessionState& session = Core().Session();
        // Any non-zero value counts as true here, unlike PutFlag, which needs VARIANT_TRUE.
        const bool simulate = Val != VARIANT_FALSE;
        // Once the session is initialized, only a change is refused; setting the current value
        // again succeeds.
        if (session.initialized && session.settings.simulate != simulate)
            return Core().ReportError(MessageId::CannotChangeSimulationState);
        session.settings.simulate = simulate;
        return S_OK;
    });
}

HRESULT OperationPart::get_DriverSetup(BSTR* pVal) {
    // The session keeps the driver setup in lower case, so that is the form returned.
    return GetText("get_DriverSetup", "pVal", &SessionState::driverSetup, pVal);
}

HRESULT OperationPart::InvalidateAllAttributes() {
    // The body itself always succeeds; the same holds for ClearInterchangeWarnings and
    // ResetInterchangeCheck.
    return GuardedCall(Core(), kDriverOperationInterface, "InvalidateAllAttributes",
                       [] { return S_OK; });
}

HRESULT OperationPart::ClearInterchangeWarnings() {
    return GuardedCall(Core(), kDriverOperationInterface, "ClearInterchangeWarnings",
                       [] { return S_OK; });
}

HRESULT OperationPart::GetNextInterchangeWarning(BSTR* InterchangeWarning) {
    // The parameter name passed is pbstrWarning, which is the name a null-pointer report will
    // give.
    return NoRecords("GetNextInterchangeWarning", "pbstrWarning", InterchangeWarning);
}

HRESULT OperationPart::ResetInterchangeCheck() {
    return GuardedCall(Core(), kDriverOperationInterface, "ResetInterchangeCheck",
                       [] { return S_OK; });
}

HRESULT OperationPart::GetNextCoercionRecord(BSTR* CoercionRecord) {
    // This takes the same path as GetNextInterchangeWarning: no coercion records are kept, so each
    // call reports MethodNotSupported.
    return NoRecords("GetNextCoercionRecord", "pbstrRecord", CoercionRecord);
}

}  // namespace norvanesa::driver
