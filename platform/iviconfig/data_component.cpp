/*
 * Implements the mapping between DataType and its text name, the named component list, and deep
 * copying. The list refuses null components, empty names, duplicate names and any structure that
 * would come to contain itself; Contains walks children recursively to back that last check. Clone
 * copies a component's fields and then replaces its children with freshly cloned ones, so the copy
 * shares no component objects with the original.
 */
#include "platform/iviconfig/data_component.h"

#include <algorithm>

#include "platform/iviconfig/store_error.h"

namespace norvanesa::iviconfig {

const char* DataTypeName(DataType type) noexcept {
    switch (type) {
        case DataType::Boolean:
            return "Boolean";
        case DataType::Integer:
            return "Integer";
        case DataType::Real:
            return "Real";
        case DataType::String:
            return "String";
        case DataType::Structure:
            return "Structure";
    }
    // Reached only for a value outside the enumerators, which falls back to "String".
    return "String";
}

std::optional<DataType> DataTypeFromName(std::string_view name) noexcept {
    // Matching against DataTypeName keeps the two directions in step; the comparison is
    // case-sensitive, so "integer" yields nothing.
    for (DataType type : {DataType::Boolean, DataType::Integer, DataType::Real, DataType::String,
                          DataType::Structure}) {
        if (name == DataTypeName(type))
            return type;
    }
    return std::nullopt;
}

DataComponentPtr DataComponentList::Find(std::string_view name) const {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const DataComponentPtr& c) { return c->name == name; });
    return it == items_.end() ? nullptr : *it;
}

void DataComponentList::Add(DataComponentPtr component, const DataComponent* owner) {
    if (!component)
        throw StoreError(kErrInvalidDataComponent, "No data component was given to add.");
    if (component->name.empty())
        throw StoreError(kErrInvalidDataComponent, "A data component needs a name.");
    if (Find(component->name))
        throw StoreError(kErrAlreadyExist,
                         "A data component named \"" + component->name + "\" already exists.");
    // `owner` is the structure that receives the component. If that structure is the component
    // itself or lies inside it, adding would create a cycle: with structure A holding child B,
    // adding A into B's list is refused because A contains B.
    if (owner && component->Contains(owner))
        throw StoreError(kErrInvalidDataComponent, "The data component \"" + component->name +
                                                       "\" cannot be placed inside itself.");
    items_.push_back(std::move(component));
}

void DataComponentList::Remove(std::string_view name) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const DataComponentPtr& c) { return c->name == name; });
    if (it == items_.end())
        throw StoreError(kErrNotExist,
                         "There is no data component named \"" + std::string(name) + "\".");
    items_.erase(it);
}

DataComponentList DataComponentList::Clone() const {
    DataComponentList copy;
    // The copy holds new objects from item->Clone(), so changing it never affects this list.
    copy.items_.reserve(items_.size());
    for (const auto& item : items_)
        copy.items_.push_back(item->Clone());
    return copy;
}

DataComponentPtr DataComponent::Make(DataType type, std::string name) {
    auto component = std::make_shared<DataComponent>();
    component->type = type;
    component->name = std::move(name);
    return component;
}

DataComponentPtr DataComponent::Clone() const {
    // The copy constructor copies the child pointers, so the next line replaces them with clones
    // to break the sharing.
    auto copy = std::make_shared<DataComponent>(*this);
    copy->children = children.Clone();
    return copy;
}

// Recursion goes as deep as the structures nest, and the list's Add check keeps the nesting free
// of cycles.
bool DataComponent::Contains(const DataComponent* other) const {
    if (other == this)
        return true;
    for (const auto& child : children.Items()) {
        if (child->Contains(other))
            return true;
    }
    return false;
}

}  // namespace norvanesa::iviconfig
