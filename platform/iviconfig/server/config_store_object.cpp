// The configuration store class: the root of the object model. It loads and saves the
// store file and hands out the store's collections and driver sessions.
#include "platform/com/class_factory.h"
#include "platform/iviconfig/server/class_objects.h"
#include "platform/iviconfig/server/collection_object.h"
#include "platform/iviconfig/server/published_api_collection.h"
#include "platform/iviconfig/store_location.h"

namespace norvanesa::iviconfig::server {

namespace {

// The programmatic identifier shared by the store object and its four collection policies. Errors
// raised through any of them therefore name the store class.
constexpr const wchar_t* kStoreSource = L"IviConfigServer.IviConfigStore";

// The store file this process uses instead of the master when not empty; shared by every
// store object of the process, guarded by the server lock.
std::string& ProcessDefaultLocation() {
    static std::string location;
    return location;
}

// Each call of Items reads state->Store() afresh. The list a collection reports is the store's
// list at the time of the call, not at the time the collection was made.
struct SoftwareModulesPolicy {
    static constexpr const wchar_t* kSource = kStoreSource;
    static constexpr const char* kKind = "software module";
    std::shared_ptr<StoreState> state;

    const std::vector<SoftwareModulePtr>& Items() const {
        return state->Store().softwareModules.Items();
    }
    com::ComPtr<IIviSoftwareModule> Wrap(const SoftwareModulePtr& m) const {
        return WrapSoftwareModule(m);
    }
    SoftwareModulePtr Unwrap(IIviSoftwareModule* object) const {
        return UnwrapSoftwareModule(object);
    }
    // Additions and removals go through ConfigStore member functions, while Items reads the list
    // member directly.
    void Add(SoftwareModulePtr m) { state->Store().AddSoftwareModule(std::move(m)); }
    void Remove(const std::string& name) { state->Store().RemoveSoftwareModule(name); }
};

struct HardwareAssetsPolicy {
    static constexpr const wchar_t* kSource = kStoreSource;
    static constexpr const char* kKind = "hardware asset";
    std::shared_ptr<StoreState> state;

    const std::vector<HardwareAssetPtr>& Items() const {
        return state->Store().hardwareAssets.Items();
    }
    com::ComPtr<IIviHardwareAsset> Wrap(const HardwareAssetPtr& a) const {
        return WrapHardwareAsset(a);
    }
    HardwareAssetPtr Unwrap(IIviHardwareAsset* object) const { return UnwrapHardwareAsset(object); }
    void Add(HardwareAssetPtr a) { state->Store().AddHardwareAsset(std::move(a)); }
    void Remove(const std::string& name) { state->Store().RemoveHardwareAsset(name); }
};

struct DriverSessionsPolicy {
    static constexpr const wchar_t* kSource = kStoreSource;
    static constexpr const char* kKind = "driver session";
    std::shared_ptr<StoreState> state;

    const std::vector<DriverSessionPtr>& Items() const {
        return state->Store().driverSessions.Items();
    }
    com::ComPtr<IIviDriverSession> Wrap(const DriverSessionPtr& s) const {
        return WrapDriverSession(s);
    }
    DriverSessionPtr Unwrap(IIviDriverSession* object) const { return UnwrapDriverSession(object); }
    void Add(DriverSessionPtr s) { state->Store().AddDriverSession(std::move(s)); }
    void Remove(const std::string& name) { state->Store().RemoveDriverSession(name); }
};

struct LogicalNamesPolicy {
    static constexpr const wchar_t* kSource = kStoreSource;
    static constexpr const char* kKind = "logical name";
    std::shared_ptr<StoreState> state;

    const std::vector<LogicalNamePtr>& Items() const { return state->Store().logicalNames.Items(); }
    com::ComPtr<IIviLogicalName> Wrap(const LogicalNamePtr& l) const { return WrapLogicalName(l); }
    LogicalNamePtr Unwrap(IIviLogicalName* object) const { return UnwrapLogicalName(object); }
    void Add(LogicalNamePtr l) { state->Store().AddLogicalName(std::move(l)); }
    void Remove(const std::string& name) { state->Store().RemoveLogicalName(name); }
};

class ConfigStoreObject final : public ServerObject<ConfigStoreObject, IIviConfigStore> {
public:
    static constexpr const wchar_t* kSource = kStoreSource;

    // Every store object starts with its own StoreState. Collections it hands out share that state
    // through shared_ptr, so they stay usable after this object is released.
    ConfigStoreObject() : state_(std::make_shared<StoreState>()) {}

    // The four text properties share GetInfo and differ only in the StoreInfo member pointer they
    // pass.
    HRESULT get_Name(BSTR* pVal) override { return GetInfo(pVal, &StoreInfo::name); }
    HRESULT get_Description(BSTR* pVal) override { return GetInfo(pVal, &StoreInfo::description); }
    HRESULT get_Vendor(BSTR* pVal) override { return GetInfo(pVal, &StoreInfo::vendor); }
    HRESULT get_Revision(BSTR* pVal) override { return GetInfo(pVal, &StoreInfo::revision); }
    HRESULT get_SpecificationMajorVersion(LONG* pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_SpecificationMajorVersion", "pVal");
            *pVal = state_->Store().info.specificationMajorVersion;
            return S_OK;
        });
    }
    HRESULT get_SpecificationMinorVersion(LONG* pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_SpecificationMinorVersion", "pVal");
            *pVal = state_->Store().info.specificationMinorVersion;
            return S_OK;
        });
    }

    // Reports MasterLocation() as computed, whatever this object has loaded.
    HRESULT get_MasterLocation(BSTR* pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_MasterLocation", "pVal");
            *pVal = ToBstr(MasterLocation());
            return S_OK;
        });
    }
    HRESULT get_ProcessDefaultLocation(BSTR* pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_ProcessDefaultLocation", "pVal");
            *pVal = ToBstr(ProcessDefaultLocation());
            return S_OK;
        });
    }
    // Changes the location for every store object in the process, not only this one. A null or
    // empty BSTR sets it back to empty.
    HRESULT put_ProcessDefaultLocation(BSTR Val) override {
        return Call([&] {
            ProcessDefaultLocation() = FromBstr(Val);
            return S_OK;
        });
    }
    // Taken from the loaded document, not from the process default or the master location.
    HRESULT get_ActualLocation(BSTR* pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_ActualLocation", "pVal");
            *pVal = ToBstr(state_->document.ActualLocation().string());
            return S_OK;
        });
    }

    // Reads the store. The master store may not exist yet: it reads as an empty store and
    // is created by the first Serialize.
    HRESULT Deserialize(BSTR Location) override {
        return Call([&] {
            // FromBstr turns a null BSTR into an empty string, so the check below rejects both a
            // null and an empty Location.
            const std::string path = FromBstr(Location);
            if (path.empty())
                throw StoreError(kErrDeserializeFailed,
                                 "Deserialize needs the path of a store file.");
            // The second argument tells Load whether the path is the master store, using SameFile
            // rather than comparing the two strings.
            state_->document.Load(path, SameFile(path, MasterLocation()));
            return S_OK;
        });
    }
    HRESULT Serialize(BSTR Location) override {
        return Call([&] {
            const std::string path = FromBstr(Location);
            if (path.empty())
                throw StoreError(kErrSerializeFailed, "Serialize needs the path of a store file.");
            state_->document.Save(path);
            return S_OK;
        });
    }

    HRESULT GetDriverSession(BSTR Name, IIviDriverSession** pVal) override {
        return Call([&] {
            RequireOut(pVal, "GetDriverSession", "pVal");
            *pVal = nullptr;
            // *pVal was set to null before the lookup, so a throw from the lookup or the wrap
            // leaves the out parameter null.
            return HandOut(WrapDriverSession(state_->Store().GetDriverSession(FromBstr(Name))),
                           pVal);
        });
    }

    // Each call builds a new collection object over the shared state. The collection holds a
    // policy, not a copy of the list.
    HRESULT get_SoftwareModules(IIviSoftwareModuleCollection** pVal) override {
        return Collection<IIviSoftwareModuleCollection, IIviSoftwareModule>(
            pVal, SoftwareModulesPolicy{state_}, "get_SoftwareModules");
    }
    HRESULT get_DriverSessions(IIviDriverSessionCollection** pVal) override {
        return Collection<IIviDriverSessionCollection, IIviDriverSession>(
            pVal, DriverSessionsPolicy{state_}, "get_DriverSessions");
    }
    HRESULT get_HardwareAssets(IIviHardwareAssetCollection** pVal) override {
        return Collection<IIviHardwareAssetCollection, IIviHardwareAsset>(
            pVal, HardwareAssetsPolicy{state_}, "get_HardwareAssets");
    }
    HRESULT get_LogicalNames(IIviLogicalNameCollection** pVal) override {
        return Collection<IIviLogicalNameCollection, IIviLogicalName>(
            pVal, LogicalNamesPolicy{state_}, "get_LogicalNames");
    }
    HRESULT get_PublishedAPIs(IIviPublishedAPICollection** pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_PublishedAPIs", "pVal");
            *pVal = nullptr;
            // The published-API collection also receives the shared state rather than a snapshot.
            return HandOut(MakeStoreApiCollection(state_), pVal);
        });
    }

private:
    // Routes every method through ServerCall with this class's identifier and IID. A StoreError
    // thrown by a body becomes the HRESULT the method returns.
    template <class Body>
    HRESULT Call(Body&& body) {
        return ServerCall(kSource, IID_IIviConfigStore, std::forward<Body>(body));
    }

    // field points to a std::string member of StoreInfo and is applied with .* to the current
    // store's info. For example, &StoreInfo::vendor yields the vendor text.
    HRESULT GetInfo(BSTR* pVal, std::string StoreInfo::*field) {
        return Call([&] {
            // One generic method name serves every text getter, because the member pointer carries
            // no name to report.
            RequireOut(pVal, "a property getter", "pVal");
            *pVal = ToBstr(state_->Store().info.*field);
            return S_OK;
        });
    }

    // The policy is taken by value and moved into the collection object, which keeps it for its
    // whole lifetime.
    template <class Interface, class Item, class Policy>
    HRESULT Collection(Interface** pVal, Policy policy, const char* method) {
        return Call([&] {
            RequireOut(pVal, method, "pVal");
            *pVal = nullptr;
            return HandOut(MakeCollection<Interface, Item>(std::move(policy)), pVal);
        });
    }

    // Set in the constructor and shared with every collection this object hands out.
    std::shared_ptr<StoreState> state_;
};

}  // namespace

// ConfigStoreObject has only a default constructor, so each object the factory creates gets a
// fresh StoreState.
HRESULT GetConfigStoreClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<ConfigStoreObject>(riid, ppv);
}

}  // namespace norvanesa::iviconfig::server
