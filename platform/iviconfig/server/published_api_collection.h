// The published-API collections: the store's global list and a software module's list.
// Items are found by position, or by name with a version and type, where zero versions and
// an empty type match any.
#pragma once

#include <memory>

#include "idl/IviConfigServer.h"
#include "platform/com/com_ptr.h"
#include "platform/iviconfig/server/store_state.h"

namespace norvanesa::iviconfig::server {

// The store's list: Add refuses an API whose name, version and type are listed;
// Remove refuses while a software module lists the API.
com::ComPtr<IIviPublishedAPICollection> MakeStoreApiCollection(std::shared_ptr<StoreState> state);

// A software module's list: Add refuses an API the module lists already.
com::ComPtr<IIviPublishedAPICollection> MakeModuleApiCollection(SoftwareModulePtr module);

}  // namespace norvanesa::iviconfig::server
