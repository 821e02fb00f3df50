// The driver session class: a software module on a hardware asset with its settings,
// virtual names and data components.
#include "platform/com/class_factory.h"
#include "platform/iviconfig/server/class_objects.h"
#include "platform/iviconfig/server/collection_object.h"

namespace norvanesa::iviconfig::server {

namespace {

// The virtual names of a session; names are unique within it.
struct VirtualNamesPolicy {
    // Errors from the virtual-name collection name the driver session class.
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviDriverSession";
    static constexpr const char* kKind = "virtual name";
    DriverSessionPtr owner;

    // Returns the session's own vector by reference, so Count and Item see the list as it is at
    // the time of the call.
    const std::vector<VirtualNamePtr>& Items() const { return owner->virtualNames; }
    com::ComPtr<IIviVirtualName> Wrap(const VirtualNamePtr& v) const { return WrapVirtualName(v); }
    VirtualNamePtr Unwrap(IIviVirtualName* object) const { return UnwrapVirtualName(object); }
    // The empty-name check comes before the duplicate test, so an unnamed virtual name is refused
    // with E_INVALIDARG rather than matched. For example, adding "Ch1" twice makes the second Add
    // find "Ch1" through FindVirtualName and throw kErrAlreadyExist.
    void Add(VirtualNamePtr v) {
        if (v->name.empty())
            throw StoreError(E_INVALIDARG, "A virtual name needs a name before it can be added.");
        if (owner->FindVirtualName(v->name))
            throw StoreError(kErrAlreadyExist, "The driver session \"" + owner->name +
                                                   "\" already has a virtual name \"" + v->name +
                                                   "\".");
        // Appended at the end, so the new name takes the last 1-based position, equal to the new
        // Count.
        owner->virtualNames.push_back(std::move(v));
    }
    void Remove(const std::string& name) {
        auto& names = owner->virtualNames;
        // Names are compared exactly and only the first match is erased. Add refuses duplicates.
        auto it = std::find_if(names.begin(), names.end(),
                               [&](const VirtualNamePtr& v) { return v->name == name; });
        if (it == names.end())
            throw StoreError(kErrNotExist, "The driver session \"" + owner->name +
                                               "\" has no virtual name \"" + name + "\".");
        names.erase(it);
    }
};

class DriverSessionObject final
    : public EntryObject<DriverSessionObject, IIviDriverSession, DriverSession> {
public:
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviDriverSession";
    // A created session is a fresh DriverSession that is in no store. The other constructor wraps
    // an existing session, so edits change it in place.
    DriverSessionObject() : EntryObject(std::make_shared<DriverSession>()) {}
    explicit DriverSessionObject(DriverSessionPtr session) : EntryObject(std::move(session)) {}

    HRESULT get_Name(BSTR* pVal) override { return GetText(pVal, &DriverSession::name); }
    HRESULT put_Name(BSTR Val) override { return PutText(Val, &DriverSession::name); }
    HRESULT get_Description(BSTR* pVal) override {
        return GetText(pVal, &DriverSession::description);
    }
    HRESULT put_Description(BSTR Val) override { return PutText(Val, &DriverSession::description); }
    HRESULT get_DataComponents(IIviDataComponentCollection** pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_DataComponents", "pVal");
            *pVal = nullptr;
            // The session class is passed as Object, so errors from the components collection name
            // IviConfigServer.IviDriverSession.
            return HandOut(MakeComponentCollection<DriverSessionObject>(entity), pVal);
        });
    }

    HRESULT get_SoftwareModule(IIviSoftwareModule** pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_SoftwareModule", "pVal");
            *pVal = nullptr;
            // Target throws NOT_EXIST for an unset or dangling reference, so the caller gets an
            // error instead of a null module.
            return HandOut(WrapSoftwareModule(Target(entity->softwareModule, "software module")),
                           pVal);
        });
    }
    // Sets the module and takes over the data components its sessions use (such as
    // "Configurable Initial Settings") that the session does not have yet. Null clears it.
    HRESULT putref_SoftwareModule(IIviSoftwareModule* Val) override {
        // A null argument only clears the reference. No components are copied.
        return Call([&] {
            if (Val == nullptr) {
                entity->softwareModule = {};
                return S_OK;
            }
            SoftwareModulePtr module = UnwrapSoftwareModule(Val);
            // The reference is changed only after the unwrap and the copy return, so a throw from
            // either leaves softwareModule as it was.
            ConfigStore::CopySessionComponents(*module, *entity);
            // Stored as a Ref, which Target later tests for being set or dangling.
            entity->softwareModule = Ref<SoftwareModule>(module);
            return S_OK;
        });
    }
    // Unlike get_SoftwareModule, this getter does not go through Target, so a dangling reference
    // still reports the name it holds.
    HRESULT get_SoftwareModuleName(BSTR* pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_SoftwareModuleName", "pVal");
            *pVal = ToBstr(entity->softwareModule.Name());
            return S_OK;
        });
    }

    HRESULT get_HardwareAsset(IIviHardwareAsset** pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_HardwareAsset", "pVal");
            *pVal = nullptr;
            return HandOut(WrapHardwareAsset(Target(entity->hardwareAsset, "hardware asset")),
                           pVal);
        });
    }
    HRESULT putref_HardwareAsset(IIviHardwareAsset* Val) override {
        return Call([&] {
            // Unlike putref_SoftwareModule, setting an asset copies nothing into the session. A
            // null argument stores an unset Ref.
            entity->hardwareAsset =
                Val ? Ref<HardwareAsset>(UnwrapHardwareAsset(Val)) : Ref<HardwareAsset>();
            return S_OK;
        });
    }

    // The policy holds the DriverSessionPtr, so the collection edits this session's virtual names
    // and keeps the session alive.
    HRESULT get_VirtualNames(IIviVirtualNameCollection** pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_VirtualNames", "pVal");
            *pVal = nullptr;
            return HandOut(MakeCollection<IIviVirtualNameCollection, IIviVirtualName>(
                               VirtualNamesPolicy{entity}),
                           pVal);
        });
    }

    // Each of the six driver flags maps one bool member of DriverSession through GetFlag and
    // PutFlag.
    HRESULT get_Cache(VARIANT_BOOL* pVal) override { return GetFlag(pVal, &DriverSession::cache); }
    HRESULT put_Cache(VARIANT_BOOL Val) override { return PutFlag(Val, &DriverSession::cache); }
    HRESULT get_InterchangeCheck(VARIANT_BOOL* pVal) override {
        return GetFlag(pVal, &DriverSession::interchangeCheck);
    }
    HRESULT put_InterchangeCheck(VARIANT_BOOL Val) override {
        return PutFlag(Val, &DriverSession::interchangeCheck);
    }
    HRESULT get_QueryInstrStatus(VARIANT_BOOL* pVal) override {
        return GetFlag(pVal, &DriverSession::queryInstrStatus);
    }
    HRESULT put_QueryInstrStatus(VARIANT_BOOL Val) override {
        return PutFlag(Val, &DriverSession::queryInstrStatus);
    }
    HRESULT get_RangeCheck(VARIANT_BOOL* pVal) override {
        return GetFlag(pVal, &DriverSession::rangeCheck);
    }
    HRESULT put_RangeCheck(VARIANT_BOOL Val) override {
        return PutFlag(Val, &DriverSession::rangeCheck);
    }
    HRESULT get_RecordCoercions(VARIANT_BOOL* pVal) override {
        return GetFlag(pVal, &DriverSession::recordCoercions);
    }
    HRESULT put_RecordCoercions(VARIANT_BOOL Val) override {
        return PutFlag(Val, &DriverSession::recordCoercions);
    }
    HRESULT get_Simulate(VARIANT_BOOL* pVal) override {
        return GetFlag(pVal, &DriverSession::simulate);
    }
    HRESULT put_Simulate(VARIANT_BOOL Val) override {
        return PutFlag(Val, &DriverSession::simulate);
    }
    HRESULT get_DriverSetup(BSTR* pVal) override {
        return GetText(pVal, &DriverSession::driverSetup);
    }
    HRESULT put_DriverSetup(BSTR Val) override { return PutText(Val, &DriverSession::driverSetup); }

private:
    // The entry a reference leads to; NOT_EXIST when it is not set or leads nowhere.
    template <class T>
    std::shared_ptr<T> Target(const Ref<T>& ref, const char* kind) const {
        // Unset is tested before dangling so the two cases get different messages. For example, a
        // session "S1" whose reference names "DMM", a module the store lacks, gets the "which is
        // not in the store" text.
        if (!ref.IsSet())
            throw StoreError(kErrNotExist,
                             "The driver session \"" + entity->name + "\" has no " + kind + ".");
        if (ref.IsDangling())
            throw StoreError(kErrNotExist, "The driver session \"" + entity->name +
                                               "\" refers to " + kind + " \"" + ref.Name() +
                                               "\", which is not in the store.");
        // Reached only when the reference is set and not dangling.
        return ref.Target();
    }
};

}  // namespace

// Each call makes a new COM object. Two wrappers of one session share the same DriverSession, so a
// change through either is seen by both.
com::ComPtr<IIviDriverSession> WrapDriverSession(const DriverSessionPtr& session) {
    return com::ComPtr<IIviDriverSession>(com::MakeComObject<DriverSessionObject>(session).Get());
}

// Recovers the shared DriverSession behind a COM object. The kind text is passed to UnwrapEntity
// for its messages.
DriverSessionPtr UnwrapDriverSession(IIviDriverSession* object) {
    return UnwrapEntity<DriverSession>(object, "driver session");
}

// The factory's default-constructed session starts empty and joins a store only when it is added
// to a collection.
HRESULT GetDriverSessionClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<DriverSessionObject>(riid, ppv);
}

}  // namespace norvanesa::iviconfig::server
