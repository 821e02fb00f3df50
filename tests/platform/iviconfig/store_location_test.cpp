/*
 * Tests how the store's location is found. MasterLocation takes the environment variable first,
 * then the MasterLocation value under SOFTWARE\IVI in HKEY_LOCAL_MACHINE, then
 * kDefaultMasterLocation; RegisteredMasterLocation ignores the environment. IviRootDir comes from
 * IviStandardRootDir or kDefaultIviRootDir. SameFile must match paths that differ only by dot
 * segments, links or files not yet created. Each test holds a TempRegistry and a
 * TemporaryConfigStore while it changes registry values and the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/com/registry.h"
#include "platform/iviconfig/store_location.h"
#include "tests/support/temp_registry.h"
#include "tests/support/temporary_config_store.h"

namespace norvanesa::iviconfig {
namespace {

// Sets (or, for nothing, deletes) a value of HKEY_LOCAL_MACHINE\SOFTWARE\IVI.
void SetIviValue(const wchar_t* name, const std::optional<std::wstring>& value) {
    HKEY key = nullptr;
    // ASSERT_EQ in a void helper returns from it on failure; the key is created if it does not
    // exist yet.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\IVI", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value) {
        // The REG_SZ size counts bytes including the terminating null: L"/opt/ivi/" has 9
        // characters, so 10 * sizeof(wchar_t) bytes are passed.
        EXPECT_EQ(
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                           static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
    } else {
        // The result is not checked, so deleting a value that is not there does not fail the test.
        RegDeleteValueW(key, name);
    }
    RegCloseKey(key);
}

TEST(StoreLocation, EnvironmentThenRegistryThenDefault) {
    norvanesa::test::TempRegistry registry;
    norvanesa::test::TemporaryConfigStore store;  // sets the environment variable
    const std::string fromEnvironment = store.Path().string();
    // The environment wins over any registered value, and an empty registered value falls back to
    // the default just as an absent one does.
    const struct {
        bool environment;
        std::optional<std::wstring> registered;
        std::string expected;
    } cases[] = {
        {true, L"/srv/ivi/store.xml", fromEnvironment},
        {false, L"/srv/ivi/store.xml", "/srv/ivi/store.xml"},
        {false, L"", kDefaultMasterLocation},
        {false, std::nullopt, kDefaultMasterLocation},
    };
    for (const auto& c : cases) {
        SetIviValue(L"MasterLocation", c.registered);
        if (c.environment)
            ::setenv(kMasterLocationVariable, fromEnvironment.c_str(), 1);
        else
            ::unsetenv(kMasterLocationVariable);
        EXPECT_EQ(MasterLocation(), c.expected);
    }
    ::setenv(kMasterLocationVariable, fromEnvironment.c_str(), 1);

    // Relies on IviStandardRootDir not being set yet at this point.
    EXPECT_EQ(IviRootDir(), kDefaultIviRootDir);
    SetIviValue(L"IviStandardRootDir", L"/opt/ivi/");
    EXPECT_EQ(IviRootDir(), "/opt/ivi/");
    // The last case deleted MasterLocation, so the registered location is the default even though
    // the variable has been set again.
    EXPECT_EQ(RegisteredMasterLocation(), kDefaultMasterLocation)
        << "the registered location ignores the environment";
}

TEST(StoreLocation, SameFileSeesThroughSpellingsAndLinks) {
    norvanesa::test::TemporaryConfigStore store;
    const auto folder = store.Folder();
    std::ofstream(folder / "a.xml") << "x";
    std::filesystem::create_symlink(folder / "a.xml", folder / "link.xml");
    EXPECT_TRUE(SameFile(folder / "a.xml", folder / "." / "a.xml"));
    EXPECT_TRUE(SameFile(folder / "link.xml", folder / "a.xml"));
    // Neither new.xml nor sub exists, yet the two spellings still match.
    EXPECT_TRUE(SameFile(folder / "new.xml", folder / "sub" / ".." / "new.xml"))
        << "a file that does not exist yet";
    EXPECT_FALSE(SameFile(folder / "a.xml", folder / "b.xml"));
    // Two empty paths do not count as the same file.
    EXPECT_FALSE(SameFile("", ""));
}

}  // namespace
}  // namespace norvanesa::iviconfig
