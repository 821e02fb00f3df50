// The name and identifier of an interface, as call frames, trace lines and error reports
// use them.
#pragma once

#include "platform/com/guid.h"

namespace norvanesa::driver {

struct InterfaceInfo {
    const char* name;  // for example "IIviDriverOperation"
    const IID* iid;
};

// The InterfaceInfo of interface type I, named `name`.
template <class I>
constexpr InterfaceInfo InterfaceInfoOf(const char* name) noexcept {
    return InterfaceInfo{name, &I::iid};
}

}  // namespace norvanesa::driver
