// The registry file format: what the parser accepts and refuses (with line and column),
// and that a malformed file on disk is never written over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/com/registry.h"
#include "platform/com/registry_file.h"
#include "platform/com/registry_store.h"
#include "tests/support/temp_registry.h"

using norvanesa::com::FormatRegistryFile;
using norvanesa::com::ParseRegistryFile;
using norvanesa::com::RegistryFileError;
using norvanesa::com::RegistryRoot;
using norvanesa::com::RegistryTree;
using norvanesa::test::RegistryTest;
using ::testing::HasSubstr;

namespace {

using namespace std::string_view_literals;

// One refused input: the text, the expected 1-based line and column, and a substring the error
// message must contain.
struct MalformedCase {
    std::string_view text;
    std::size_t line;
    std::size_t column;
    const char* message;
};

TEST(RegistryFile, RefusesMalformedTextWithLineAndColumn) {
    const MalformedCase cases[] = {
        {"REGEDIT5\n", 1, 1, "missing REGEDIT4 header"},
        {"\n[HKEY_CLASSES_ROOT\\A]\n", 1, 1, "missing REGEDIT4 header"},
        {"REGEDIT4\n@=\"x\"\n", 2, 1, "before the first [key]"},
        {"REGEDIT4\n[HKEY_USERS\\A]\n", 2, 2, "unknown root key 'HKEY_USERS'"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A\\\\B]\n", 2, 2, "malformed key path"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A\n", 2, 1, "missing ']'"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A] x\n", 2, 23, "after ']'"},
        {"REGEDIT4\n[-HKEY_CLASSES_ROOT\\A]\n", 2, 1, "deletion"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"n\"=\"open\n", 3, 5, "unterminated string"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n  \"n\"=\"a\\qb\"\n", 3, 9, "unknown escape"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"n\"=\"\\x00\"\n", 3, 6, "01 to 7F"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"n\"=dword:123456789\n", 3, 19, "more than 8"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"n\"=dword:\n", 3, 11, "1 to 8 hex digits"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"n\"=hex:01,02\n", 3, 5, "only string and dword"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"n\"=-\n", 3, 5, "deletion"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"n\" \"x\"\n", 3, 5, "expected '='"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"n\"=\"x\" y\n", 3, 9, "after the value"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"\"=\"x\"\n", 3, 1, "empty value name"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\nname=1\n", 3, 1, "expected a [key] line"},
        // Columns count characters: the 'é' before the bad escape is one column.
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"\xC3\xA9\"=\"\\z\"\n", 3, 6, "unknown escape"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A\xFF]\n", 2, 21, "malformed UTF-8"},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"n\"=\"\xED\xA0\x80\"\n", 3, 6, "malformed UTF-8"},
        {"REGEDIT4\n\n\n[HKEY_CLASSES_ROOT\\A\0]\n"sv, 4, 21, "NUL byte"},
    };
    for (const MalformedCase& c : cases) {
        RegistryTree tree;
        RegistryFileError error;
        EXPECT_FALSE(ParseRegistryFile(c.text, &tree, &error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
        EXPECT_EQ(error.column, c.column) << c.text;
        EXPECT_THAT(error.message, HasSubstr(c.message)) << c.text;
    }
}

TEST(RegistryFile, AcceptsWhatEditorsAndOlderWritersProduce) {
    // A byte-order mark, CRLF line ends, comment lines, a lower-case root name, spaces around '=',
    // an upper-case DWORD tag, a trailing backslash and spaces after ']', and the same key written
    // again in another case are all accepted.
    const std::string text =
        "\xEF\xBB\xBFREGEDIT4\r\n"
        "; a comment\r\n"
        "[hkey_classes_root\\App]\r\n"
        "@=\"first\"\r\n"
        "\"Count\" = DWORD:A\r\n"
        "\r\n"
        "[HKEY_CLASSES_ROOT\\app\\Sub\\]   \r\n"
        "[HKEY_CLASSES_ROOT\\APP]\r\n"
        "@=\"second\"\r\n";
    RegistryTree tree;
    RegistryFileError error;
    ASSERT_TRUE(ParseRegistryFile(text, &tree, &error))
        << error.line << ":" << error.column << " " << error.message;
    const auto* app = tree.Root(RegistryRoot::ClassesRoot).FindSubkey(L"APP");
    ASSERT_NE(app, nullptr);
    // Key names match without regard to case, but the key keeps the spelling under which it first
    // appeared.
    EXPECT_EQ(app->Name(), L"App");
    EXPECT_EQ(*app->FindString(L""), L"second") << "a repeated value replaces the earlier one";
    // The dword text "A" is hex, so the value is 10.
    EXPECT_EQ(app->FindValue(L"Count")->number, 10u);
    EXPECT_NE(app->FindSubkey(L"Sub"), nullptr);

    RegistryTree empty;
    // An empty file needs no header, unlike the one-newline file refused above.
    EXPECT_TRUE(ParseRegistryFile("", &empty, &error)) << "a zero-byte file is an empty registry";
}

TEST(RegistryFile, FormatAndParseRoundTrip) {
    RegistryTree tree;
    auto& root = tree.Root(RegistryRoot::LocalMachine);
    root.SetString(L"", L"value on a root");
    // Brackets, semicolons and equals signs in a key name must survive formatting, as must a DEL
    // character and control characters in values, both dword limits, a value on a root key and
    // non-ASCII key names.
    auto* key = root.CreatePath(L"SOFTWARE\\[odd] name; with = signs\\Empty");
    ASSERT_NE(key, nullptr);
    auto* parent = root.FindPath(L"SOFTWARE\\[odd] name; with = signs");
    parent->SetString(L"tricky \"\\\x7f name", L"line1\nline2\r\x01\x1f end");
    parent->SetDword(L"zero", 0);
    parent->SetDword(L"max", 0xFFFFFFFFu);
    tree.Root(RegistryRoot::CurrentUser).CreatePath(L"\u00fcber\\\u4e2d\u6587");

    const std::string text = FormatRegistryFile(tree);
    RegistryTree parsed;
    RegistryFileError error;
    ASSERT_TRUE(ParseRegistryFile(text, &parsed, &error))
        << text << "\n"
        << error.line << ":" << error.column << " " << error.message;
    EXPECT_EQ(parsed, tree) << text;
    // Formatting the parsed tree must reproduce the same text byte for byte, so the format has a
    // single written form for any tree.
    EXPECT_EQ(FormatRegistryFile(parsed), text);
}

TEST_F(RegistryTest, AMalformedFileIsRefusedAndLeftUntouched) {
    const std::string damaged =
        "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Keep]\n@=\"precious\"\n\"bad\"=\"unterminated\n";
    registry_.WriteText(damaged);

    HKEY key;
    // Once the file fails to parse, every registry call, including read-only opens and deletes,
    // fails with ERROR_BADDB instead of working on a partial tree.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_BADDB);
    // The text of the last registry failure gives the file path, the position and the parser's
    // message.
    const std::string message = norvanesa::com::GetRegistryErrorText();
    EXPECT_THAT(message, HasSubstr(registry_.Path()));
    EXPECT_THAT(message, HasSubstr("line 5, column 7"));
    EXPECT_THAT(message, HasSubstr("unterminated string"));
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Keep", 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Keep"), ERROR_BADDB);
    // The damaged file must keep its bytes; none of the calls wrote over it.
    EXPECT_EQ(registry_.ReadText(), damaged);
}

}  // namespace
