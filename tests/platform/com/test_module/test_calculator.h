// The interfaces and identifiers of the test module, shared by the module and the tests
// that load it.
#pragma once

#include "platform/com/unknown.h"

struct ITestCalculator : public IUnknown {
    static constexpr IID iid = norvanesa::com::MakeGuid("6E0B1C52-3F7A-4D7E-9C1B-2A51D0C4E801");
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
    // The module's lock count as the module sees it.
    virtual HRESULT ModuleLocks(LONG* count) = 0;
};

struct ITestCalculator2 : public ITestCalculator {
    static constexpr IID iid = norvanesa::com::MakeGuid("6E0B1C52-3F7A-4D7E-9C1B-2A51D0C4E802");
    virtual HRESULT Negate(LONG a, LONG* result) = 0;
};

namespace norvanesa::test {

inline constexpr CLSID kCalculatorClass = com::MakeGuid("6E0B1C52-3F7A-4D7E-9C1B-2A51D0C4E810");
// Registered by the tests (not by the module) under the module's path, to check what a
// module answers for a class it does not implement.
inline constexpr CLSID kMissingClass = com::MakeGuid("6E0B1C52-3F7A-4D7E-9C1B-2A51D0C4E811");

inline constexpr const wchar_t* kCalculatorProgId = L"NorvanesaTest.Calculator.2";
inline constexpr const wchar_t* kCalculatorVersionIndependentProgId = L"NorvanesaTest.Calculator";

}  // namespace norvanesa::test
