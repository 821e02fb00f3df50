// Object activation, objbase-style: initialisation of a thread, creating objects of
// registered classes from in-process modules, ProgID lookups and the task allocator.
//
// A class is found through HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose default
// value is the path of its module. The module is loaded with dlopen once per process
// (one table in the shared runtime, safe for any thread) and its DllGetClassObject
// hands out the class factory. CoFreeUnusedLibraries unloads the modules whose
// DllCanUnloadNow answers S_OK.
//
// Threads need not call CoInitializeEx: activation works without it, as it does for
// threads of the implicit multithreaded apartment on Win32. CoInitializeEx only keeps
// the per-thread count and concurrency model, so that code written for Win32 gets the
// results it expects.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/com/unknown.h"

using SIZE_T = std::size_t;
using LPCLSID = CLSID*;

// Concurrency models and flags of CoInitializeEx (COINIT).
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Execution contexts (CLSCTX). Only in-process servers exist here; the other bits are
// accepted in a mask that also holds CLSCTX_INPROC_SERVER, as on Win32.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_INPROC_SERVER16 = 0x8;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC_HANDLER16 = 0x20;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// The entry points of a module, as activation calls them.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();

// Initialises the calling thread for the runtime.
// pvReserved must be null. dwCoInit: COINIT_MULTITHREADED or COINIT_APARTMENTTHREADED,
// optionally with COINIT_DISABLE_OLE1DDE and COINIT_SPEED_OVER_MEMORY.
// Returns S_OK for the first call on a thread, S_FALSE for further calls (each must be
// balanced by CoUninitialize), RPC_E_CHANGED_MODE (not counted) when the thread was
// initialised with the other concurrency model, E_INVALIDARG for unknown flags.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);

// CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED).
HRESULT CoInitialize(LPVOID pvReserved);

// Balances one successful CoInitializeEx of the calling thread; extra calls are ignored.
void CoUninitialize();

// Creates an object of the class rclsid and queries it for riid.
// pUnkOuter: the controlling object for aggregation (the class decides; most refuse with
// CLASS_E_NOAGGREGATION). dwClsContext: must include CLSCTX_INPROC_SERVER.
// *ppv receives the interface or null. Returns S_OK; E_POINTER for null ppv;
// REGDB_E_CLASSNOTREG when the class is not registered (or not as an in-process server);
// CO_E_DLLNOTFOUND when its module does not exist, CO_E_ERRORINDLL when it cannot be
// loaded or lacks DllGetClassObject, both with the loader's reason in the thread's error
// information; REGDB_E_READREGDB when the registry cannot be read; otherwise the result
// of the class factory.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);

// Hands out the class object (normally IClassFactory) of rclsid, loading its module when
// needed. pvReserved (server information) is ignored for in-process servers. Results as
// for CoCreateInstance, with the module's DllGetClassObject result for the last step.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                         LPVOID* ppv);

// Looks up the class of a ProgID: HKEY_CLASSES_ROOT\<ProgID>\CLSID. When the ProgID has
// a CurVer subkey naming another registered ProgID (the current version), the class of
// that one is taken (up to 8 steps; a cycle falls back to the ProgID's own CLSID).
// Returns S_OK, CO_E_CLASSSTRING when the ProgID is not registered or its CLSID is
// malformed, E_INVALIDARG for null arguments, REGDB_E_READREGDB when the registry cannot
// be read.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);

// Reads HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID into a string from CoTaskMemAlloc (free
// it with CoTaskMemFree). Returns S_OK, REGDB_E_CLASSNOTREG when the class has no ProgID,
// E_INVALIDARG for null lplpszProgID, E_OUTOFMEMORY.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// The task allocator, for memory passed between modules and callers. CoTaskMemAlloc(0)
// returns a valid pointer; CoTaskMemRealloc(pv, 0) frees pv and returns null, and on
// failure leaves pv untouched; CoTaskMemFree(null) does nothing.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// Unloads every loaded module whose DllCanUnloadNow returns S_OK and that is not being
// asked for a class object at that moment. Modules without DllCanUnloadNow stay loaded.
void CoFreeUnusedLibraries();

namespace norvanesa::com {

// True when the runtime holds the module loaded under this path (the path as registered
// under InprocServer32). For diagnostics and tests.
bool IsModuleLoaded(std::string_view path);

}  // namespace norvanesa::com
