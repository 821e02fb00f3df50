// The registrar: each row applies a script to a registry, then reverses it, and compares
// the registry file with what the rules say; malformed scripts are refused with line and
// column and write nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/com/registrar.h"
#include "tests/support/error_capture.h"
#include "tests/support/temp_registry.h"

using norvanesa::com::Registrar;
using norvanesa::test::CaptureError;
using norvanesa::test::RegistryTest;
using ::testing::HasSubstr;

namespace {

// The module path as a module passes it: every '%' doubled.
constexpr const wchar_t* kEscapedModule = L"/opt/norvanesa/100%%/it's.so";

// One row: the registry file text before the run, the script, and the exact file text expected
// after StringRegister and then after StringUnregister.
struct ScriptCase {
    const char* name;
    std::string before;
    const wchar_t* script;
    std::string afterRegister;
    std::string afterUnregister;
};

// Case one: ForceRemove deletes the existing class key, including its Stale subkey, before writing
// it again, and %MODULE% becomes the path with single '%'. Unregistering removes the class key and
// Test.Widget, keeps the NoRemove CLSID key, and leaves the other class alone. Case two: Shared
// survives because it still holds Foreign, and Kept survives as NoRemove while its Inner is
// removed. Case three: Delete removes Obsolete with its subkey on register. Quoted names turn ''
// into ' and %% into %, and d 0x10 and d '42' store 16 and 42 (2a).
const ScriptCase kScriptCases[] = {
    {"class registration: ForceRemove rewrites the class key, NoRemove keeps CLSID",
     "REGEDIT4\n\n"
     "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
     "[HKEY_CLASSES_ROOT\\CLSID\\{11111111-1111-1111-1111-111111111111}]\n"
     "@=\"Other Class\"\n\n"
     "[HKEY_CLASSES_ROOT\\CLSID\\{47ED5184-A398-11D4-BA58-000064657374}]\n\n"
     "[HKEY_CLASSES_ROOT\\CLSID\\{47ED5184-A398-11D4-BA58-000064657374}\\Stale]\n\n",
     LR"(
HKCR
{
    Test.Widget = s 'Widget Class'
    {
        CLSID = s '{47ED5184-A398-11D4-BA58-000064657374}'
        CurVer = s 'Test.Widget.1'
    }
    NoRemove CLSID
    {
        ForceRemove {47ED5184-A398-11D4-BA58-000064657374} = s 'Widget Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
    }
})",
     "REGEDIT4\n\n"
     "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
     "[HKEY_CLASSES_ROOT\\CLSID\\{11111111-1111-1111-1111-111111111111}]\n"
     "@=\"Other Class\"\n\n"
     "[HKEY_CLASSES_ROOT\\CLSID\\{47ED5184-A398-11D4-BA58-000064657374}]\n"
     "@=\"Widget Class\"\n\n"
     "[HKEY_CLASSES_ROOT\\CLSID\\{47ED5184-A398-11D4-BA58-000064657374}\\InprocServer32]\n"
     "@=\"/opt/norvanesa/100%/it's.so\"\n"
     "\"ThreadingModel\"=\"Both\"\n\n"
     "[HKEY_CLASSES_ROOT\\Test.Widget]\n"
     "@=\"Widget Class\"\n\n"
     "[HKEY_CLASSES_ROOT\\Test.Widget\\CLSID]\n"
     "@=\"{47ED5184-A398-11D4-BA58-000064657374}\"\n\n"
     "[HKEY_CLASSES_ROOT\\Test.Widget\\CurVer]\n"
     "@=\"Test.Widget.1\"\n\n",
     "REGEDIT4\n\n"
     "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
     "[HKEY_CLASSES_ROOT\\CLSID\\{11111111-1111-1111-1111-111111111111}]\n"
     "@=\"Other Class\"\n\n"},

    {"reversal keeps NoRemove keys and keys that still hold other subkeys",
     "REGEDIT4\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared\\Foreign]\n\n",
     LR"(HKLM { NoRemove SOFTWARE { Shared { Mine = s 'x' } NoRemove Kept { Inner = d 5 } } })",
     "REGEDIT4\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept\\Inner]\n"
     "@=dword:00000005\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared]\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared\\Foreign]\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared\\Mine]\n"
     "@=\"x\"\n\n",
     "REGEDIT4\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept]\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared]\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared\\Foreign]\n\n"},

    {"Delete, quoted names, doubled quotes and percent signs, dword forms",
     "REGEDIT4\n\n"
     "[HKEY_CURRENT_USER\\Obsolete\\Deep]\n"
     "@=\"old\"\n\n",
     LR"(
HKEY_CURRENT_USER
{
    Delete Obsolete
    NoRemove 'Component Categories'
    {
        val 'It''s' = s '100%% sure'
        val Rate = d 0x10
        val Count = d '42'
    }
})",
     "REGEDIT4\n\n"
     "[HKEY_CURRENT_USER\\Component Categories]\n"
     "\"It's\"=\"100% sure\"\n"
     "\"Rate\"=dword:00000010\n"
     "\"Count\"=dword:0000002a\n\n",
     "REGEDIT4\n\n"
     "[HKEY_CURRENT_USER\\Component Categories]\n\n"},
};

// Rows run in order on one fixture, and each row first replaces the whole registry file with its
// own starting text.
TEST_F(RegistryTest, ScriptsApplyAndReverseByTheRules) {
    for (const ScriptCase& c : kScriptCases) {
        SCOPED_TRACE(c.name);
        registry_.WriteText(c.before);
        Registrar registrar;
        // The replacement is added as "Module" while the scripts write %MODULE%, so names match
        // without regard to case.
        ASSERT_EQ(registrar.AddReplacement(L"Module", kEscapedModule), S_OK);
        // Streamed text is evaluated only when the assertion fails, and it then shows the error
        // object's description.
        ASSERT_EQ(registrar.StringRegister(c.script), S_OK) << CaptureError(E_FAIL).Description();
        EXPECT_EQ(registry_.ReadText(), c.afterRegister);
        ASSERT_EQ(registrar.StringUnregister(c.script), S_OK) << CaptureError(E_FAIL).Description();
        EXPECT_EQ(registry_.ReadText(), c.afterUnregister);
    }
}

// Unregistering keys that do not exist succeeds without touching the file, even with ForceRemove
// and a key named much like an existing one.
TEST_F(RegistryTest, ReversingWhatWasNeverAppliedChangesNothing) {
    const std::string before = "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Unrelated]\n@=\"x\"\n\n";
    registry_.WriteText(before);
    Registrar registrar;
    EXPECT_EQ(
        registrar.StringUnregister(
            L"HKCR { Missing { Child = s 'y' } ForceRemove Gone Unrelated2 { val v = d 1 } }"),
        S_OK);
    EXPECT_EQ(registry_.ReadText(), before);
}

struct MalformedScript {
    std::wstring script;
    std::size_t line;
    std::size_t column;
    const char* message;
};

TEST_F(RegistryTest, MalformedScriptsAreRefusedWithLineAndColumnAndWriteNothing) {
    // Column trace: "HKCR {" is 6 characters and each " A {" adds 4, so the 128th added brace sits
    // at column 6 + 4 × 128 = 518. Counting the root's brace, that brace opens level 129, past the
    // 128-level limit.
    std::wstring deep = L"HKCR {";
    for (int i = 0; i < 128; ++i)
        deep += L" A {";
    // Each column points at the token where the error starts. For example, in "HKCR { Foo = d
    // 4294967296 }" the number starts at column 16, and 4294967296 is 2^32, one more than the
    // largest 32-bit value. In '50% off' the lone '%' is column 19.
    const MalformedScript cases[] = {
        {L"HKCR { Foo", 1, 6, "'{' is never closed"},
        {L"HKXX { }", 1, 1, "expected a root key"},
        {L"HKCR {\n  Foo = x 'bar'\n}", 2, 9, "expected a value type"},
        {L"HKCR { Foo = s 'unterminated }", 1, 16, "unterminated string"},
        {L"HKCR { Foo = s 'a%NOPE%' }", 1, 18, "unknown replacement %NOPE%"},
        {L"HKCR { Foo = s '50% off' }", 1, 19, "without a closing '%'"},
        {L"HKCR { Foo = d 4294967296 }", 1, 16, "not a 32-bit number"},
        {L"HKCR { NoRemove ForceRemove Foo }", 1, 17, "only one of"},
        {L"HKCR { 'a\\b' }", 1, 8, "invalid key name"},
        {L"HKCR { val }", 1, 12, "expected a value name"},
        {L"HKCR { Foo = b '00' }", 1, 14, "only s (string) and d"},
        {L"HKCR { Foo }\nHKLM = s 'x'", 2, 6, "expected '{' after the root key"},
        {L"HKCR { Foo = s }", 1, 16, "expected the value after 's'"},
        {deep, 1, 518, "nested deeper than 128"},
    };
    Registrar registrar;
    ASSERT_EQ(registrar.AddReplacement(L"MODULE", kEscapedModule), S_OK);
    for (const MalformedScript& c : cases) {
        SCOPED_TRACE(c.message);
        auto error = CaptureError(registrar.StringRegister(c.script.c_str()));
        EXPECT_EQ(error.hr, DISP_E_EXCEPTION);
        EXPECT_EQ(error.Source(), "Registrar");
        EXPECT_THAT(error.Description(), HasSubstr("line " + std::to_string(c.line) + ", column " +
                                                   std::to_string(c.column) + ": "));
        EXPECT_THAT(error.Description(), HasSubstr(c.message));
        // Parsing fails before any write, so the registry file, absent at the start, must still be
        // absent.
        EXPECT_FALSE(std::filesystem::exists(registry_.Path())) << "nothing may be written";
    }
}

TEST_F(RegistryTest, RegistrarRefusesBadReplacementsAndReportsRegistryFailures) {
    Registrar registrar;
    // The value must already have every '%' doubled, so a single '%' is refused at once rather
    // than at script time.
    EXPECT_EQ(registrar.AddReplacement(L"MODULE", L"/opt/100%/x.so"), E_INVALIDARG)
        << "a single '%' means the caller forgot to double it";
    EXPECT_EQ(registrar.AddReplacement(L"MO%DULE", L"x"), E_INVALIDARG);
    EXPECT_EQ(registrar.AddReplacement(nullptr, L"x"), E_INVALIDARG);
    EXPECT_EQ(registrar.StringRegister(nullptr), E_INVALIDARG);

    registry_.WriteText("REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=\"open\n");
    auto error = CaptureError(registrar.StringRegister(L"HKCR { B = s 'b' }"));
    // A damaged registry file is reported as ERROR_BADDB in an HRESULT, not as DISP_E_EXCEPTION,
    // and the description names the file and the position.
    EXPECT_EQ(error.hr, HRESULT_FROM_WIN32(ERROR_BADDB));
    EXPECT_THAT(error.Description(), HasSubstr(registry_.Path()));
    EXPECT_THAT(error.Description(), HasSubstr("line 3, column 5"));
}

}  // namespace
