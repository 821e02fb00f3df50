/*
 * Implements both identity interfaces. The driver's texts and specification numbers come from
 * string resources and run in an unguarded frame. The instrument's manufacturer, model and
 * firmware revision run in a guarded frame: they run the identity query, then copy the matching
 * session field into a new BSTR. GroupCapabilities reads a resource but still uses a guarded
 * frame. A null out-pointer is reported by method and parameter name through the core before
 * anything is written.
 */
#include "driver/inherent/identity_part.h"

#include <string>

#include "driver/core/call_frame.h"
#include "driver/core/identity_query.h"
#include "driver/inherent/model_table.h"
#include "driver/io/reply_numbers.h"
#include "driver/module/string_table.h"
#include "platform/com/bstr.h"
#include "platform/com/text.h"

namespace norvanesa::driver {

namespace {

// A new BSTR of narrow text; null when there is no memory.
BSTR AllocNarrow(std::string_view text) {
    // Converts from UTF-8 first, so the BSTR length counts wide characters rather than bytes.
    const std::wstring wide = com::Utf8ToWide(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// A string resource as a new BSTR: null (and still success) when the resource is missing.
HRESULT ResourceText(StringId id, BSTR* out) {
    *out = nullptr;
    const std::optional<std::string_view> text = LoadStringResource(id);
    if (!text)
        return S_OK;
    *out = AllocNarrow(*text);
    // An allocation failure returns E_OUTOFMEMORY directly, without going through ReportError as
    // the other out-of-memory paths do.
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ResourceNumber(StringId id, LONG* out) {
    *out = 0;
    const std::optional<std::string_view> text = LoadStringResource(id);
    // A missing resource leaves 0 and still succeeds; the text is widened because
    // ParseReplyInteger is given the wide form.
    if (text)
        *out = ParseReplyInteger(com::Utf8ToWide(*text));
    return S_OK;
}

}  // namespace

HRESULT IdentityPart::get_Description(BSTR* pbstr) {
    // The component-identity texts need no connection, so this frame is the unguarded one.
    return UnguardedCall(Core(), kComponentIdentityInterface, "get_Description", [&] {
        if (pbstr == nullptr)
            return Core().ReportNullPointer("get_Description", "pbstr");
        return ResourceText(StringId::Description, pbstr);
    });
}

HRESULT IdentityPart::get_Revision(BSTR* pbstr) {
    return UnguardedCall(Core(), kComponentIdentityInterface, "get_Revision", [&] {
        if (pbstr == nullptr)
            return Core().ReportNullPointer("get_Revision", "pbstr");
        return ResourceText(StringId::Revision, pbstr);
    });
}

HRESULT IdentityPart::get_Vendor(BSTR* pbstr) {
    return UnguardedCall(Core(), kComponentIdentityInterface, "get_Vendor", [&] {
        if (pbstr == nullptr)
            return Core().ReportNullPointer("get_Vendor", "pbstr");
        return ResourceText(StringId::Vendor, pbstr);
    });
}

namespace {

// The body of the three instrument identity properties.
HRESULT InstrumentField(DriverCore& core, const char* method, std::string SessionState::*field,
                        BSTR* pbstr) {
    if (pbstr == nullptr)
        return core.ReportNullPointer(method, "pbstr");
    *pbstr = nullptr;
    // The output is cleared first, so a failed identity query leaves null in *pbstr and its result
    // is passed back unchanged.
    const HRESULT hr = QueryIdentity(core);
    if (FAILED(hr))
        return hr;
    *pbstr = AllocNarrow(core.Session().*field);
    // Unlike ResourceText, an allocation failure here is reported through the core as OutOfMemory.
    return *pbstr != nullptr ? S_OK : core.ReportError(MessageId::OutOfMemory);
}

}  // namespace

HRESULT IdentityPart::get_InstrumentManufacturer(BSTR* pbstr) {
    return GuardedCall(Core(), kDriverIdentityInterface, "get_InstrumentManufacturer", [&] {
        // All three instrument properties share InstrumentField and differ only in the method name
        // and the session field they select.
        return InstrumentField(Core(), "get_InstrumentManufacturer",
                               &SessionState::instrumentManufacturer, pbstr);
    });
}

HRESULT IdentityPart::get_InstrumentModel(BSTR* pbstr) {
    return GuardedCall(Core(), kDriverIdentityInterface, "get_InstrumentModel", [&] {
        return InstrumentField(Core(), "get_InstrumentModel", &SessionState::instrumentModel,
                               pbstr);
    });
}

HRESULT IdentityPart::get_InstrumentFirmwareRevision(BSTR* pbstr) {
    return GuardedCall(Core(), kDriverIdentityInterface, "get_InstrumentFirmwareRevision", [&] {
        return InstrumentField(Core(), "get_InstrumentFirmwareRevision",
                               &SessionState::instrumentFirmwareRevision, pbstr);
    });
}

// Identifier reports under IIviDriverIdentity, although it reads a resource the same way the
// component texts do.
HRESULT IdentityPart::get_Identifier(BSTR* pVal) {
    return UnguardedCall(Core(), kDriverIdentityInterface, "get_Identifier", [&] {
        if (pVal == nullptr)
            return Core().ReportNullPointer("get_Identifier", "pVal");
        return ResourceText(StringId::Identifier, pVal);
    });
}

HRESULT IdentityPart::get_SupportedInstrumentModels(BSTR* pbstr) {
    return UnguardedCall(Core(), kDriverIdentityInterface, "get_SupportedInstrumentModels", [&] {
        if (pbstr == nullptr)
            return Core().ReportNullPointer("get_SupportedInstrumentModels", "pbstr");
        // The list is built from the model table at each call, for example KV700A,TM310B,...
        // ending with DZ100A.
        const std::wstring list = SupportedInstrumentModelList();
        *pbstr = SysAllocStringLen(list.data(), static_cast<UINT>(list.size()));
        return *pbstr != nullptr ? S_OK : Core().ReportError(MessageId::OutOfMemory);
    });
}

HRESULT IdentityPart::get_SpecificationMajorVersion(LONG* plVer) {
    return UnguardedCall(Core(), kDriverIdentityInterface, "get_SpecificationMajorVersion", [&] {
        if (plVer == nullptr)
            return Core().ReportNullPointer("get_SpecificationMajorVersion", "plVer");
        // The specification version is kept as resource text and parsed on each read.
        return ResourceNumber(StringId::SpecificationMajorVersion, plVer);
    });
}

HRESULT IdentityPart::get_SpecificationMinorVersion(LONG* plVer) {
    return UnguardedCall(Core(), kDriverIdentityInterface, "get_SpecificationMinorVersion", [&] {
        if (plVer == nullptr)
            return Core().ReportNullPointer("get_SpecificationMinorVersion", "plVer");
        return ResourceNumber(StringId::SpecificationMinorVersion, plVer);
    });
}

HRESULT IdentityPart::get_GroupCapabilities(BSTR* pbstr) {
    return GuardedCall(Core(), kDriverIdentityInterface, "get_GroupCapabilities", [&] {
        if (pbstr == nullptr)
            return Core().ReportNullPointer("get_GroupCapabilities", "pbstr");
        // This takes the same resource path as the other texts; only the frame differs.
        return ResourceText(StringId::GroupCapabilities, pbstr);
    });
}

}  // namespace norvanesa::driver
