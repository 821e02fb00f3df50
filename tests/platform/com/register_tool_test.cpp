// The register tool, run as a process against the test module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/com/activation.h"
#include "platform/com/com_ptr.h"
#include "platform/com/registry_store.h"
#include "platform/com/text.h"
#include "tests/platform/com/test_module/test_calculator.h"
#include "tests/support/build_paths.h"
#include "tests/support/process.h"
#include "tests/support/temp_registry.h"

using norvanesa::com::GuidToWString;
using norvanesa::com::RegistryRoot;
using norvanesa::com::RegistryTree;
using norvanesa::test::kCalculatorClass;
using norvanesa::test::kRegisterToolPath;
using norvanesa::test::RegistryTest;
using norvanesa::test::RunProcess;
using ::testing::HasSubstr;

namespace {

// The module path registered for the test class, or "" when there is none.
std::string RegisteredPath() {
    // Reads a snapshot of the whole registry. A read failure gives "<unreadable>", so it cannot be
    // mistaken for the "" that means the class has no InprocServer32 default value.
    std::shared_ptr<const RegistryTree> tree;
    if (!norvanesa::com::ReadRegistry(&tree).Ok())
        return "<unreadable>";
    const auto* key =
        tree->Root(RegistryRoot::ClassesRoot)
            .FindPath(L"CLSID\\" + GuidToWString(kCalculatorClass) + L"\\InprocServer32");
    // The default value of a key has the empty name.
    return key != nullptr && key->FindString(L"") != nullptr
               ? norvanesa::com::WideToUtf8(*key->FindString(L""))
               : "";
}

TEST_F(RegistryTest, RegisterToolRegistersAndUnregistersAModule) {
    // The path is made canonical because the tool's output and the registered value are compared
    // with it character for character.
    const std::string module = std::filesystem::canonical(norvanesa::test::kTestComModulePath);
    // The tool prints each entry point with the module path and the HRESULT in hex; 0x00000000 is
    // S_OK.
    auto registered = RunProcess({kRegisterToolPath, module});
    EXPECT_EQ(registered.exitCode, 0) << registered.err;
    EXPECT_THAT(registered.out, HasSubstr("DllRegisterServer " + module + ": 0x00000000"));
    EXPECT_EQ(RegisteredPath(), module);

    auto unregistered = RunProcess({kRegisterToolPath, "--unregister", module});
    EXPECT_EQ(unregistered.exitCode, 0) << unregistered.err;
    EXPECT_THAT(unregistered.out, HasSubstr("DllUnregisterServer " + module + ": 0x00000000"));
    EXPECT_EQ(RegisteredPath(), "");
    // Only the NoRemove CLSID key is left.
    EXPECT_EQ(registry_.ReadText(), "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n");
}

TEST_F(RegistryTest, AModulePathWithPercentAndQuoteIsRegisteredUnchanged) {
    const std::filesystem::path folder =
        std::filesystem::path(registry_.Folder()) / "it's 100% 50%%";
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "calculator.so";
    std::filesystem::copy_file(norvanesa::test::kTestComModulePath, copy);

    auto result = RunProcess({kRegisterToolPath, copy.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(RegisteredPath(), copy.string());

    // Creating the object shows that the stored path actually loads, not only that it reads back
    // as the same text.
    norvanesa::com::ComPtr<ITestCalculator> calc;
    ASSERT_EQ(
        CoCreateInstance(kCalculatorClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&calc)),
        S_OK);
    EXPECT_TRUE(norvanesa::com::IsModuleLoaded(copy.string()));
    // The last reference is dropped before CoFreeUnusedLibraries, so the module can count as idle.
    calc = nullptr;
    CoFreeUnusedLibraries();
}

TEST_F(RegistryTest, RegisterToolReportsFailures) {
    const std::string module = std::filesystem::canonical(norvanesa::test::kTestComModulePath);
    // A damaged registry: the module's registration fails and says where.
    registry_.WriteText("REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n@=\"open\n");
    auto damaged = RunProcess({kRegisterToolPath, module});
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_THAT(damaged.out, HasSubstr("0x800703F1"));  // HRESULT_FROM_WIN32(ERROR_BADDB)
    EXPECT_THAT(damaged.err, HasSubstr("line 3, column 3"));

    // The runtime library itself is a loadable module without the registration entry point.
    auto noEntry = RunProcess({kRegisterToolPath, norvanesa::test::kComRuntimePath});
    EXPECT_EQ(noEntry.exitCode, 1);
    EXPECT_THAT(noEntry.err, HasSubstr("does not export DllRegisterServer"));

    auto missing = RunProcess({kRegisterToolPath, registry_.Folder() + "/missing.so"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.err, HasSubstr("cannot find"));

    // Exit code 2 means a usage error, a missing path or an unknown option, while 1 means the
    // module could not be registered or found.
    EXPECT_EQ(RunProcess({kRegisterToolPath}).exitCode, 2);
    EXPECT_EQ(RunProcess({kRegisterToolPath, "--bogus", module}).exitCode, 2);
}

}  // namespace
