// EntryList<T>: an ordered list of store entries with unique, case-sensitive names, as the
// store's software modules, hardware assets, driver sessions and logical names are kept.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/iviconfig/store_error.h"

namespace norvanesa::iviconfig {

template <class T>
class EntryList {
public:
    using Ptr = std::shared_ptr<T>;

    // `kind` names the entries in messages ("hardware asset").
    explicit EntryList(const char* kind) : kind_(kind) {}

    std::size_t Count() const noexcept { return items_.size(); }
    const std::vector<Ptr>& Items() const noexcept { return items_; }
    const char* Kind() const noexcept { return kind_; }

    // The entry named `name`, or null.
    Ptr Find(std::string_view name) const {
        auto it = std::find_if(items_.begin(), items_.end(),
                               [&](const Ptr& item) { return item->name == name; });
        return it == items_.end() ? nullptr : *it;
    }

    // The entry named `name`; throws StoreError (NOT_EXIST) when absent.
    Ptr Get(std::string_view name) const {
        if (Ptr item = Find(name))
            return item;
        throw NotFound(name);
    }

    // True when this very object is in the list.
    bool Holds(const T* entry) const {
        return std::any_of(items_.begin(), items_.end(),
                           [&](const Ptr& item) { return item.get() == entry; });
    }

    // Appends an entry. Throws StoreError: INVALID_HANDLE for null, E_INVALIDARG for an
    // empty name, ALREADY_EXIST when an entry of that name (or this object) is present.
    void Add(Ptr entry) {
        if (!entry)
            throw StoreError(kErrInvalidHandle, "No " + std::string(kind_) + " was given to add.");
        if (entry->name.empty())
            throw StoreError(E_INVALIDARG, "A " + std::string(kind_) +
                                               " needs a name before it can join the store.");
        if (Find(entry->name))
            throw StoreError(kErrAlreadyExist, "The store already has a " + std::string(kind_) +
                                                   " named \"" + entry->name + "\".");
        items_.push_back(std::move(entry));
    }

    // Removes and returns the entry named `name`; throws StoreError (NOT_EXIST) when absent.
    Ptr Remove(std::string_view name) {
        auto it = std::find_if(items_.begin(), items_.end(),
                               [&](const Ptr& item) { return item->name == name; });
        if (it == items_.end())
            throw NotFound(name);
        Ptr removed = *it;
        items_.erase(it);
        return removed;
    }

    void Clear() noexcept { items_.clear(); }

private:
    StoreError NotFound(std::string_view name) const {
        return StoreError(kErrNotExist, "There is no " + std::string(kind_) + " named \"" +
                                            std::string(name) + "\" in the store.");
    }

    const char* kind_;
    std::vector<Ptr> items_;
};

}  // namespace norvanesa::iviconfig
