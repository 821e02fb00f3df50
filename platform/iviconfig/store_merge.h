// Merging concurrent changes to one store file.
#pragma once

#include "platform/iviconfig/config_store.h"

namespace norvanesa::iviconfig {

// Three-way merge. `base` is the file as `ours` was loaded from it, `theirs` the file as
// another program has since saved it. Afterwards `ours` holds every entry that `ours`
// added, changed or removed relative to `base` in its own version, and every other entry
// as `theirs` has it (including entries `theirs` added or removed).
//
// The unit is one entry (a software module, hardware asset, driver session, logical name
// or published API, identified by name; published APIs by name, version and type) and the
// store's own fields: when both sides changed the same entry, ours wins whole. Entry
// objects of `ours` stay the same objects (an entry taken from `theirs` is copied into
// ours), so object-model wrappers held by clients remain attached. References are linked
// again afterwards; `theirs` is left without entries it shared.
void MergeStores(ConfigStore& ours, const ConfigStore& base, const ConfigStore& theirs);

}  // namespace norvanesa::iviconfig
