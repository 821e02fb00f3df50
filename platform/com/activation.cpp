/*
 * Implements thread initialisation, class activation, ProgID lookups and the task allocator on top
 * of the registry tree and the process-wide module table. CoCreateInstance goes through
 * CoGetClassObject, which reads the module path of the class from the registry, pins that module
 * in the table while its DllGetClassObject runs, and unpins it afterwards. The registry is read
 * anew on every lookup. Thread initialisation only counts calls per thread and records the
 * concurrency model; activation does not consult it.
 */
#include "platform/com/activation.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/error_report.h"
#include "platform/com/module_table.h"
#include "platform/com/registry_store.h"
#include "platform/com/text.h"

namespace norvanesa::com {
namespace {

// Source named in the error information of the failures CoGetClassObject reports, including those
// from FindInprocServer.
constexpr const wchar_t* kSource = L"CoGetClassObject";
// Limits the CurVer chain, so a ProgID cycle such as A to B to A stops instead of recursing
// without end.
constexpr int kMaxCurVerSteps = 8;

struct ThreadState {
    ULONG initCount = 0;
    DWORD model = COINIT_MULTITHREADED;
};
thread_local ThreadState t_state;

HRESULT RegistryReadFailure(const RegistryStatus& status, const wchar_t* source) {
    return SetErrorDescription(REGDB_E_READREGDB, source, Utf8ToWide(status.message));
}

// The module path registered for a class.
HRESULT FindInprocServer(REFCLSID clsid, std::string* path) {
    std::shared_ptr<const RegistryTree> tree;
    RegistryStatus status = ReadRegistry(&tree);
    if (!status.Ok())
        return RegistryReadFailure(status, kSource);
    const std::wstring keyPath = L"CLSID\\" + GuidToWString(clsid) + L"\\InprocServer32";
    const RegistryKey* key = tree->Root(RegistryRoot::ClassesRoot).FindPath(keyPath);
    const std::wstring* module = key != nullptr ? key->FindString(L"") : nullptr;
    // An empty default value counts as unregistered, the same as a missing key.
    if (module == nullptr || module->empty()) {
        return SetErrorDescription(REGDB_E_CLASSNOTREG, kSource,
                                   L"Class " + GuidToWString(clsid) +
                                       L" is not registered: no module path under "
                                       L"HKEY_CLASSES_ROOT\\" +
                                       keyPath + L" in " + Utf8ToWide(RegistryFilePath()));
    }
    *path = WideToUtf8(*module);
    return S_OK;
}

const RegistryKey* FindProgId(const RegistryTree& tree, std::wstring_view progId) {
    if (!IsValidKeyName(progId))
        return nullptr;
    return tree.Root(RegistryRoot::ClassesRoot).FindSubkey(progId);
}

// The class of a ProgID, following CurVer first.
bool ResolveProgId(const RegistryTree& tree, std::wstring_view progId, int steps, CLSID* clsid) {
    const RegistryKey* key = FindProgId(tree, progId);
    if (key == nullptr)
        return false;
    // Example: NorvaneSa.NorvaneSa has CurVer NorvaneSa.NorvaneSa.4, which resolves at step 1 to
    // its own CLSID. A CurVer naming the ProgID itself, or one that fails to resolve, falls back
    // to this key's CLSID.
    if (steps < kMaxCurVerSteps) {
        const RegistryKey* curVer = key->FindSubkey(L"CurVer");
        const std::wstring* current = curVer != nullptr ? curVer->FindString(L"") : nullptr;
        if (current != nullptr && CompareRegistryNames(*current, progId) != 0 &&
            ResolveProgId(tree, *current, steps + 1, clsid))
            return true;
    }
    const RegistryKey* clsidKey = key->FindSubkey(L"CLSID");
    const std::wstring* text = clsidKey != nullptr ? clsidKey->FindString(L"") : nullptr;
    if (text == nullptr)
        return false;
    // A CLSID value that does not parse fails the lookup.
    std::optional<GUID> parsed = ParseGuid(*text);
    if (!parsed)
        return false;
    *clsid = *parsed;
    return true;
}

}  // namespace

bool IsModuleLoaded(std::string_view path) {
    return ModuleTable::Instance().IsLoaded(path);
}

}  // namespace norvanesa::com

using namespace norvanesa::com;

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    constexpr DWORD kKnown =
        COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
    if (pvReserved != nullptr || (dwCoInit & ~kKnown) != 0)
        return E_INVALIDARG;
    // Only the apartment bit is compared; COINIT_DISABLE_OLE1DDE and COINIT_SPEED_OVER_MEMORY do
    // not affect the mode check.
    const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    // A mismatch returns before counting, so that call must not be balanced by CoUninitialize.
    if (t_state.initCount > 0 && t_state.model != model)
        return RPC_E_CHANGED_MODE;
    t_state.model = model;
    // Post-increment: the first call sees 0 and returns S_OK, later calls return S_FALSE.
    return t_state.initCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    if (t_state.initCount > 0)
        --t_state.initCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID /*pvReserved*/, REFIID riid,
                         LPVOID* ppv) {
    // ppv is nulled before any other check, so every later failure leaves the caller holding null.
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (dwClsContext == 0)
        return E_INVALIDARG;
    try {
        // Any mask holding CLSCTX_INPROC_SERVER passes, CLSCTX_ALL for example;
        // CLSCTX_LOCAL_SERVER alone is refused.
        if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
            return SetErrorDescription(REGDB_E_CLASSNOTREG, kSource,
                                       L"Class " + GuidToWString(rclsid) +
                                           L" is not available: only in-process servers "
                                           L"(CLSCTX_INPROC_SERVER) can be activated");
        }
        std::string path;
        HRESULT hr = FindInprocServer(rclsid, &path);
        if (FAILED(hr))
            return hr;
        LPFNGETCLASSOBJECT getClassObject = nullptr;
        std::string reason;
        // Pin loads the module on first use and returns its DllGetClassObject; while it is pinned,
        // CoFreeUnusedLibraries leaves the module loaded.
        hr = ModuleTable::Instance().Pin(path, &getClassObject, &reason);
        if (FAILED(hr)) {
            return SetErrorDescription(hr, kSource,
                                       L"Cannot load module " + Utf8ToWide(path) + L" of class " +
                                           GuidToWString(rclsid) + L": " + Utf8ToWide(reason));
        }
        // Unpinned however the module's entry point returns.
        struct Unpin {
            // Declared after path, so it is destroyed first and the reference is still valid in
            // the destructor.
            const std::string& path;
            ~Unpin() { ModuleTable::Instance().Unpin(path); }
        } unpin{path};
        return getClassObject(rclsid, riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    // Covers a module that reports success without handing out a factory.
    if (!factory)
        return E_UNEXPECTED;
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (lpszProgID == nullptr || lpclsid == nullptr)
        return E_INVALIDARG;
    try {
        std::shared_ptr<const RegistryTree> tree;
        RegistryStatus status = ReadRegistry(&tree);
        if (!status.Ok())
            return RegistryReadFailure(status, L"CLSIDFromProgID");
        CLSID clsid;
        // Unregistered, invalid and malformed ProgIDs all give CO_E_CLASSSTRING; writing into the
        // local clsid leaves *lpclsid untouched on failure.
        if (!ResolveProgId(*tree, lpszProgID, 0, &clsid))
            return CO_E_CLASSSTRING;
        *lpclsid = clsid;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (lplpszProgID == nullptr)
        return E_INVALIDARG;
    *lplpszProgID = nullptr;
    try {
        std::shared_ptr<const RegistryTree> tree;
        RegistryStatus status = ReadRegistry(&tree);
        if (!status.Ok())
            return RegistryReadFailure(status, L"ProgIDFromCLSID");
        const RegistryKey* key = tree->Root(RegistryRoot::ClassesRoot)
                                     .FindPath(L"CLSID\\" + GuidToWString(clsid) + L"\\ProgID");
        const std::wstring* progId = key != nullptr ? key->FindString(L"") : nullptr;
        if (progId == nullptr)
            return REGDB_E_CLASSNOTREG;
        // Includes the terminator: the 21-character ProgID NorvaneSa.NorvaneSa.4 needs 22
        // OLECHARs, and memcpy copies the terminating null as well.
        const std::size_t bytes = (progId->size() + 1) * sizeof(OLECHAR);
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (copy == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(copy, progId->c_str(), bytes);
        *lplpszProgID = copy;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    // malloc(0) may return null, so a zero request allocates one byte to keep the valid pointer
    // the header promises.
    return std::malloc(cb != 0 ? cb : 1);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (pv == nullptr)
        return CoTaskMemAlloc(cb);
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    // On failure realloc returns null and leaves pv allocated, as the C standard library
    // guarantees.
    return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

void CoFreeUnusedLibraries() {
    ModuleTable::Instance().FreeUnused();
}
