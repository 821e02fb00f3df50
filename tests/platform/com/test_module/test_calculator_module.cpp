// A small in-process module for the activation tests: one class, registered through its
// own registry script.
#include "platform/com/class_factory.h"
#include "platform/com/module_registration.h"
#include "tests/platform/com/test_module/test_calculator.h"

namespace {

using norvanesa::com::AnswerAs;
using norvanesa::com::InterfaceList;

// The class's interfaces are ITestCalculator2 and its base ITestCalculator. ITestCalculator is
// only a base and is not among ComObject's arguments, so it is named separately in AlsoAnswers.
class Calculator final : public norvanesa::com::ComObject<Calculator, ITestCalculator2> {
public:
    using AlsoAnswers = InterfaceList<AnswerAs<ITestCalculator, ITestCalculator2>>;

    // The sum is taken in 32-bit unsigned arithmetic, so it wraps instead of overflowing a signed
    // type. For example, 0x7FFFFFFF + 1 becomes 0x80000000, the most negative value.
    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        if (sum == nullptr)
            return E_POINTER;
        *sum = static_cast<LONG>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
        return S_OK;
    }
    // Reports the count that norvanesa::com::ModuleLockCount returns inside this module, so tests
    // can compare it with what the loader sees.
    HRESULT ModuleLocks(LONG* count) override {
        if (count == nullptr)
            return E_POINTER;
        *count = norvanesa::com::ModuleLockCount();
        return S_OK;
    }
    // Subtracting from 0u wraps modulo 2^32. So 5 gives -5, and the most negative value maps to
    // itself.
    HRESULT Negate(LONG a, LONG* result) override {
        if (result == nullptr)
            return E_POINTER;
        *result = static_cast<LONG>(0u - static_cast<std::uint32_t>(a));
        return S_OK;
    }
};

// GetClassObjectFromTable searches this table for the requested CLSID. Each entry pairs a CLSID
// with the function that makes its class factory.
constexpr norvanesa::com::ClassEntry kClasses[] = {
    {norvanesa::test::kCalculatorClass, &norvanesa::com::CreateClassFactory<Calculator>},
};

// Both ProgIDs carry the same CLSID, and CurVer points the version-independent one at the
// versioned name. NoRemove keeps the shared CLSID key on unregistration. ForceRemove replaces the
// class's key together with its subtree.
constexpr const wchar_t* kRegistryScript =
    LR"(
HKCR
{
    NorvanesaTest.Calculator.2 = s 'Calculator Class'
    {
        CLSID = s '{6E0B1C52-3F7A-4D7E-9C1B-2A51D0C4E810}'
    }
    NorvanesaTest.Calculator = s 'Calculator Class'
    {
        CLSID = s '{6E0B1C52-3F7A-4D7E-9C1B-2A51D0C4E810}'
        CurVer = s 'NorvanesaTest.Calculator.2'
    }
    NoRemove CLSID
    {
        ForceRemove {6E0B1C52-3F7A-4D7E-9C1B-2A51D0C4E810} = s 'Calculator Class'
        {
            ProgID = s 'NorvanesaTest.Calculator.2'
            VersionIndependentProgID = s 'NorvanesaTest.Calculator'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
    }
}
)";

}  // namespace

NV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return norvanesa::com::GetClassObjectFromTable(kClasses, rclsid, riid, ppv);
}

// Delegates to the shared lock and reference accounting behind ModuleLockCount.
NV_MODULE_EXPORT HRESULT DllCanUnloadNow() {
    return norvanesa::com::ModuleCanUnloadNow();
}

// Registration and unregistration both run the same script, so the keys removed are exactly the
// keys written.
NV_MODULE_EXPORT HRESULT DllRegisterServer() {
    return norvanesa::com::RegisterModuleScript(kRegistryScript);
}

NV_MODULE_EXPORT HRESULT DllUnregisterServer() {
    return norvanesa::com::UnregisterModuleScript(kRegistryScript);
}
