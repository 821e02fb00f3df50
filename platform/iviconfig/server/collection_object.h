// CollectionObject: the collections of the object model (software modules, hardware
// assets, driver sessions and logical names of a store; virtual names of a session; ranges
// of a virtual name; data components of a module, asset, session or structure). Count,
// Item by 1-based position or by name, Add and Remove, over a list that a Policy reaches.
//
// A Policy provides:
//   static constexpr const wchar_t* kSource;   // programmatic identifier for errors
//   static constexpr const char* kKind;        // what an item is, for messages
//   const std::vector<std::shared_ptr<T>>& Items() const;
//   com::ComPtr<ItemInterface> Wrap(const std::shared_ptr<T>&) const;
//   std::shared_ptr<T> Unwrap(ItemInterface*) const;
//   void Add(std::shared_ptr<T>);               // throws StoreError
//   void Remove(const std::string& name);       // throws StoreError
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/iviconfig/server/automation_values.h"
#include "platform/iviconfig/server/object_model.h"
#include "platform/iviconfig/server/server_call.h"
#include "platform/iviconfig/server/server_object.h"

namespace norvanesa::iviconfig::server {

template <class Interface, class ItemInterface, class Policy>
class CollectionObject final
    : public ServerObject<CollectionObject<Interface, ItemInterface, Policy>, Interface> {
public:
    explicit CollectionObject(Policy policy) : policy_(std::move(policy)) {}

    HRESULT get_Count(LONG* pVal) override {
        return ServerCall(Policy::kSource, Interface::iid, [&] {
            RequireOut(pVal, "get_Count", "pVal");
            *pVal = static_cast<LONG>(policy_.Items().size());
            return S_OK;
        });
    }

    HRESULT get_Item(VARIANT Index, ItemInterface** pVal) override {
        return ServerCall(Policy::kSource, Interface::iid, [&] {
            RequireOut(pVal, "get_Item", "pVal");
            *pVal = nullptr;
            const ItemIndex index = ReadItemIndex(Index);
            const auto& items = policy_.Items();
            if (index.position) {
                const LONG position = *index.position;
                if (position < 1 || static_cast<std::size_t>(position) > items.size())
                    throw StoreError(kErrNotExist, "There is no " + std::string(Policy::kKind) +
                                                       " at position " + std::to_string(position) +
                                                       "; there are " +
                                                       std::to_string(items.size()) + ".");
                return HandOut(policy_.Wrap(items[static_cast<std::size_t>(position) - 1]), pVal);
            }
            for (const auto& item : items) {
                if (item->name == index.name)
                    return HandOut(policy_.Wrap(item), pVal);
            }
            throw StoreError(kErrNotExist, "There is no " + std::string(Policy::kKind) +
                                               " named \"" + index.name + "\".");
        });
    }

    HRESULT Add(ItemInterface* item) override {
        return ServerCall(Policy::kSource, Interface::iid, [&] {
            policy_.Add(policy_.Unwrap(item));
            return S_OK;
        });
    }

    HRESULT Remove(BSTR Name) override {
        return ServerCall(Policy::kSource, Interface::iid, [&] {
            policy_.Remove(FromBstr(Name));
            return S_OK;
        });
    }

private:
    Policy policy_;
};

// Makes the collection object of a policy.
template <class Interface, class ItemInterface, class Policy>
com::ComPtr<Interface> MakeCollection(Policy policy) {
    auto object =
        com::MakeComObject<CollectionObject<Interface, ItemInterface, Policy>>(std::move(policy));
    return com::ComPtr<Interface>(object.Get());
}

}  // namespace norvanesa::iviconfig::server

namespace norvanesa::iviconfig::server {

// The data components of an entry of type T (a software module, hardware asset or driver
// session); `Object` is the entry's class, whose programmatic identifier errors name.
template <class Object, class T>
struct EntryComponentsPolicy {
    static constexpr const wchar_t* kSource = Object::kSource;
    static constexpr const char* kKind = "data component";
    std::shared_ptr<T> owner;

    const std::vector<DataComponentPtr>& Items() const { return owner->dataComponents.Items(); }
    com::ComPtr<IIviDataComponent> Wrap(const DataComponentPtr& c) const {
        return WrapDataComponent(c);
    }
    DataComponentPtr Unwrap(IIviDataComponent* object) const { return UnwrapDataComponent(object); }
    void Add(DataComponentPtr c) { owner->dataComponents.Add(std::move(c)); }
    void Remove(const std::string& name) { owner->dataComponents.Remove(name); }
};

// The data-components collection object of an entry.
template <class Object, class T>
com::ComPtr<IIviDataComponentCollection> MakeComponentCollection(const std::shared_ptr<T>& owner) {
    return MakeCollection<IIviDataComponentCollection, IIviDataComponent>(
        EntryComponentsPolicy<Object, T>{owner});
}

}  // namespace norvanesa::iviconfig::server
