// IDirectIO: hands clients the driver's own VISA-COM message session, so that they can talk
// to the instrument directly. Runs without a call frame (no trace scope, no lock wait, no
// connection check beyond the session being there), but reports under its own interface.
#pragma once

#include "driver/core/driver_part.h"
#include "driver/core/interface_info.h"
#include "idl/NorvaneSaFramework.h"

namespace norvanesa::driver {

inline constexpr InterfaceInfo kDirectIoInterface = InterfaceInfoOf<IDirectIO>("IDirectIO");

class DirectIoPart : public IDirectIO {
public:
    // The message session as IUnknown; E_FAIL (no report) while not connected. Afterwards
    // the driver's InvalidateAllAttributes runs, and its result is returned.
    HRESULT get_Message(IUnknown** ppVal) override;

protected:
    NV_DRIVER_PART_CORE();
};

}  // namespace norvanesa::driver
