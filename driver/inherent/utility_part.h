// IIviDriverUtility: reset, reset with defaults, self-test, error query, disable, and the
// object locking the driver does not offer. Every member runs in a guarded frame.
#pragma once

#include "driver/core/driver_part.h"
#include "driver/core/interface_info.h"

namespace norvanesa::driver {

inline constexpr InterfaceInfo kDriverUtilityInterface =
    InterfaceInfoOf<IIviDriverUtility>("IIviDriverUtility");

class UtilityPart : public IIviDriverUtility {
public:
    HRESULT Reset() override;
    HRESULT ResetWithDefaults() override;
    HRESULT Disable() override;
    HRESULT SelfTest(LONG* TestResult, BSTR* TestMessage) override;
    HRESULT ErrorQuery(LONG* ErrorCode, BSTR* ErrorMessage) override;
    HRESULT LockObject() override;
    HRESULT UnlockObject() override;

protected:
    NV_DRIVER_PART_CORE();
};

}  // namespace norvanesa::driver
