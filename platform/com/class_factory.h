// Class factories and the module's table of classes.
//
//   constexpr norvanesa::com::ClassEntry kClasses[] = {
//       {CLSID_Widget, &norvanesa::com::CreateClassFactory<Widget>},
//   };
//   NV_MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
//       return norvanesa::com::GetClassObjectFromTable(kClasses, rclsid, riid, ppv);
//   }
//
// Each factory handed out is an object of the module and keeps it loaded while a client
// holds it; LockServer takes the module's server lock.
#pragma once

#include <span>

#include "platform/com/com_object.h"

#pragma GCC visibility push(hidden)
namespace norvanesa::com {

// The class factory of T, a ComObject class with a default constructor. Aggregation is
// not supported (CLASS_E_NOAGGREGATION).
template <class T>
class ClassFactory final : public ComObject<ClassFactory<T>, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter != nullptr)
            return CLASS_E_NOAGGREGATION;
        return CreateComObject<T>(riid, ppvObject);
    }

    HRESULT LockServer(BOOL fLock) override {
        ModuleServerLock(fLock != FALSE);
        return S_OK;
    }
};

// Creates the class factory of T and queries it for riid.
template <class T>
HRESULT CreateClassFactory(REFIID riid, void** ppv) {
    return CreateComObject<ClassFactory<T>>(riid, ppv);
}

// One class of the module: its identifier and the function that makes its class object.
struct ClassEntry {
    CLSID clsid;
    HRESULT (*createClassObject)(REFIID riid, void** ppv);
};

// DllGetClassObject over a table of classes. Returns E_POINTER for null ppv,
// CLASS_E_CLASSNOTAVAILABLE for a class not in the table, else the creator's result.
inline HRESULT GetClassObjectFromTable(std::span<const ClassEntry> classes, REFCLSID rclsid,
                                       REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    for (const ClassEntry& entry : classes) {
        if (entry.clsid == rclsid)
            return entry.createClassObject(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace norvanesa::com
#pragma GCC visibility pop
