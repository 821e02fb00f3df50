// ResourceManager: the GlobalResourceManager class ({DB8CBF1C-...}); opens sessions by
// resource name (IResourceManager3) through this module's transport registry.
#pragma once

#include "idl/VisaComLib.h"
#include "platform/com/com_object.h"
#include "platform/com/errorinfo.h"

namespace norvanesa::visa {

class ResourceManager final
    : public com::ComObject<ResourceManager, IResourceManager3, ISupportErrorInfo> {
public:
    using AlsoAnswers = com::InterfaceList<com::AnswerAs<IResourceManager, IResourceManager3>>;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT get_SoftwareManufacturerName(BSTR* pVal) override;
    HRESULT get_SoftwareManufacturerID(SHORT* pVal) override;
    HRESULT get_Description(BSTR* pVal) override;
    HRESULT get_ComponentVersion(LONG* pVal) override;
    HRESULT get_ProgID(BSTR* pVal) override;
    HRESULT get_SpecVersion(LONG* pVal) override;
    // Lists the resource an exact (pattern-free) resource name names, in canonical form;
    // this library does not search for instruments, so patterns find nothing.
    HRESULT FindRsrc(BSTR expr, SAFEARRAY** pFindList) override;
    // Opens a session. mode: NO_LOCK or LOAD_CONFIG (locks are not supported);
    // openTimeout: the connection must be up within it (ms); OptionString: see
    // session_opener.h ("Record=<path>").
    HRESULT Open(BSTR ResourceName, AccessMode mode, LONG openTimeout, BSTR OptionString,
                 IVisaSession** vi) override;
    HRESULT ParseRsrc(BSTR ResourceName, SHORT* pInterfaceType, SHORT* pInterfaceNumber,
                      BSTR* pSessionType) override;
    HRESULT ParseRsrcEx(BSTR ResourceName, SHORT* pInterfaceType, SHORT* pInterfaceNumber,
                        BSTR* pSessionType, BSTR* pUnaliasedExpandedResourceName,
                        BSTR* pAliasIfExists) override;
};

}  // namespace norvanesa::visa
