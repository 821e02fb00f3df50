// The logical name class: the name a program passes to Initialize for a driver session.
#include "platform/com/class_factory.h"
#include "platform/iviconfig/server/class_objects.h"
#include "platform/iviconfig/server/server_object.h"

namespace norvanesa::iviconfig::server {

namespace {

// Name and description go straight to the entry's fields, and the session property works on a
// reference held in the entry.
class LogicalNameObject final
    : public EntryObject<LogicalNameObject, IIviLogicalName, LogicalName> {
public:
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviLogicalName";
    LogicalNameObject() : EntryObject(std::make_shared<LogicalName>()) {}
    explicit LogicalNameObject(LogicalNamePtr name) : EntryObject(std::move(name)) {}

    HRESULT get_Name(BSTR* pVal) override { return GetText(pVal, &LogicalName::name); }
    HRESULT put_Name(BSTR Val) override { return PutText(Val, &LogicalName::name); }
    HRESULT get_Description(BSTR* pVal) override {
        return GetText(pVal, &LogicalName::description);
    }
    HRESULT put_Description(BSTR Val) override { return PutText(Val, &LogicalName::description); }
    // Three outcomes: no reference gives SESSION_NOT_FOUND, a reference whose target is dangling
    // gives the same code naming the missing session, and otherwise the target is wrapped in a new
    // object.
    HRESULT get_Session(IIviDriverSession** pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_Session", "pVal");
            *pVal = nullptr;
            const Ref<DriverSession>& ref = entity->session;
            // The unset case is checked first so that the dangling message, which quotes
            // ref.Name(), only covers references that were set.
            if (!ref.IsSet())
                throw StoreError(kErrSessionNotFound, "The logical name \"" + entity->name +
                                                          "\" refers to no driver session.");
            if (ref.IsDangling())
                throw StoreError(kErrSessionNotFound, "The logical name \"" + entity->name +
                                                          "\" refers to driver session \"" +
                                                          ref.Name() +
                                                          "\", which is not in the store.");
            return HandOut(WrapDriverSession(ref.Target()), pVal);
        });
    }
    // A null argument clears the reference. Anything else is unwrapped first, and
    // UnwrapDriverSession throws for an object from elsewhere; since the assignment waits for the
    // unwrap, a failed call leaves the previous session in place.
    HRESULT putref_Session(IIviDriverSession* Val) override {
        return Call([&] {
            entity->session =
                Val ? Ref<DriverSession>(UnwrapDriverSession(Val)) : Ref<DriverSession>();
            return S_OK;
        });
    }
};

}  // namespace

// Each call makes a new object over the given entry; objects for the same entry share it.
com::ComPtr<IIviLogicalName> WrapLogicalName(const LogicalNamePtr& logicalName) {
    return com::ComPtr<IIviLogicalName>(com::MakeComObject<LogicalNameObject>(logicalName).Get());
}

// Throws StoreError for null or for an object this server did not make.
LogicalNamePtr UnwrapLogicalName(IIviLogicalName* object) {
    return UnwrapEntity<LogicalName>(object, "logical name");
}

// Objects a client creates start with an empty entry of their own.
HRESULT GetLogicalNameClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<LogicalNameObject>(riid, ppv);
}

}  // namespace norvanesa::iviconfig::server
