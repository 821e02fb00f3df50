/*
 * Turns runtime values into one-line UTF-8 text for logs. VarTypeName splits a type code into flag
 * prefixes and a base name from BaseName. DescribeVariant prints that name and then one value
 * form: the raw pointer for by-reference variants, SafeArrayShape for arrays, or ValueText for
 * plain values. ValueText quotes strings through Quoted and leaves types without a value form
 * empty. SummarizeBytes stands apart and prints a size, hex bytes and their ASCII.
 */
#include "platform/com/format.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "platform/com/date_text.h"
#include "platform/com/number_text.h"
#include "platform/com/text.h"

namespace norvanesa::com {
namespace {

const char* BaseName(VARTYPE base) {
    // Codes 0 to 31 in order; 15 has no name.
    static constexpr const char* kNames[] = {
        "VT_EMPTY",   "VT_NULL",    "VT_I2",      "VT_I4",        "VT_R4",     "VT_R8",
        "VT_CY",      "VT_DATE",    "VT_BSTR",    "VT_DISPATCH",  "VT_ERROR",  "VT_BOOL",
        "VT_VARIANT", "VT_UNKNOWN", "VT_DECIMAL", nullptr,        "VT_I1",     "VT_UI1",
        "VT_UI2",     "VT_UI4",     "VT_I8",      "VT_UI8",       "VT_INT",    "VT_UINT",
        "VT_VOID",    "VT_HRESULT", "VT_PTR",     "VT_SAFEARRAY", "VT_CARRAY", "VT_USERDEFINED",
        "VT_LPSTR",   "VT_LPWSTR"};
    // Codes 0 to 31 index the table directly. The only larger base with a name is VT_RECORD; every
    // other base returns null, so VarTypeName falls back to the number.
    if (base < std::size(kNames))
        return kNames[base];
    return base == VT_RECORD ? "VT_RECORD" : nullptr;
}

std::string Hex(std::uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%" PRIX64, value);
    return buffer;
}

std::string Pointer(const void* p) {
    return p == nullptr ? "null" : Hex(reinterpret_cast<std::uintptr_t>(p));
}

// Text between double quotes with quotes, backslashes and control characters escaped.
std::string Quoted(BSTR s) {
    constexpr std::size_t kMaxChars = 64;
    // The length comes from SysStringLen, so embedded NUL characters are shown instead of ending
    // the text.
    const std::wstring_view all(s, SysStringLen(s));
    const std::wstring_view shown = all.substr(0, kMaxChars);
    std::string out = "\"";
    for (wchar_t c : shown) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == L'\n') {
            out += "\\n";
        } else if (c == L'\r') {
            out += "\\r";
        } else if (c == L'\t') {
            out += "\\t";
        } else if (c >= 0 && c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(c));
            out += buffer;
        } else {
            out += WideToUtf8(std::wstring_view(&c, 1));
        }
    }
    out += '"';
    // A 100-character string prints its first 64 characters escaped, then `... (100 characters)`
    // with the full length.
    if (shown.size() < all.size())
        out += "... (" + std::to_string(all.size()) + " characters)";
    return out;
}

std::string ValueText(const VARIANT& v) {
    switch (v.vt) {
        case VT_I1:
            // The cast reads the byte as signed, so a stored 0xFF prints as -1.
            return std::to_string(static_cast<signed char>(v.cVal));
        case VT_UI1:
            return std::to_string(v.bVal);
        case VT_I2:
            return std::to_string(v.iVal);
        case VT_UI2:
            return std::to_string(v.uiVal);
        case VT_I4:
        case VT_INT:
            return std::to_string(v.lVal);
        case VT_UI4:
        case VT_UINT:
            return std::to_string(v.ulVal);
        case VT_I8:
            return std::to_string(v.llVal);
        case VT_UI8:
            return std::to_string(v.ullVal);
        case VT_R4:
            return WideToUtf8(FormatDouble(v.fltVal, 7));
        case VT_R8:
            return WideToUtf8(FormatDouble(v.dblVal, 15));
        case VT_CY:
            return WideToUtf8(FormatCurrency(v.cyVal.int64));
        case VT_DATE: {
            std::wstring text;
            if (SUCCEEDED(FormatDateText(v.date, 0, &text)))
                return WideToUtf8(text);
            return WideToUtf8(FormatDouble(v.date, 15)) + " (not a valid date)";
        }
        case VT_BOOL:
            // Only the two canonical values get words; any other stored value prints as its
            // number, so 1 prints as "1".
            return v.boolVal == VARIANT_TRUE    ? "true"
                   : v.boolVal == VARIANT_FALSE ? "false"
                                                : std::to_string(v.boolVal);
        case VT_ERROR:
            return Hex(static_cast<std::uint32_t>(v.scode));
        case VT_BSTR:
            return v.bstrVal == nullptr ? "null" : Quoted(v.bstrVal);
        case VT_UNKNOWN:
            return Pointer(v.punkVal);
        case VT_DISPATCH:
            return Pointer(v.pdispVal);
        // An empty result makes DescribeVariant print the type name alone, as for VT_EMPTY or
        // VT_NULL.
        default:
            return {};
    }
}

}  // namespace

std::string VarTypeName(VARTYPE vt) {
    std::string name;
    if (vt & 0x1000)
        name += "VT_VECTOR|";
    if (vt & VT_ARRAY)
        name += "VT_ARRAY|";
    if (vt & VT_BYREF)
        name += "VT_BYREF|";
    if (vt & 0x8000)
        name += "VT_RESERVED|";
    const VARTYPE base = vt & VT_TYPEMASK;
    const char* known = BaseName(base);
    // Unnamed bases print as their number, so a base of 99 gives "VT_99".
    name += known != nullptr ? std::string(known) : "VT_" + std::to_string(base);
    return name;
}

std::string SafeArrayShape(const SAFEARRAY* psa) {
    if (psa == nullptr)
        return "[NULL]";
    std::string shape = "SafeArray";
    // rgsabound is read from its last entry to its first. With cDims 2, rgsabound[1].cElements 3
    // and rgsabound[0].cElements 4, the result is "SafeArray[3][4]".
    for (UINT dim = 1; dim <= psa->cDims; ++dim)
        shape += "[" + std::to_string(psa->rgsabound[psa->cDims - dim].cElements) + "]";
    return shape;
}

std::string DescribeVariant(const VARIANT* v) {
    if (v == nullptr)
        return "[NULL]";
    std::string text = VarTypeName(v->vt);
    std::string value;
    // VT_BYREF is tested first, so a by-reference array prints its pointer and the referenced data
    // is never read.
    if (v->vt & VT_BYREF)
        value = Pointer(v->byref);
    else if (v->vt & VT_ARRAY)
        value = SafeArrayShape(v->parray);
    else
        value = ValueText(*v);
    if (!value.empty())
        text += " " + value;
    return text;
}

std::string SummarizeBytes(const void* data, std::size_t size, std::size_t maxShown) {
    std::string text = std::to_string(size) + (size == 1 ? " byte" : " bytes");
    if (size == 0 || data == nullptr)
        return text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // With the default maxShown of 16, a 20-byte block shows 16 bytes and ends in "..."; a
    // maxShown of 0 leaves just the size.
    const std::size_t shown = size < maxShown ? size : maxShown;
    if (shown == 0)
        return text;
    text += ":";
    std::string ascii;
    for (std::size_t i = 0; i < shown; ++i) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, " %02X", bytes[i]);
        text += buffer;
        // Bytes 0x20 to 0x7E show as themselves, all others as '.'.
        ascii += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    }
    text += " |" + ascii + "|";
    if (shown < size)
        text += "...";
    return text;
}

}  // namespace norvanesa::com
