// The IIviDriver members: Initialize, Close, Initialized and the getters of the three
// inherent-capability interfaces.
//
// The bodies are shared by IIviDriver and by the driver's root interfaces, which extend it:
// IviDriverPartOf<Root, Info> implements the six members for any interface Root derived from
// IIviDriver, running them in frames under Info. IviDriverPart is the one for IIviDriver
// itself.
#pragma once

#include "driver/core/driver_part.h"
#include "driver/core/interface_info.h"

namespace norvanesa::driver {

inline constexpr InterfaceInfo kIviDriverInterface = InterfaceInfoOf<IIviDriver>("IIviDriver");

// The member bodies, each in its frame (Initialize, Initialized and the getters unguarded,
// Close guarded).
struct IviDriverMembers {
    static HRESULT GetDriverOperation(DriverCore& core, const InterfaceInfo& iface,
                                      IIviDriverOperation** pVal) noexcept;
    static HRESULT GetIdentity(DriverCore& core, const InterfaceInfo& iface,
                               IIviDriverIdentity** pVal) noexcept;
    static HRESULT GetUtility(DriverCore& core, const InterfaceInfo& iface,
                              IIviDriverUtility** pVal) noexcept;
    static HRESULT Initialize(DriverCore& core, const InterfaceInfo& iface, BSTR resourceName,
                              VARIANT_BOOL idQuery, VARIANT_BOOL reset, BSTR optionString) noexcept;
    static HRESULT GetInitialized(DriverCore& core, const InterfaceInfo& iface,
                                  VARIANT_BOOL* pbInitialized) noexcept;
    static HRESULT Close(DriverCore& core, const InterfaceInfo& iface) noexcept;
};

template <class Root, const InterfaceInfo& Info>
class IviDriverPartOf : public Root {
public:
    HRESULT get_DriverOperation(IIviDriverOperation** pVal) override {
        return IviDriverMembers::GetDriverOperation(Core(), Info, pVal);
    }
    HRESULT get_Identity(IIviDriverIdentity** pVal) override {
        return IviDriverMembers::GetIdentity(Core(), Info, pVal);
    }
    HRESULT get_Utility(IIviDriverUtility** pVal) override {
        return IviDriverMembers::GetUtility(Core(), Info, pVal);
    }
    HRESULT Initialize(BSTR ResourceName, VARIANT_BOOL IdQuery, VARIANT_BOOL Reset,
                       BSTR OptionString) override {
        return IviDriverMembers::Initialize(Core(), Info, ResourceName, IdQuery, Reset,
                                            OptionString);
    }
    HRESULT get_Initialized(VARIANT_BOOL* pbInitialized) override {
        return IviDriverMembers::GetInitialized(Core(), Info, pbInitialized);
    }
    HRESULT Close() override { return IviDriverMembers::Close(Core(), Info); }

protected:
    NV_DRIVER_PART_CORE();
};

using IviDriverPart = IviDriverPartOf<IIviDriver, kIviDriverInterface>;

}  // namespace norvanesa::driver
