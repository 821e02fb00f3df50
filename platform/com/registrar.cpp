/*
 * Holds a table of named replacements and runs registry scripts in either direction.
 * AddReplacement stores each value with "%%" turned back into "%". Run parses the script against
 * the table first. It then applies the script inside a single UpdateRegistry call. A parse error
 * becomes DISP_E_EXCEPTION with the line and column; a registry error becomes HRESULT_FROM_WIN32
 * of its code, with the message set as error information.
 */
#include "platform/com/registrar.h"

#include <new>
#include <string>

#include "platform/com/error_report.h"
#include "platform/com/registry_store.h"
#include "platform/com/text.h"

namespace norvanesa::com {

HRESULT Registrar::AddReplacement(LPCOLESTR key, LPCOLESTR item) {
    if (key == nullptr || item == nullptr)
        return E_INVALIDARG;
    const std::wstring_view name(key);
    // A name cannot contain "%", because the script reader ends a replacement name at the next
    // "%".
    if (name.empty() || name.find(L'%') != std::wstring_view::npos)
        return E_INVALIDARG;
    try {
        // Undo the doubling: "%%" is one "%", a single "%" is a caller's mistake.
        std::wstring value;
        // For example, "50%%" is stored as "50%". For "50%", p[1] is the terminator, so
        // E_INVALIDARG is returned.
        for (const wchar_t* p = item; *p != L'\0'; ++p) {
            if (*p == L'%') {
                if (p[1] != L'%')
                    return E_INVALIDARG;
                ++p;
            }
            value.push_back(*p);
        }
        // A later value under the same name replaces the earlier one.
        replacements_.insert_or_assign(std::wstring(name), std::move(value));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Registrar::ClearReplacements() {
    replacements_.clear();
    return S_OK;
}

HRESULT Registrar::StringRegister(LPCOLESTR data) {
    return Run(data, RegistrarAction::Register);
}

HRESULT Registrar::StringUnregister(LPCOLESTR data) {
    return Run(data, RegistrarAction::Unregister);
}

HRESULT Registrar::Run(LPCOLESTR data, RegistrarAction action) {
    if (data == nullptr)
        return E_INVALIDARG;
    try {
        RegistrarScript script;
        RegistrarScriptError error;
        // The whole script is parsed before the registry is touched, so a malformed script changes
        // nothing.
        if (!ParseRegistrarScript(data, replacements_, &script, &error)) {
            const std::string text = "Registry script, line " + std::to_string(error.line) +
                                     ", column " + std::to_string(error.column) + ": " +
                                     error.message;
            return SetErrorDescription(DISP_E_EXCEPTION, kErrorSource, Utf8ToWide(text));
        }
        RegistryStatus status = UpdateRegistry([&](RegistryTree& tree) {
            ApplyRegistrarScript(script, action, &tree);
            // ApplyRegistrarScript returns nothing, so the callback always reports success; any
            // failure comes from UpdateRegistry itself.
            return RegistryStatus::Success();
        });
        if (!status.Ok())
            return SetErrorDescription(HRESULT_FROM_WIN32(status.code), kErrorSource,
                                       Utf8ToWide(status.message));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace norvanesa::com
