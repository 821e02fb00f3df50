// IIviComponentIdentity and IIviDriverIdentity (one implementation serves both, the second
// extending the first): the driver's identity texts, which need no connection, and the
// instrument's, which come from the identity query.
#pragma once

#include "driver/core/driver_part.h"
#include "driver/core/interface_info.h"

namespace norvanesa::driver {

inline constexpr InterfaceInfo kComponentIdentityInterface =
    InterfaceInfoOf<IIviComponentIdentity>("IIviComponentIdentity");
inline constexpr InterfaceInfo kDriverIdentityInterface =
    InterfaceInfoOf<IIviDriverIdentity>("IIviDriverIdentity");

class IdentityPart : public IIviDriverIdentity {
public:
    // IIviComponentIdentity
    HRESULT get_Description(BSTR* pbstr) override;
    HRESULT get_Revision(BSTR* pbstr) override;
    HRESULT get_Vendor(BSTR* pbstr) override;
    // IIviDriverIdentity
    HRESULT get_InstrumentManufacturer(BSTR* pbstr) override;
    HRESULT get_InstrumentModel(BSTR* pbstr) override;
    HRESULT get_InstrumentFirmwareRevision(BSTR* pbstr) override;
    HRESULT get_Identifier(BSTR* pVal) override;
    HRESULT get_SupportedInstrumentModels(BSTR* pbstr) override;
    HRESULT get_SpecificationMajorVersion(LONG* plVer) override;
    HRESULT get_SpecificationMinorVersion(LONG* plVer) override;
    HRESULT get_GroupCapabilities(BSTR* pbstr) override;

protected:
    NV_DRIVER_PART_CORE();
};

}  // namespace norvanesa::driver
