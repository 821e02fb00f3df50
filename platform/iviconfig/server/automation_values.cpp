/*
 * Converts between UTF-8 text and BSTRs by way of wide strings, and reads the VARIANT index of a
 * collection's Item. ReadItemIndex follows one level of VARIANT reference. It takes a string as a
 * name and rejects a missing value. Anything else is coerced to a 32-bit position. DescribeIndex
 * formats either kind of index for error messages.
 */
#include "platform/iviconfig/server/automation_values.h"

#include <new>

#include "platform/com/text.h"
#include "platform/iviconfig/store_error.h"

namespace norvanesa::iviconfig::server {

BSTR ToBstr(const std::string& text) {
    std::wstring wide = com::Utf8ToWide(text);
    // The length is passed explicitly, so the whole wide string is copied, including any embedded
    // null characters.
    BSTR result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!result)
        throw std::bad_alloc();
    return result;
}

std::string FromBstr(BSTR text) {
    return text ? com::WideToUtf8(std::wstring_view(text, SysStringLen(text))) : std::string();
}

ItemIndex ReadItemIndex(const VARIANT& index) {
    const VARIANT* value = &index;
    // A VARIANT passed by reference, as script hosts do.
    if (value->vt == (VT_VARIANT | VT_BYREF)) {
        if (!value->pvarVal)
            throw StoreError(E_INVALIDARG, "The index of Item is a null reference.");
        value = value->pvarVal;
    }
    if (value->vt == VT_BSTR)
        return {std::nullopt, FromBstr(value->bstrVal)};
    if (value->vt == (VT_BSTR | VT_BYREF))
        return {std::nullopt, value->pbstrVal ? FromBstr(*value->pbstrVal) : std::string()};
    if (value->vt == VT_EMPTY || value->vt == VT_NULL || value->vt == VT_ERROR)
        throw StoreError(E_INVALIDARG,
                         "Item needs an index: a position from 1 or the name of an item.");
    com::Variant number;
    // Any other type is coerced here. For example, a VT_I2 holding 3 becomes position 3, and a
    // value that cannot become VT_I4 is a type mismatch.
    if (FAILED(VariantChangeType(&number, value, 0, VT_I4)))
        throw StoreError(DISP_E_TYPEMISMATCH,
                         "The index of Item must be a position from 1 or the name of an item.");
    return {number.lVal, {}};
}

std::string DescribeIndex(const ItemIndex& index) {
    return index.position ? "item " + std::to_string(*index.position)
                          : "item \"" + index.name + "\"";
}

}  // namespace norvanesa::iviconfig::server
