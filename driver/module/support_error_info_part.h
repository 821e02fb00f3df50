// ISupportErrorInfo of the main driver object: every interface the object answers with
// methods of its own reports errors through the error information.
#pragma once

#include "platform/com/errorinfo.h"

namespace norvanesa::driver {

class SupportErrorInfoPart : public ISupportErrorInfo {
public:
    // S_OK for an interface the object answers, except IUnknown, IDispatch,
    // ISupportErrorInfo and the class-information interfaces; S_FALSE otherwise.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

}  // namespace norvanesa::driver
