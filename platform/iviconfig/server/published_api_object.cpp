// The published API class, and the collections of published APIs.
#include "platform/com/class_factory.h"
#include "platform/iviconfig/server/class_objects.h"
#include "platform/iviconfig/server/published_api_collection.h"
#include "platform/iviconfig/server/server_object.h"

namespace norvanesa::iviconfig::server {

namespace {

// Each property reads or writes one field of the shared PublishedApi entry through EntryObject's
// helpers, so changes show in every list that holds this entry.
class PublishedApiObject final
    : public EntryObject<PublishedApiObject, IIviPublishedAPI, PublishedApi> {
public:
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviPublishedAPI";
    PublishedApiObject() : EntryObject(std::make_shared<PublishedApi>()) {}
    explicit PublishedApiObject(PublishedApiPtr api) : EntryObject(std::move(api)) {}

    HRESULT get_Name(BSTR* pVal) override { return GetText(pVal, &PublishedApi::name); }
    HRESULT put_Name(BSTR Val) override { return PutText(Val, &PublishedApi::name); }
    // Versions are plain LONG values; zero is what ApiPattern treats as "any version" when
    // searching.
    HRESULT get_MajorVersion(LONG* pVal) override {
        return GetNumber(pVal, &PublishedApi::majorVersion);
    }
    HRESULT put_MajorVersion(LONG Val) override {
        return PutNumber(Val, &PublishedApi::majorVersion);
    }
    HRESULT get_MinorVersion(LONG* pVal) override {
        return GetNumber(pVal, &PublishedApi::minorVersion);
    }
    HRESULT put_MinorVersion(LONG Val) override {
        return PutNumber(Val, &PublishedApi::minorVersion);
    }
    HRESULT get_Type(BSTR* pVal) override { return GetText(pVal, &PublishedApi::type); }
    HRESULT put_Type(BSTR Val) override { return PutText(Val, &PublishedApi::type); }
};

// What Item and Remove look for: a name with a version and type, zero and empty matching
// any.
struct ApiPattern {
    std::string name;
    LONG major = 0;
    LONG minor = 0;
    std::string type;

    // The name must match exactly; a zero version or empty type in the pattern is a wildcard.
    // Example: the pattern {"Dmm", 1, 0, ""} matches 1.0 and 1.5 of any type, but not 2.0.
    bool Matches(const PublishedApi& api) const {
        return api.name == name && (major == 0 || api.majorVersion == major) &&
               (minor == 0 || api.minorVersion == minor) && (type.empty() || api.type == type);
    }
    // Example: {"Dmm", 2, 1, "C"} gives "\"Dmm\" version 2.1 of type C"; with both versions zero
    // and no type, only the quoted name remains.
    std::string Label() const {
        std::string label = "\"" + name + "\"";
        if (major != 0 || minor != 0)
            label += " version " + std::to_string(major) + "." + std::to_string(minor);
        if (!type.empty())
            label += " of type " + type;
        return label;
    }
};

// One class serves both lists: with state_ set it works on the store's global list, otherwise on
// module_'s own list.
class ApiCollectionObject final
    : public ServerObject<ApiCollectionObject, IIviPublishedAPICollection> {
public:
    // Exactly one of state and module is set.
    ApiCollectionObject(std::shared_ptr<StoreState> state, SoftwareModulePtr module)
        : state_(std::move(state)), module_(std::move(module)) {}

    // The list's size is cast to LONG.
    HRESULT get_Count(LONG* pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_Count", "pVal");
            *pVal = static_cast<LONG>(Items().size());
            return S_OK;
        });
    }

    // The index is either a 1-based position or a name. MajorVersion, MinorVersion and Type only
    // narrow a lookup by name and are ignored for a position.
    HRESULT get_Item(VARIANT Index, LONG MajorVersion, LONG MinorVersion, BSTR Type,
                     IIviPublishedAPI** pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_Item", "pVal");
            *pVal = nullptr;
            const ItemIndex index = ReadItemIndex(Index);
            const auto& items = Items();
            if (index.position) {
                const LONG position = *index.position;
                // Example: with 3 items, position 3 returns items[2], while 0 or 4 throws
                // NOT_EXIST and reports the count.
                if (position < 1 || static_cast<std::size_t>(position) > items.size())
                    throw StoreError(kErrNotExist, "There is no published API at position " +
                                                       std::to_string(position) + "; there are " +
                                                       std::to_string(items.size()) + ".");
                return HandOut(WrapPublishedApi(items[static_cast<std::size_t>(position) - 1]),
                               pVal);
            }
            // Find returns the first match in list order, so a wildcard pattern picks whichever
            // matching entry comes first.
            const ApiPattern pattern{index.name, MajorVersion, MinorVersion, FromBstr(Type)};
            return HandOut(WrapPublishedApi(Find(pattern)), pVal);
        });
    }

    // Unwrapping throws for null or foreign objects before either list changes.
    HRESULT Add(IIviPublishedAPI* PublishedAPI) override {
        return Call([&] {
            PublishedApiPtr api = UnwrapPublishedApi(PublishedAPI);
            if (state_) {
                // For the store list, the store itself checks for duplicates.
                state_->Store().AddPublishedApi(api);
                return S_OK;
            }
            // SameKey compares against every entry the module lists, so a duplicate throws
            // ALREADY_EXIST and nothing is appended.
            for (const auto& listed : module_->publishedApis) {
                if (listed->SameKey(*api))
                    throw StoreError(kErrAlreadyExist, "The software module \"" + module_->name +
                                                           "\" already lists the published API " +
                                                           api->Label() + ".");
            }
            // The shared entry itself is appended, not a copy, so the module and the caller's
            // object see the same PublishedApi.
            module_->publishedApis.push_back(api);
            return S_OK;
        });
    }

    // Finds the first entry the pattern matches, throwing NOT_EXIST if none, and then removes that
    // exact entry.
    HRESULT Remove(BSTR Name, LONG MajorVersion, LONG MinorVersion, BSTR Type) override {
        return Call([&] {
            PublishedApiPtr api =
                Find({FromBstr(Name), MajorVersion, MinorVersion, FromBstr(Type)});
            if (state_) {
                // The store is given the found entry's full key rather than the pattern, so
                // wildcards have been resolved to the match.
                state_->Store().RemovePublishedApi(api->name, api->majorVersion, api->minorVersion,
                                                   api->type);
            } else {
                auto& list = module_->publishedApis;
                // The pointer came from this same list under the held lock, so the search finds
                // it.
                list.erase(std::find(list.begin(), list.end(), api));
            }
            return S_OK;
        });
    }

private:
    // Error information names the class that owns the list, the store or the software module, not
    // the collection.
    const wchar_t* Source() const {
        return state_ ? L"IviConfigServer.IviConfigStore" : L"IviConfigServer.IviSoftwareModule";
    }

    // Every method of the collection runs through this, under the server lock and with this
    // object's source in error reports.
    template <class Body>
    HRESULT Call(Body&& body) {
        return ServerCall(Source(), IID_IIviPublishedAPICollection, std::forward<Body>(body));
    }

    // Returns a reference into the store or the module, so it reflects their current contents on
    // every call.
    const std::vector<PublishedApiPtr>& Items() const {
        return state_ ? state_->Store().PublishedApis() : module_->publishedApis;
    }

    // Scans in list order and returns the first match; the message names both the pattern and
    // where the search looked.
    PublishedApiPtr Find(const ApiPattern& pattern) const {
        for (const auto& api : Items()) {
            if (pattern.Matches(*api))
                return api;
        }
        throw StoreError(
            kErrNotExist,
            "There is no published API " + pattern.Label() +
                (state_ ? " in the store." : " in software module \"" + module_->name + "\"."));
    }

    std::shared_ptr<StoreState> state_;
    SoftwareModulePtr module_;
};

}  // namespace

// Each call makes a new object over the given entry.
com::ComPtr<IIviPublishedAPI> WrapPublishedApi(const PublishedApiPtr& api) {
    return com::ComPtr<IIviPublishedAPI>(com::MakeComObject<PublishedApiObject>(api).Get());
}

// Throws StoreError for null or for an object this server did not make.
PublishedApiPtr UnwrapPublishedApi(IIviPublishedAPI* object) {
    return UnwrapEntity<PublishedApi>(object, "published API");
}

HRESULT GetPublishedApiClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<PublishedApiObject>(riid, ppv);
}

// Passes null for the module, so the object works on the store's list.
com::ComPtr<IIviPublishedAPICollection> MakeStoreApiCollection(std::shared_ptr<StoreState> state) {
    return com::ComPtr<IIviPublishedAPICollection>(
        com::MakeComObject<ApiCollectionObject>(std::move(state), nullptr).Get());
}

// Passes null for the state, so the object works on the module's own list.
com::ComPtr<IIviPublishedAPICollection> MakeModuleApiCollection(SoftwareModulePtr module) {
    return com::ComPtr<IIviPublishedAPICollection>(
        com::MakeComObject<ApiCollectionObject>(nullptr, std::move(module)).Get());
}

}  // namespace norvanesa::iviconfig::server
