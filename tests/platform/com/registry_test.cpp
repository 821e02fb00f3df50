// The Win32 registry API over the registry file: values survive the trip through the file,
// names compare without regard to case, enumeration follows the registry's order, and the
// buffer and error protocol is the Win32 one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/registry.h"
#include "platform/com/registry_file.h"
#include "platform/com/registry_store.h"
#include "tests/support/temp_registry.h"

using norvanesa::com::ParseRegistryFile;
using norvanesa::com::RegistryFileError;
using norvanesa::com::RegistryRoot;
using norvanesa::com::RegistryStatus;
using norvanesa::com::RegistryTree;
using norvanesa::test::RegistryTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// An open key closed at the end of the scope.
class Key {
public:
    Key() = default;
    // h_ stays null when the open or create never filled it, so nothing is closed in that case.
    ~Key() {
        if (h_ != nullptr)
            RegCloseKey(h_);
    }
    // Hands the API the address of the handle to fill, so the scope still owns whatever it
    // receives.
    HKEY* Out() { return &h_; }
    HKEY Get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

// The byte count includes the terminating NUL, (size + 1) * sizeof(wchar_t), which is how REG_SZ
// data is passed.
LSTATUS SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

// A failure, or a type other than REG_SZ, comes back as an "<error N>" string, so EXPECT_EQ shows
// the status in its mismatch message.
std::wstring QueryString(HKEY key, const wchar_t* name) {
    wchar_t buffer[256];
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return L"<error " + std::to_wstring(status) + L">";
    // On success size is the data length in bytes including the NUL, so one character is dropped.
    // For example, "first" comes back as 6 characters, less one, giving 5.
    return std::wstring(buffer, size / sizeof(wchar_t) - 1);
}

// Walks indices upward until any status other than success, which is normally ERROR_NO_MORE_ITEMS.
// length is reset on each pass because the call overwrites it with the name's length without the
// NUL.
std::vector<std::wstring> SubkeyNames(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        LSTATUS status = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

// Same enumeration for value names; the name length is also overwritten on each call, so it is
// reset every time.
std::vector<std::wstring> ValueNames(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

// Mixes characters that must be escaped in the file with non-ASCII ones, including one outside the
// Basic Multilingual Plane, so the round trip exercises both escaping and UTF-8 encoding.
const std::wstring kAwkward =
    L"quote \" backslash \\ newline \n tab \t bell \a accents \u00e9\u20ac "
    L"clef \U0001D11E";

// Creating the two-level path also creates the missing parent, which shows up as an empty section
// in the file.
TEST_F(RegistryTest, ValuesSurviveTheFileAndAreReadBackByAFreshParse) {
    Key key;
    DWORD disposition = 0;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT, L"NorvaneSa.NorvaneSa\\CurVer", 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.Out(), &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // A null value name sets the key's default value, which the file writes as @.
    ASSERT_EQ(SetString(key.Get(), nullptr, L"NorvaneSa.NorvaneSa.4"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.Get(), L"Count", 10), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.Get(), L"Awkward \"name\"", kAwkward), ERROR_SUCCESS);

    // The file is plain REGEDIT4 text, parents before children.
    EXPECT_EQ(registry_.ReadText(),
              "REGEDIT4\n\n"
              "[HKEY_CLASSES_ROOT\\NorvaneSa.NorvaneSa]\n\n"
              "[HKEY_CLASSES_ROOT\\NorvaneSa.NorvaneSa\\CurVer]\n"
              "@=\"NorvaneSa.NorvaneSa.4\"\n"
              "\"Count\"=dword:0000000a\n"
              "\"Awkward \\\"name\\\"\"=\"quote \\\" backslash \\\\ newline \\n tab \\t bell "
              "\\x07 accents \xC3\xA9\xE2\x82\xAC clef \xF0\x9D\x84\x9E\"\n\n");

    // Read back without the process cache: parse the file on its own.
    RegistryTree tree;
    RegistryFileError error;
    // The lookup path and value names below use a different case from the ones written, so the
    // freshly parsed tree must also compare names without regard to case.
    ASSERT_TRUE(ParseRegistryFile(registry_.ReadText(), &tree, &error)) << error.message;
    const auto* parsed =
        tree.Root(RegistryRoot::ClassesRoot).FindPath(L"norvanesa.norvanesa\\CURVER");
    ASSERT_NE(parsed, nullptr);
    // An empty name finds the default value that was written with a null name.
    EXPECT_EQ(*parsed->FindString(L""), L"NorvaneSa.NorvaneSa.4");
    EXPECT_EQ(parsed->FindValue(L"count")->number, 10u);
    EXPECT_EQ(*parsed->FindString(L"awkward \"NAME\""), kAwkward);
}

TEST_F(RegistryTest, ChangesMadeToTheFileByOthersAreSeen) {
    // The file spells the path in upper case while the API opens it in mixed case.
    registry_.WriteText("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\IVI]\n@=\"first\"\n");
    Key key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ivi", 0, KEY_READ, key.Out()),
              ERROR_SUCCESS);
    // The handle was opened before the file is replaced, and the same handle must see the new
    // value afterwards.
    EXPECT_EQ(QueryString(key.Get(), nullptr), L"first");
    // Another process replaces the file (a new inode, as every writer does).
    std::filesystem::path tmp = registry_.Folder() + "/edit.reg";
    {
        // The new text is written to a temporary file in the same folder first, so the rename
        // stays within one filesystem and swaps the whole file in one step.
        std::FILE* f = std::fopen(tmp.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\IVI]\n@=\"second\"\n", f);
        std::fclose(f);
    }
    std::filesystem::rename(tmp, registry_.Path());
    EXPECT_EQ(QueryString(key.Get(), nullptr), L"second");
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheFirstSpelling) {
    Key created;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Alpha\\Beta", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, created.Out(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(created.Get(), L"Name", L"one"), ERROR_SUCCESS);
    // Writing "NAME" replaces the value first created as "Name" instead of adding a second value.
    ASSERT_EQ(SetString(created.Get(), L"NAME", L"two"), ERROR_SUCCESS);

    Key again;
    DWORD disposition = 0;
    // A differently cased path opens the existing key, which the disposition confirms.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"ALPHA\\beta", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, again.Out(), &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(QueryString(again.Get(), L"name"), L"two");
    // Only one value remains, and it keeps the spelling it was first created with.
    EXPECT_THAT(ValueNames(again.Get()), ElementsAre(L"Name"));
    Key alpha;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"alpha", 0, KEY_READ, alpha.Out()), ERROR_SUCCESS);
    // The subkey also keeps its first spelling, "Beta", even though the second create spelled it
    // "beta".
    EXPECT_THAT(SubkeyNames(alpha.Get()), ElementsAre(L"Beta"));
}

TEST_F(RegistryTest, SubkeysEnumerateByNameAndValuesByCreation) {
    Key root;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Order", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              root.Out(), nullptr),
              ERROR_SUCCESS);
    // Folded to upper case, the names are "B", "A", "_X", "C" and "A1". '_' is 0x5F, above 'Z'
    // (0x5A) but below 'a' (0x61), so only an upper-case comparison puts it last. "A1" falls
    // between "A" and "B".
    for (const wchar_t* name : {L"b", L"A", L"_x", L"C", L"a1"}) {
        Key sub;
        ASSERT_EQ(RegCreateKeyExW(root.Get(), name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  sub.Out(), nullptr),
                  ERROR_SUCCESS);
    }
    ASSERT_EQ(SetString(root.Get(), L"z", L""), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(root.Get(), L"a", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetString(root.Get(), L"", L"default"), ERROR_SUCCESS);
    // Upper-case order, as Win32 sorts: '_' comes after the letters.
    EXPECT_THAT(SubkeyNames(root.Get()), ElementsAre(L"A", L"a1", L"b", L"C", L"_x"));
    // Values keep their creation order, with the default value last because it was set last.
    EXPECT_THAT(ValueNames(root.Get()), ElementsAre(L"z", L"a", L""));
}

TEST_F(RegistryTest, QueryAndEnumerationFollowTheBufferProtocol) {
    Key key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Buffers\\LongSubkeyName", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, key.Out(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.Get(), L"Text", L"abcdef"), ERROR_SUCCESS);
    // "abcdef" plus its NUL is 7 characters; the sizes reported are in bytes.
    const DWORD needed = 7 * sizeof(wchar_t);

    DWORD type = REG_NONE;
    DWORD size = 0;
    // With no data buffer, the query still succeeds and reports the type and the size the data
    // needs.
    EXPECT_EQ(RegQueryValueExW(key.Get(), L"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, needed);

    // Three characters cannot hold seven. The call fails with ERROR_MORE_DATA and still reports
    // the needed size.
    wchar_t small[3] = {L'x', L'x', L'x'};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(key.Get(), L"Text", nullptr, nullptr, reinterpret_cast<BYTE*>(small),
                               &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, needed);
    // A data buffer without a size pointer is refused outright.
    EXPECT_EQ(RegQueryValueExW(key.Get(), L"Text", nullptr, nullptr, reinterpret_cast<BYTE*>(small),
                               nullptr),
              ERROR_INVALID_PARAMETER);

    Key parent;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Buffers", 0, KEY_READ, parent.Out()),
              ERROR_SUCCESS);
    wchar_t name[16];
    DWORD length = 14;  // "LongSubkeyName" is 14 characters: no room for the NUL
    EXPECT_EQ(RegEnumKeyExW(parent.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    // With room for the NUL, the call succeeds and length comes back as the name length without
    // the NUL.
    length = 16;
    // written starts zeroed, so a nonzero high word shows the call filled in a last-write time.
    FILETIME written{0, 0};
    EXPECT_EQ(RegEnumKeyExW(parent.Get(), 0, name, &length, nullptr, nullptr, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(length, 14u);
    EXPECT_NE(written.dwHighDateTime, 0u);
    length = 16;
    // Buffers has only one subkey, so index 1 is past the end.
    EXPECT_EQ(RegEnumKeyExW(parent.Get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    // RegEnumValueW reports the data size needed when the data does not fit.
    length = 16;
    // The name "Text" fits in 16 characters, but 4 bytes cannot hold the 7-character string, so
    // only the data is too small.
    size = 4;
    BYTE data[4];
    EXPECT_EQ(RegEnumValueW(key.Get(), 0, name, &length, nullptr, &type, data, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, needed);
}

// call is a plain function pointer, so each case must be a lambda without captures. Every case
// receives the open Errors\Child handle.
struct ErrorCase {
    const char* what;
    LSTATUS (*call)(HKEY key);
    LSTATUS expected;
};

TEST_F(RegistryTest, FailuresReturnTheWin32Codes) {
    Key key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Errors\\Child", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, key.Out(), nullptr),
              ERROR_SUCCESS);
    // All cases run in order against the same tree; none of the expected results leaves a change
    // for a later case to see.
    static const ErrorCase cases[] = {
        {"open a missing key",
         [](HKEY) {
             HKEY h;
             return RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Errors\\Missing", 0, KEY_READ, &h);
         },
         ERROR_FILE_NOT_FOUND},
        {"leading backslash",
         [](HKEY) {
             HKEY h;
             return RegOpenKeyExW(HKEY_CLASSES_ROOT, L"\\Errors", 0, KEY_READ, &h);
         },
         ERROR_BAD_PATHNAME},
        {"doubled backslash",
         [](HKEY) {
             HKEY h;
             // The create call also rejects an empty path component instead of creating a key with
             // an empty name.
             return RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Errors\\\\x", 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &h, nullptr);
         },
         ERROR_BAD_PATHNAME},
        {"made-up handle", [](HKEY) { return RegCloseKey(reinterpret_cast<HKEY>(0x1234)); },
         ERROR_INVALID_HANDLE},
        {"missing value",
         [](HKEY k) { return RegQueryValueExW(k, L"nope", nullptr, nullptr, nullptr, nullptr); },
         ERROR_FILE_NOT_FOUND},
        {"delete a missing value", [](HKEY k) { return RegDeleteValueW(k, L"nope"); },
         ERROR_FILE_NOT_FOUND},
        {"delete a key that has subkeys",
         [](HKEY) { return RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Errors"); }, ERROR_ACCESS_DENIED},
        {"delete a root", [](HKEY) { return RegDeleteKeyW(HKEY_CLASSES_ROOT, L""); },
         ERROR_ACCESS_DENIED},
        {"binary data",
         [](HKEY k) {
             BYTE b[2] = {1, 2};
             return RegSetValueExW(k, L"bin", 0, REG_BINARY, b, 2);
         },
         ERROR_NOT_SUPPORTED},
        {"NUL inside a string",
         [](HKEY k) {
             // The array holds four characters, 'a', NUL, 'b' and NUL, and sizeof counts all of
             // them, so the data has a NUL before its end.
             const wchar_t text[] = L"a\0b";
             return RegSetValueExW(k, L"s", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                   sizeof text);
         },
         ERROR_INVALID_PARAMETER},
        {"lone surrogate in a string",
         [](HKEY k) {
             // 0xD800 is a high surrogate with no low surrogate after it, so it has no UTF-8 form
             // to write to the file.
             const wchar_t text[] = {L'a', static_cast<wchar_t>(0xD800), 0};
             return RegSetValueExW(k, L"s", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                   sizeof text);
         },
         ERROR_INVALID_PARAMETER},
        {"short dword",
         [](HKEY k) {
             BYTE b[2] = {1, 2};
             // Two bytes are fewer than a DWORD needs.
             return RegSetValueExW(k, L"d", 0, REG_DWORD, b, 2);
         },
         ERROR_INVALID_PARAMETER},
        {"write through a read-only handle",
         [](HKEY) {
             HKEY h;
             // A handle opened with KEY_READ refuses writes, even though the key itself exists.
             RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Errors", 0, KEY_READ, &h);
             LSTATUS status = SetDword(h, L"x", 1);
             RegCloseKey(h);
             return status;
         },
         ERROR_ACCESS_DENIED},
    };
    // The label is printed with any mismatch, so a failure names the case that failed.
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(c.call(key.Get()), c.expected) << c.what;
    }
}

TEST_F(RegistryTest, HandlesOfDeletedKeysReportIt) {
    Key key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Gone\\Child", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, key.Out(), nullptr),
              ERROR_SUCCESS);
    Key parent;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Gone", 0, KEY_ALL_ACCESS, parent.Out()),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDword(parent.Get(), L"kept", 1), ERROR_SUCCESS);

    // RegDeleteTreeW without a subkey empties the key but keeps it.
    ASSERT_EQ(RegDeleteTreeW(parent.Get(), nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(parent.Get()).empty());
    EXPECT_TRUE(ValueNames(parent.Get()).empty());
    // Emptying Gone deletes Child, so the still-open Child handle now reports ERROR_KEY_DELETED
    // instead of being invalid.
    EXPECT_EQ(SetDword(key.Get(), L"x", 1), ERROR_KEY_DELETED);
    HKEY below;
    EXPECT_EQ(
        RegCreateKeyExW(key.Get(), L"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
        ERROR_KEY_DELETED);

    // Deletes Gone itself through a differently cased name. The still-open parent handle then
    // reports the deletion, and a second delete finds nothing.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"GONE"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(parent.Get(), nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Gone"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ReadingCreatesNothingAndTheFirstWriteCreatesTheFolder) {
    const std::string nested = registry_.Folder() + "/a/b/registry.reg";
    ::setenv(norvanesa::com::kRegistryPathVariable, nested.c_str(), 1);
    HKEY h;
    // A read of a missing file fails as "not found" and must not create the folders.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Anything", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(registry_.Folder() + "/a"));
    Key key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Anything", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, key.Out(), nullptr),
              ERROR_SUCCESS);
    // The first write creates both missing folders and the file.
    EXPECT_TRUE(std::filesystem::exists(nested));
}

TEST_F(RegistryTest, TransactionsCommitOnceOrNotAtAll) {
    // UpdateRegistry hands the callback the tree to change and returns the callback's status; Ok
    // reports success.
    ASSERT_TRUE(norvanesa::com::UpdateRegistry([](RegistryTree& tree) {
                    tree.Root(RegistryRoot::ClassesRoot).CreatePath(L"Tx\\A");
                    return RegistryStatus::Success();
                }).Ok());
    const std::string before = registry_.ReadText();

    // A failing transaction writes nothing, even after changing its copy.
    RegistryStatus failed = norvanesa::com::UpdateRegistry([](RegistryTree& tree) {
        // Deletes in the transaction's copy of the tree, then fails. The status comes back
        // unchanged and the file stays byte for byte as before.
        tree.Root(RegistryRoot::ClassesRoot).DeleteSubkey(L"Tx");
        return RegistryStatus::Failure(ERROR_INVALID_DATA, "changed my mind");
    });
    EXPECT_EQ(failed.code, ERROR_INVALID_DATA);
    EXPECT_EQ(failed.message, "changed my mind");
    EXPECT_EQ(registry_.ReadText(), before);

    // A transaction inside a transaction fails instead of waiting for its own lock; so do
    // registry calls made from inside one.
    LSTATUS nestedApi = ERROR_SUCCESS;
    // The outer callback returns the inner status, so the outer transaction fails too and commits
    // nothing; the "Nested" key is never written.
    RegistryStatus outer = norvanesa::com::UpdateRegistry([&](RegistryTree&) {
        RegistryStatus inner =
            norvanesa::com::UpdateRegistry([](RegistryTree&) { return RegistryStatus::Success(); });
        // h is never closed because the create is expected to fail with ERROR_BUSY.
        HKEY h;
        nestedApi = RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Nested", 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &h, nullptr);
        return inner;
    });
    EXPECT_EQ(outer.code, ERROR_BUSY);
    EXPECT_EQ(nestedApi, ERROR_BUSY);
    // The error text left by the busy failure names the transaction that is already running.
    EXPECT_THAT(norvanesa::com::GetRegistryErrorText(), HasSubstr("already running"));
}

}  // namespace
