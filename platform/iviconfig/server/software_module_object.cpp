// The software module class: an installed driver, the published APIs it implements and
// the data components (such as its initial settings) its sessions take over.
#include "platform/com/class_factory.h"
#include "platform/iviconfig/server/class_objects.h"
#include "platform/iviconfig/server/collection_object.h"
#include "platform/iviconfig/server/published_api_collection.h"

namespace norvanesa::iviconfig::server {

namespace {

// COM class over one SoftwareModule entry: the text properties read and write the entry's fields
// through GetText and PutText, and the two collection getters build their collections on the same
// entry.
class SoftwareModuleObject final
    : public EntryObject<SoftwareModuleObject, IIviSoftwareModule, SoftwareModule> {
public:
    // Source name that Call passes to ServerCall for every member of this class.
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviSoftwareModule";
    // The default constructor starts from a new, empty entry of its own; the other shares the
    // entry it is given, so edits through this object change that entry.
    SoftwareModuleObject() : EntryObject(std::make_shared<SoftwareModule>()) {}
    explicit SoftwareModuleObject(SoftwareModulePtr module) : EntryObject(std::move(module)) {}

    HRESULT get_Name(BSTR* pVal) override { return GetText(pVal, &SoftwareModule::name); }
    HRESULT put_Name(BSTR Val) override { return PutText(Val, &SoftwareModule::name); }
    HRESULT get_Description(BSTR* pVal) override {
        return GetText(pVal, &SoftwareModule::description);
    }
    HRESULT put_Description(BSTR Val) override {
        return PutText(Val, &SoftwareModule::description);
    }
    HRESULT get_DataComponents(IIviDataComponentCollection** pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_DataComponents", "pVal");
            *pVal = nullptr;
            return HandOut(MakeComponentCollection<SoftwareModuleObject>(entity), pVal);
        });
    }
    HRESULT get_ModulePath(BSTR* pVal) override {
        return GetText(pVal, &SoftwareModule::modulePath);
    }
    HRESULT put_ModulePath(BSTR Val) override { return PutText(Val, &SoftwareModule::modulePath); }
    HRESULT get_Prefix(BSTR* pVal) override { return GetText(pVal, &SoftwareModule::prefix); }
    HRESULT put_Prefix(BSTR Val) override { return PutText(Val, &SoftwareModule::prefix); }
    HRESULT get_ProgID(BSTR* pVal) override { return GetText(pVal, &SoftwareModule::progId); }
    HRESULT put_ProgID(BSTR Val) override { return PutText(Val, &SoftwareModule::progId); }
    HRESULT get_SupportedInstrumentModels(BSTR* pVal) override {
        return GetText(pVal, &SoftwareModule::supportedInstrumentModels);
    }
    HRESULT put_SupportedInstrumentModels(BSTR Val) override {
        return PutText(Val, &SoftwareModule::supportedInstrumentModels);
    }
    HRESULT get_PublishedAPIs(IIviPublishedAPICollection** pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_PublishedAPIs", "pVal");
            *pVal = nullptr;
            // Each call builds a new collection object over the module's published APIs from the
            // held entry.
            return HandOut(MakeModuleApiCollection(entity), pVal);
        });
    }
};

}  // namespace

// Every call makes a new COM object, so wrapping one entry twice gives two objects that share that
// entry.
com::ComPtr<IIviSoftwareModule> WrapSoftwareModule(const SoftwareModulePtr& module) {
    return com::ComPtr<IIviSoftwareModule>(com::MakeComObject<SoftwareModuleObject>(module).Get());
}

// Gives back the shared entry behind an interface pointer a client passes in.
SoftwareModulePtr UnwrapSoftwareModule(IIviSoftwareModule* object) {
    return UnwrapEntity<SoftwareModule>(object, "software module");
}

// Class factory that creates SoftwareModuleObject instances for the requested interface.
HRESULT GetSoftwareModuleClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<SoftwareModuleObject>(riid, ppv);
}

}  // namespace norvanesa::iviconfig::server
