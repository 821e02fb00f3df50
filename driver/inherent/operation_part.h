// IIviDriverOperation: the session's operation settings and names. Every member runs in a
// guarded frame. Only QueryInstrumentStatus changes what the driver does (the status check
// after commands); Simulate is fixed once the session exists; the other four settings are
// stored and reported. The driver keeps no coercion records and no interchange warnings.
#pragma once

#include "driver/core/driver_part.h"
#include "driver/core/interface_info.h"

namespace norvanesa::driver {

inline constexpr InterfaceInfo kDriverOperationInterface =
    InterfaceInfoOf<IIviDriverOperation>("IIviDriverOperation");

class OperationPart : public IIviDriverOperation {
public:
    HRESULT get_LogicalName(BSTR* pbstrName) override;
    HRESULT get_IoResourceDescriptor(BSTR* pbstrName) override;
    HRESULT get_Cache(VARIANT_BOOL* pbCache) override;
    HRESULT put_Cache(VARIANT_BOOL Val) override;
    HRESULT get_InterchangeCheck(VARIANT_BOOL* pbInterchangeCheck) override;
    HRESULT put_InterchangeCheck(VARIANT_BOOL Val) override;
    HRESULT get_QueryInstrumentStatus(VARIANT_BOOL* pbQueryInstrStatus) override;
    HRESULT put_QueryInstrumentStatus(VARIANT_BOOL Val) override;
    HRESULT get_RangeCheck(VARIANT_BOOL* pbRangeCheck) override;
    HRESULT put_RangeCheck(VARIANT_BOOL Val) override;
    HRESULT get_RecordCoercions(VARIANT_BOOL* pbRecordCoercions) override;
    HRESULT put_RecordCoercions(VARIANT_BOOL Val) override;
    HRESULT get_Simulate(VARIANT_BOOL* pbSimulate) override;
    HRESULT put_Simulate(VARIANT_BOOL Val) override;
    HRESULT get_DriverSetup(BSTR* pVal) override;
    HRESULT InvalidateAllAttributes() override;
    HRESULT ClearInterchangeWarnings() override;
    HRESULT GetNextInterchangeWarning(BSTR* InterchangeWarning) override;
    HRESULT ResetInterchangeCheck() override;
    HRESULT GetNextCoercionRecord(BSTR* CoercionRecord) override;

protected:
    NV_DRIVER_PART_CORE();

private:
    HRESULT GetFlag(const char* method, const char* parameter, bool OperationSettings::*flag,
                    VARIANT_BOOL* value) noexcept;
    HRESULT PutFlag(const char* method, bool OperationSettings::*flag, VARIANT_BOOL value) noexcept;
    HRESULT GetText(const char* method, const char* parameter, std::string SessionState::*text,
                    BSTR* value) noexcept;
    HRESULT NoRecords(const char* method, const char* parameter, BSTR* value) noexcept;
};

}  // namespace norvanesa::driver
