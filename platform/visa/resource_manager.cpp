/*
 * Implements the COM resource manager. The read-only properties return fixed text or fixed
 * numbers. FindRsrc, Open and ParseRsrcEx each parse the resource name through the global
 * transport registry, run inside Guarded and report failures through ReportFailure with an
 * interface id. Open also checks the access mode, opens a message session and wraps it in a
 * SessionObject. Strings cross the boundary as BSTRs converted to and from UTF-8 by Narrow, Text
 * and Replace.
 */
#include "platform/visa/resource_manager.h"

#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/text.h"
#include "platform/visa/com_error.h"
#include "platform/visa/session_object.h"
#include "platform/visa/session_opener.h"

namespace norvanesa::visa {

namespace {

constexpr LONG kComponentVersion = 0x00100000;
constexpr LONG kSpecVersion = 0x00500800;

// Gives the caller a new BSTR copy of text; the member name labels the error when the pointer is
// null or the allocation fails.
HRESULT Text(BSTR* out, std::wstring_view text, const char* member) {
    if (out == nullptr) {
        return ReportFailure(E_POINTER, std::string(member) + ": the output pointer is null.",
                             IResourceManager::iid);
    }
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // SysAllocStringLen returns null on allocation failure, which is the only case reported as out
    // of memory.
    return *out != nullptr ? S_OK
                           : ReportFailure(E_OUTOFMEMORY, std::string(member) + ": out of memory.",
                                           IResourceManager::iid);
}

std::string Narrow(BSTR text) {
    // The length comes from SysStringLen, so embedded nulls are kept and a null BSTR becomes an
    // empty string.
    return com::WideToUtf8(std::wstring_view(text, SysStringLen(text)));
}

// Replaces an [in, out] string.
HRESULT Replace(BSTR* slot, const std::string& text) {
    // A null slot is an output the caller did not ask for, as ParseRsrc does for the two extra
    // strings, so it is skipped without error.
    if (slot == nullptr) {
        return S_OK;
    }
    std::wstring wide = com::Utf8ToWide(text);
    // The new string is allocated before the old one is freed, so on failure *slot keeps its
    // previous value.
    BSTR value = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (value == nullptr) {
        return E_OUTOFMEMORY;
    }
    SysFreeString(*slot);
    *slot = value;
    return S_OK;
}

}  // namespace

HRESULT ResourceManager::InterfaceSupportsErrorInfo(REFIID riid) {
    // Rich error information is claimed for both resource-manager interfaces; any other id gets
    // S_FALSE.
    return (riid == IResourceManager::iid || riid == IResourceManager3::iid) ? S_OK : S_FALSE;
}

HRESULT ResourceManager::get_SoftwareManufacturerName(BSTR* pVal) {
    return Text(pVal, L"norvanesa", "SoftwareManufacturerName");
}

HRESULT ResourceManager::get_SoftwareManufacturerID(SHORT* pVal) {
    // A null pointer is reported before anything is written; the ID and the two version values are
    // fixed constants.
    if (pVal == nullptr) {
        return ReportFailure(E_POINTER, "SoftwareManufacturerID: the output pointer is null.",
                             IResourceManager::iid);
    }
    *pVal = 0x3FFF;
    return S_OK;
}

HRESULT ResourceManager::get_Description(BSTR* pVal) {
    return Text(pVal,
                L"VISA-COM I/O library: TCP socket and playback sessions, service-request "
                L"events, formatted IEEE 488.2 I/O",
                "Description");
}

HRESULT ResourceManager::get_ComponentVersion(LONG* pVal) {
    if (pVal == nullptr) {
        return ReportFailure(E_POINTER, "ComponentVersion: the output pointer is null.",
                             IResourceManager::iid);
    }
    *pVal = kComponentVersion;
    return S_OK;
}

HRESULT ResourceManager::get_ProgID(BSTR* pVal) {
    return Text(pVal, L"VISA.GlobalRM", "ProgID");
}

HRESULT ResourceManager::get_SpecVersion(LONG* pVal) {
    if (pVal == nullptr) {
        return ReportFailure(E_POINTER, "SpecVersion: the output pointer is null.",
                             IResourceManager::iid);
    }
    *pVal = kSpecVersion;
    return S_OK;
}

HRESULT ResourceManager::FindRsrc(BSTR expr, SAFEARRAY** pFindList) {
    return Guarded(IResourceManager::iid, [&]() -> HRESULT {
        if (pFindList == nullptr) {
            return ReportFailure(E_POINTER, "FindRsrc: the output pointer is null.",
                                 IResourceManager::iid);
        }
        *pFindList = nullptr;
        std::string text = Narrow(expr);
        ResourceName name;
        // The expression is not treated as a pattern but parsed as one resource name, and a name
        // the registry rejects is reported as not found rather than invalid.
        if (!TransportRegistry::Global().Parse(text, name).ok()) {
            return ReportFailure(kErrorResourceNotFound,
                                 "FindRsrc: no resource matches \"" + text +
                                     "\"; this library does not search for instruments, open "
                                     "them by their resource name.",
                                 IResourceManager::iid);
        }
        // A one-element BSTR vector with lower bound 0 holds the canonical form, so
        // "tcpip0::host::inst0" is listed as "TCPIP0::host::inst0::INSTR".
        SAFEARRAY* list = SafeArrayCreateVector(VT_BSTR, 0, 1);
        if (list == nullptr) {
            return ReportFailure(E_OUTOFMEMORY, "FindRsrc: out of memory.", IResourceManager::iid);
        }
        std::wstring canonical = com::Utf8ToWide(name.Canonical());
        static_cast<BSTR*>(list->pvData)[0] =
            SysAllocStringLen(canonical.data(), static_cast<UINT>(canonical.size()));
        *pFindList = list;
        return S_OK;
    });
}

HRESULT ResourceManager::Open(BSTR ResourceName, AccessMode mode, LONG openTimeout,
                              BSTR OptionString, IVisaSession** vi) {
    return Guarded(IResourceManager::iid, [&]() -> HRESULT {
        if (vi == nullptr) {
            return ReportFailure(E_POINTER, "Open: the output pointer is null.",
                                 IResourceManager::iid);
        }
        *vi = nullptr;
        std::string resource = Narrow(ResourceName);
        // NO_LOCK and LOAD_CONFIG pass; the two lock modes give an unsupported-operation error and
        // any other value an invalid-access-mode error.
        if (mode != NO_LOCK && mode != LOAD_CONFIG) {
            return ReportFailure(mode == EXCLUSIVE_LOCK || mode == SHARED_LOCK
                                     ? kErrorUnsupportedOperation
                                     : kErrorInvalidAccessMode,
                                 "Open: access mode " + std::to_string(mode) +
                                     " is not supported; open with NO_LOCK (0).",
                                 IResourceManager::iid);
        }
        std::unique_ptr<MessageSession> session;
        // The open timeout and the option text are passed through as given; a failing Status is
        // mapped by ReportFailure.
        Status status = OpenMessageSession(TransportRegistry::Global(), resource, openTimeout,
                                           Narrow(OptionString), session);
        if (!status.ok()) {
            return ReportFailure(status, IResourceManager::iid);
        }
        // The session object takes ownership of the session and keeps its own wide copy of the
        // option string.
        auto object = com::MakeComObject<SessionObject>(
            std::move(session), std::wstring(OptionString, SysStringLen(OptionString)));
        if (!object) {
            return ReportFailure(E_OUTOFMEMORY, "Open: out of memory.", IResourceManager::iid);
        }
        // The pointer is handed out through QueryInterface for IVisaSession, and its HRESULT
        // becomes the result.
        return object->QueryInterface(IVisaSession::iid, reinterpret_cast<void**>(vi));
    });
}

HRESULT ResourceManager::ParseRsrc(BSTR ResourceName, SHORT* pInterfaceType,
                                   SHORT* pInterfaceNumber, BSTR* pSessionType) {
    // Passing null for the expanded name and the alias makes Replace skip those two outputs.
    return ParseRsrcEx(ResourceName, pInterfaceType, pInterfaceNumber, pSessionType, nullptr,
                       nullptr);
}

HRESULT ResourceManager::ParseRsrcEx(BSTR ResourceName, SHORT* pInterfaceType,
                                     SHORT* pInterfaceNumber, BSTR* pSessionType,
                                     BSTR* pUnaliasedExpandedResourceName, BSTR* pAliasIfExists) {
    // Errors are reported against IResourceManager3 even when the call came through ParseRsrc.
    return Guarded(IResourceManager3::iid, [&]() -> HRESULT {
        if (pInterfaceType == nullptr || pInterfaceNumber == nullptr || pSessionType == nullptr) {
            return ReportFailure(E_POINTER, "ParseRsrc: an output pointer is null.",
                                 IResourceManager3::iid);
        }
        visa::ResourceName name;
        Status status = TransportRegistry::Global().Parse(Narrow(ResourceName), name);
        if (!status.ok()) {
            return ReportFailure(status, IResourceManager3::iid);
        }
        *pInterfaceType = static_cast<SHORT>(name.HardwareInterfaceType());
        *pInterfaceNumber = static_cast<SHORT>(name.board);
        // The || stops at the first failure, so later outputs keep their old values; the interface
        // type and number are already written by then. The alias output is set to an empty string.
        if (FAILED(Replace(pSessionType, name.SessionType())) ||
            FAILED(Replace(pUnaliasedExpandedResourceName, name.Canonical())) ||
            FAILED(Replace(pAliasIfExists, ""))) {
            return ReportFailure(E_OUTOFMEMORY, "ParseRsrc: out of memory.",
                                 IResourceManager3::iid);
        }
        return S_OK;
    });
}

}  // namespace norvanesa::visa
