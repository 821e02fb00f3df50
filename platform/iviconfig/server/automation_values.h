// Converting between the store's values and the Automation types of the object model:
// UTF-8 text and BSTR, bool and VARIANT_BOOL, and the VARIANT index of a collection's Item.
#pragma once

#include <optional>
#include <string>

#include "platform/com/variant.h"

namespace norvanesa::iviconfig::server {

// A new BSTR holding `text`; throws std::bad_alloc when it cannot be allocated.
BSTR ToBstr(const std::string& text);

// The UTF-8 text of a BSTR (null is empty).
std::string FromBstr(BSTR text);

inline VARIANT_BOOL ToVariantBool(bool value) {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// What an Item index names: a 1-based position or a name.
struct ItemIndex {
    std::optional<LONG> position;
    std::string name;
};

// Reads the index of Item: a string is a name; a number (of any numeric type, or text
// convertible to one only when it is not a string) is a 1-based position; references are
// followed. Throws StoreError: E_INVALIDARG for a missing index (empty, null, omitted),
// DISP_E_TYPEMISMATCH for a value that is neither.
ItemIndex ReadItemIndex(const VARIANT& index);

// "item 3" or "item \"Name\"", for messages.
std::string DescribeIndex(const ItemIndex& index);

}  // namespace norvanesa::iviconfig::server
