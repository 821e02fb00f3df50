// The hardware asset class: an instrument and its address.
#include "platform/com/class_factory.h"
#include "platform/iviconfig/server/class_objects.h"
#include "platform/iviconfig/server/collection_object.h"

namespace norvanesa::iviconfig::server {

namespace {

// Each property forwards to EntryObject's GetText or PutText with a pointer to the HardwareAsset
// field it reads or writes, so every object made for the same entry reads and changes that same
// entry.
class HardwareAssetObject final
    : public EntryObject<HardwareAssetObject, IIviHardwareAsset, HardwareAsset> {
public:
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviHardwareAsset";
    // Used by the class factory: a client that creates the class gets a fresh entry of its own,
    // which belongs to no store until it is added.
    HardwareAssetObject() : EntryObject(std::make_shared<HardwareAsset>()) {}
    explicit HardwareAssetObject(HardwareAssetPtr asset) : EntryObject(std::move(asset)) {}

    HRESULT get_Name(BSTR* pVal) override { return GetText(pVal, &HardwareAsset::name); }
    HRESULT put_Name(BSTR Val) override { return PutText(Val, &HardwareAsset::name); }
    HRESULT get_Description(BSTR* pVal) override {
        return GetText(pVal, &HardwareAsset::description);
    }
    HRESULT put_Description(BSTR Val) override { return PutText(Val, &HardwareAsset::description); }
    // The collection is built over this object's entry, so components added through it land in
    // this hardware asset.
    HRESULT get_DataComponents(IIviDataComponentCollection** pVal) override {
        return Call([&] {
            // The out pointer is cleared before any other step, so a failure after this returns
            // null rather than leaving the caller's old value.
            RequireOut(pVal, "get_DataComponents", "pVal");
            *pVal = nullptr;
            return HandOut(MakeComponentCollection<HardwareAssetObject>(entity), pVal);
        });
    }
    HRESULT get_IOResourceDescriptor(BSTR* pVal) override {
        return GetText(pVal, &HardwareAsset::ioResourceDescriptor);
    }
    HRESULT put_IOResourceDescriptor(BSTR Val) override {
        return PutText(Val, &HardwareAsset::ioResourceDescriptor);
    }
};

}  // namespace

// Makes a new view on an existing entry; calling it twice for one entry gives two objects over the
// same data.
com::ComPtr<IIviHardwareAsset> WrapHardwareAsset(const HardwareAssetPtr& asset) {
    return com::ComPtr<IIviHardwareAsset>(com::MakeComObject<HardwareAssetObject>(asset).Get());
}

// Throws StoreError for a null pointer, or for an object this server did not make, before any
// entry is touched.
HardwareAssetPtr UnwrapHardwareAsset(IIviHardwareAsset* object) {
    return UnwrapEntity<HardwareAsset>(object, "hardware asset");
}

// The class factory makes objects through the default constructor.
HRESULT GetHardwareAssetClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<HardwareAssetObject>(riid, ppv);
}

}  // namespace norvanesa::iviconfig::server
