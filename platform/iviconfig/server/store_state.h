// StoreState: what a configuration store object and the collections it hands out share:
// the store with its file.
#pragma once

#include "platform/iviconfig/store_document.h"

namespace norvanesa::iviconfig::server {

struct StoreState {
    StoreDocument document;

    ConfigStore& Store() noexcept { return document.Store(); }
};

}  // namespace norvanesa::iviconfig::server
