// Activation against a real module: the test module registers itself through its own
// registry script, then is created by ProgID and by CLSID, unloaded when it says it may
// be, and broken registrations fail with the loader's reason.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module.h"
#include "platform/com/registry_store.h"
#include "platform/com/text.h"
#include "tests/platform/com/test_module/test_calculator.h"
#include "tests/support/build_paths.h"
#include "tests/support/error_capture.h"
#include "tests/support/temp_registry.h"

using norvanesa::com::ComPtr;
using norvanesa::com::GuidToWString;
using norvanesa::com::IsModuleLoaded;
using norvanesa::com::RegistryRoot;
using norvanesa::com::RegistryStatus;
using norvanesa::com::RegistryTree;
using norvanesa::test::CaptureError;
using norvanesa::test::kCalculatorClass;
using norvanesa::test::kTestComModulePath;
using ::testing::HasSubstr;

namespace {

// Calls one of the module's registration entry points the way the register tool does.
HRESULT CallModuleEntry(const char* modulePath, const char* entryName) {
    // A failed load and a missing entry both come back as E_FAIL, with no loader text; the handle
    // is closed as soon as the entry returns, so registering does not keep the module mapped
    // through this call.
    void* module = ::dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return E_FAIL;
    auto entry = reinterpret_cast<LPFNREGISTERSERVER>(::dlsym(module, entryName));
    HRESULT hr = entry != nullptr ? entry() : E_FAIL;
    ::dlclose(module);
    return hr;
}

// Writes HKCR\CLSID\{clsid}\InprocServer32 = path directly.
void RegisterClassPath(REFCLSID clsid, const std::string& path) {
    RegistryStatus status = norvanesa::com::UpdateRegistry([&](RegistryTree& tree) {
        // The empty value name sets the key's default value, which is the module path activation
        // reads back; CreatePath builds any keys missing along the way.
        tree.Root(RegistryRoot::ClassesRoot)
            .CreatePath(L"CLSID\\" + GuidToWString(clsid) + L"\\InprocServer32")
            ->SetString(L"", norvanesa::com::Utf8ToWide(path));
        return RegistryStatus::Success();
    });
    ASSERT_TRUE(status.Ok()) << status.message;
}

// The loader's own message for a path, to compare with the error information.
std::string LoaderMessageFor(const std::string& path) {
    // Loads the path the same way activation does, so dlerror gives the exact text the error
    // description is expected to contain; dlerror must be read straight after the failing dlopen,
    // before another dl call replaces it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        ::dlclose(handle);
        return "<loaded>";
    }
    return ::dlerror();
}

bool MappedInProcess(const char* path) {
    // RTLD_NOLOAD only finds a library that is already mapped and never loads one, so this probes
    // without changing the state; the handle it returns adds a reference, which dlclose gives
    // back.
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose(handle);
    return true;
}

// Each test first registers the test module through its own DllRegisterServer into the registry
// that RegistryTest provides; TearDown asks for unused modules to be freed so the next test does
// not start with this one mapped.
class ActivationTest : public norvanesa::test::RegistryTest {
protected:
    void SetUp() override {
        ASSERT_EQ(CallModuleEntry(kTestComModulePath, "DllRegisterServer"), S_OK)
            << CaptureError(E_FAIL).Description();
    }
    void TearDown() override { CoFreeUnusedLibraries(); }

    // Uses EXPECT rather than ASSERT, so a failure is recorded and an empty pointer comes back;
    // callers ASSERT_TRUE on the result before using it.
    static ComPtr<ITestCalculator> Create(REFCLSID clsid) {
        ComPtr<ITestCalculator> calc;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&calc)), S_OK)
            << CaptureError(E_FAIL).Description();
        return calc;
    }
};

TEST_F(ActivationTest, CreatesByProgIdAndByClsid) {
    // The registration names the module by its absolute path.
    std::shared_ptr<const RegistryTree> tree;
    ASSERT_TRUE(norvanesa::com::ReadRegistry(&tree).Ok());
    const auto* server =
        tree->Root(RegistryRoot::ClassesRoot)
            .FindPath(L"CLSID\\" + GuidToWString(kCalculatorClass) + L"\\InprocServer32");
    ASSERT_NE(server, nullptr);
    // canonical resolves relative parts and symlinks, so the stored path must be absolute and
    // fully resolved, not as given to the register call.
    EXPECT_EQ(norvanesa::com::WideToUtf8(*server->FindString(L"")),
              std::filesystem::canonical(kTestComModulePath).string());
    EXPECT_EQ(*server->FindString(L"ThreadingModel"), L"Both");

    CLSID byVersionIndependent{};
    CLSID byVersion{};
    CLSID byString{};
    // Three routes to one CLSID: the version-independent ProgID, the versioned one, and
    // CLSIDFromString, which also accepts an unbraced ProgID.
    ASSERT_EQ(CLSIDFromProgID(norvanesa::test::kCalculatorVersionIndependentProgId,
                              &byVersionIndependent),
              S_OK);
    ASSERT_EQ(CLSIDFromProgID(norvanesa::test::kCalculatorProgId, &byVersion), S_OK);
    ASSERT_EQ(CLSIDFromString(L"NorvanesaTest.Calculator", &byString), S_OK);
    EXPECT_EQ(byVersionIndependent, kCalculatorClass);
    EXPECT_EQ(byVersion, kCalculatorClass);
    EXPECT_EQ(byString, kCalculatorClass);

    LPOLESTR progId = nullptr;
    // The versioned ProgID is returned in task memory, which the caller frees with CoTaskMemFree.
    ASSERT_EQ(ProgIDFromCLSID(kCalculatorClass, &progId), S_OK);
    EXPECT_STREQ(progId, norvanesa::test::kCalculatorProgId);
    CoTaskMemFree(progId);

    ComPtr<ITestCalculator> calc = Create(byVersionIndependent);
    ASSERT_TRUE(calc);
    LONG sum = 0;
    EXPECT_EQ(calc->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    ComPtr<ITestCalculator2> calc2;
    // The second interface is queried from the same object, not created separately.
    ASSERT_EQ(calc.As(&calc2), S_OK);
    LONG negated = 0;
    EXPECT_EQ(calc2->Negate(7, &negated), S_OK);
    EXPECT_EQ(negated, -7);
}

TEST_F(ActivationTest, ProgIdLookupFollowsCurVer) {
    constexpr CLSID kOld = norvanesa::com::MakeGuid("0A000000-0000-0000-0000-000000000001");
    constexpr CLSID kNew = norvanesa::com::MakeGuid("0A000000-0000-0000-0000-000000000002");
    // App.Thing.2 stores its CLSID in lower case, so the cases below show that GUID text is parsed
    // without regard to case.
    registry_.WriteText(
        "REGEDIT4\n\n"
        "[HKEY_CLASSES_ROOT\\App.Thing]\n"
        "[HKEY_CLASSES_ROOT\\App.Thing\\CLSID]\n@=\"{0A000000-0000-0000-0000-000000000001}\"\n"
        "[HKEY_CLASSES_ROOT\\App.Thing\\CurVer]\n@=\"App.Thing.2\"\n"
        "[HKEY_CLASSES_ROOT\\App.Thing.2\\CLSID]\n@=\"{0a000000-0000-0000-0000-000000000002}\"\n"
        "[HKEY_CLASSES_ROOT\\App.Dangling\\CLSID]\n@=\"{0A000000-0000-0000-0000-000000000001}\"\n"
        "[HKEY_CLASSES_ROOT\\App.Dangling\\CurVer]\n@=\"App.Nowhere\"\n"
        "[HKEY_CLASSES_ROOT\\App.Loop1\\CurVer]\n@=\"App.Loop2\"\n"
        "[HKEY_CLASSES_ROOT\\App.Loop2\\CurVer]\n@=\"App.Loop1\"\n"
        "[HKEY_CLASSES_ROOT\\App.Loop2\\CLSID]\n@=\"{0A000000-0000-0000-0000-000000000002}\"\n"
        "[HKEY_CLASSES_ROOT\\App.Bad\\CLSID]\n@=\"not a guid\"\n");
    struct Case {
        const wchar_t* progId;
        HRESULT hr;
        CLSID clsid;
    } cases[] = {
        {L"App.Thing", S_OK, kNew},          // the current version wins
        {L"app.thing.2", S_OK, kNew},        // names without regard to case
        {L"App.Dangling", S_OK, kOld},       // CurVer to nowhere: its own CLSID
        {L"App.Loop1", S_OK, kNew},          // a CurVer cycle ends
        {L"App.Bad", CO_E_CLASSSTRING, {}},  // malformed CLSID value
        {L"App.Unknown", CO_E_CLASSSTRING, {}},
        {L"App\\Thing", CO_E_CLASSSTRING, {}},
        {L"", CO_E_CLASSSTRING, {}},
    };
    // App.Thing follows CurVer to App.Thing.2 and takes ...0002 over its own ...0001;
    // App.Dangling's CurVer names no key, so its own CLSID is used; App.Loop1 has no CLSID, goes
    // to App.Loop2, whose CurVer points back, so the walk must stop and take App.Loop2's ...0002.
    for (const Case& c : cases) {
        CLSID clsid = GUID_NULL;
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.hr) << norvanesa::com::WideToUtf8(c.progId);
        // The CLSID is compared only on success; what a failed lookup leaves in it is not checked.
        if (c.hr == S_OK) {
            EXPECT_EQ(clsid, c.clsid) << norvanesa::com::WideToUtf8(c.progId);
        }
    }
    CLSID clsid;
    EXPECT_EQ(CLSIDFromString(L"App.Unknown", &clsid), CO_E_CLASSSTRING);
    // Braced text is parsed only as a GUID, so it fails even though App.Thing exists as a ProgID.
    EXPECT_EQ(CLSIDFromString(L"{App.Thing}", &clsid), CO_E_CLASSSTRING)
        << "a braced text is never a ProgID";
}

TEST_F(ActivationTest, UnknownClassesAndContextsAreRefused) {
    constexpr CLSID kUnknown = norvanesa::com::MakeGuid("0B000000-0000-0000-0000-000000000001");
    ComPtr<ITestCalculator> calc;
    // The error description carries the class as braced upper-case GUID text.
    auto error = CaptureError(CoCreateInstance(kUnknown, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&calc)));
    EXPECT_EQ(error.hr, REGDB_E_CLASSNOTREG);
    EXPECT_THAT(error.Description(), HasSubstr("{0B000000-0000-0000-0000-000000000001}"));
    // The class is registered only as an in-process server, so a local-server request finds no
    // registration.
    EXPECT_EQ(CoCreateInstance(kCalculatorClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&calc)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(kCalculatorClass, nullptr, 0, IID_PPV_ARGS(&calc)), E_INVALIDARG);
    EXPECT_EQ(CoCreateInstance(kCalculatorClass, nullptr, CLSCTX_INPROC_SERVER,
                               ITestCalculator::iid, nullptr),
              E_POINTER);
    EXPECT_FALSE(calc);
    // Seeded with a non-null value so the test shows that a failed lookup clears the out pointer.
    LPOLESTR progId = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(ProgIDFromCLSID(kUnknown, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);

    // A registered module that does not implement the class says so.
    RegisterClassPath(norvanesa::test::kMissingClass, kTestComModulePath);
    EXPECT_EQ(CoCreateInstance(norvanesa::test::kMissingClass, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(&calc)),
              CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ActivationTest, BrokenModulesFailWithTheLoadersReason) {
    const std::string missing = registry_.Folder() + "/missing.so";
    const std::string notElf = registry_.Folder() + "/not-a-module.so";
    // A file that exists but that the loader rejects, which gives a different code than a missing
    // file.
    std::ofstream(notElf) << "this is text, not a shared object\n";
    struct Case {
        std::string path;
        HRESULT hr;
        std::string reason;
    } cases[] = {
        {missing, CO_E_DLLNOTFOUND, LoaderMessageFor(missing)},
        {notElf, CO_E_ERRORINDLL, LoaderMessageFor(notElf)},
        // A real shared object without the entry point.
        {norvanesa::test::kComRuntimePath, CO_E_ERRORINDLL, "DllGetClassObject"},
    };
    constexpr CLSID kBroken = norvanesa::com::MakeGuid("0C000000-0000-0000-0000-000000000001");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // One CLSID serves every case; each registration overwrites the previous path.
        RegisterClassPath(kBroken, c.path);
        ComPtr<IUnknown> object;
        auto error = CaptureError(
            CoCreateInstance(kBroken, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)));
        EXPECT_EQ(error.hr, c.hr);
        EXPECT_THAT(error.Description(), HasSubstr(c.path));
        EXPECT_THAT(error.Description(), HasSubstr(c.reason));
        // Even when dlopen succeeded, a failed activation must not leave the path among the loaded
        // modules.
        EXPECT_FALSE(IsModuleLoaded(c.path));
    }
}

TEST_F(ActivationTest, ModulesUnloadOnlyWhenTheySayTheyMay) {
    // The canonical path is the one the registration holds, and the one the loaded-module checks
    // compare against.
    const std::string path = std::filesystem::canonical(kTestComModulePath).string();
    ComPtr<ITestCalculator> calc = Create(kCalculatorClass);
    ASSERT_TRUE(calc);
    LONG locks = 0;
    EXPECT_EQ(calc->ModuleLocks(&locks), S_OK);
    // One lock, held by the one live object.
    EXPECT_EQ(locks, 1);

    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsModuleLoaded(path)) << "a live object keeps its module";
    LONG sum = 0;
    EXPECT_EQ(calc->Add(1, 1, &sum), S_OK);
    // Dropping the last reference brings the module's lock count to zero, so the next
    // CoFreeUnusedLibraries may unload it.
    calc = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsModuleLoaded(path));
    // Checks the loader as well, so the module was really closed and not just dropped from the
    // runtime's list.
    EXPECT_FALSE(MappedInProcess(path.c_str()));

    // A server lock keeps it too, after the factory itself is gone.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(
        CoGetClassObject(kCalculatorClass, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)),
        S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    IClassFactory* raw = factory.Detach();
    raw->Release();  // the factory is destroyed; its code stays loaded for the lock
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsModuleLoaded(path));
    // A fresh factory is fetched to unlock, because LockServer counts for the whole module, not
    // for the factory that took the lock.
    ASSERT_EQ(
        CoGetClassObject(kCalculatorClass, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)),
        S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsModuleLoaded(path));
}

TEST_F(ActivationTest, ThreadsCreateAndFreeConcurrently) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four multithreaded-apartment threads each create, call and free 50 times, freeing unused
        // libraries after each round, so unloads on one thread race with loads and calls on the
        // others; failures are counted and checked once after all the threads have joined.
        threads.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < 50; ++i) {
                ComPtr<ITestCalculator> calc;
                LONG sum = 0;
                // Short-circuit order means Add is called only on a created object, and the sum is
                // read only after Add succeeds.
                if (FAILED(CoCreateInstance(kCalculatorClass, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_PPV_ARGS(&calc))) ||
                    FAILED(calc->Add(i, 1, &sum)) || sum != i + 1)
                    ++failures;
                calc = nullptr;
                CoFreeUnusedLibraries();
            }
            CoUninitialize();
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(Activation, ThreadInitialisationCountsAndKeepsItsModel) {
    std::thread([] {
        // A second initialisation on the same thread returns S_FALSE and needs its own
        // CoUninitialize; asking for a different model while initialised is refused and adds no
        // count, so two uninitialise calls are enough.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        // Fully uninitialised: the thread may choose again.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
        int reserved = 0;
        // The reserved argument must be null.
        EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
    }).join();
}

}  // namespace
