// The registrar: applies and reverses registry scripts (syntax and rules in
// registrar_script.h) on the registry file, each as one transaction.
//
//   norvanesa::com::Registrar registrar;
//   registrar.AddReplacement(L"MODULE", escapedModulePath);
//   HRESULT hr = registrar.StringRegister(script);
//
// Replacement values are given the way a script writes text: "%%" stands for one "%".
// A module path is therefore passed with every "%" doubled, so that the registry holds the
// path unchanged; a single "%" in a value is refused.
#pragma once

#include <string_view>

#include "platform/com/registrar_script.h"
#include "platform/com/unknown.h"

namespace norvanesa::com {

class Registrar {
public:
    // Sets the value of %key% for the scripts that follow (replacing an earlier one of the
    // same name, matched without regard to case). key must be a non-empty name without
    // "%". Returns S_OK, E_INVALIDARG for a null or malformed key or a value with a
    // single "%".
    HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item);

    // Forgets every replacement. Returns S_OK.
    HRESULT ClearReplacements();

    // Applies the script to the registry: everything or nothing.
    // Returns S_OK; E_INVALIDARG for null text; DISP_E_EXCEPTION for a malformed script;
    // HRESULT_FROM_WIN32 of the registry's error when the registry cannot be read or
    // written. On failure the thread's error information (source "Registrar") says what
    // went wrong: the line and column in the script, or the registry file's problem.
    HRESULT StringRegister(LPCOLESTR data);

    // Reverses the script (the rules are in registrar_script.h). Results as for
    // StringRegister.
    HRESULT StringUnregister(LPCOLESTR data);

    // The source the registrar names in error information.
    static constexpr const wchar_t* kErrorSource = L"Registrar";

private:
    HRESULT Run(LPCOLESTR data, RegistrarAction action);

    RegistrarReplacements replacements_;
};

}  // namespace norvanesa::com
