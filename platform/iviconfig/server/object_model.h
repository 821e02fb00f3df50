// The object model's wrappers around store entries: making an object for an entry, and
// finding the entry behind an object a client hands back (for Add and the reference
// setters). Each wrapper class implements its pair in its own source file.
//
// Objects are views: two objects made for the same entry see and change the same entry.
// Unwrap functions throw StoreError: INVALID_HANDLE for null, E_INVALIDARG for an object
// this server did not make.
#pragma once

#include <new>

#include "idl/IviConfigServer.h"
#include "platform/com/com_ptr.h"
#include "platform/iviconfig/config_store.h"

namespace norvanesa::iviconfig::server {

com::ComPtr<IIviPublishedAPI> WrapPublishedApi(const PublishedApiPtr& api);
PublishedApiPtr UnwrapPublishedApi(IIviPublishedAPI* object);

com::ComPtr<IIviSoftwareModule> WrapSoftwareModule(const SoftwareModulePtr& module);
SoftwareModulePtr UnwrapSoftwareModule(IIviSoftwareModule* object);

com::ComPtr<IIviHardwareAsset> WrapHardwareAsset(const HardwareAssetPtr& asset);
HardwareAssetPtr UnwrapHardwareAsset(IIviHardwareAsset* object);

com::ComPtr<IIviDriverSession> WrapDriverSession(const DriverSessionPtr& session);
DriverSessionPtr UnwrapDriverSession(IIviDriverSession* object);

com::ComPtr<IIviLogicalName> WrapLogicalName(const LogicalNamePtr& logicalName);
LogicalNamePtr UnwrapLogicalName(IIviLogicalName* object);

com::ComPtr<IIviVirtualName> WrapVirtualName(const VirtualNamePtr& virtualName);
VirtualNamePtr UnwrapVirtualName(IIviVirtualName* object);

com::ComPtr<IIviVirtualRange> WrapVirtualRange(const VirtualRangePtr& range);
VirtualRangePtr UnwrapVirtualRange(IIviVirtualRange* object);

// The object of the component's type (IviBoolean, IviInteger, IviReal, IviString or
// IviStructure), as its IIviDataComponent.
com::ComPtr<IIviDataComponent> WrapDataComponent(const DataComponentPtr& component);
DataComponentPtr UnwrapDataComponent(IIviDataComponent* object);

// The part of every wrapper object that holds its entry; Unwrap finds it by dynamic_cast.
template <class T>
struct EntityHolder {
    std::shared_ptr<T> entity;
};

// The entry behind `object`, a wrapper of this server. `kind` names it in messages.
template <class T, class I>
std::shared_ptr<T> UnwrapEntity(I* object, const char* kind) {
    if (object == nullptr)
        throw StoreError(kErrInvalidHandle, std::string("No ") + kind + " was given.");
    auto* holder = dynamic_cast<EntityHolder<T>*>(object);
    if (holder == nullptr)
        throw StoreError(E_INVALIDARG, std::string("The ") + kind +
                                           " given was not made by this configuration server.");
    return holder->entity;
}

// Hands `object` out through `out` (one reference).
template <class I>
HRESULT HandOut(com::ComPtr<I> object, I** out) {
    if (!object)
        throw std::bad_alloc();
    *out = object.Detach();
    return S_OK;
}

}  // namespace norvanesa::iviconfig::server
