/*
 * Reads and writes the REGEDIT4 text of a RegistryTree. ParseRegistryFile first checks the whole
 * text for NUL bytes and malformed UTF-8, then takes it line by line. Each line gets its own
 * LineParser, which tracks a byte position and, on failure, writes line, column and message into
 * the shared RegistryFileError. A key line sets the key that the value lines after it write into.
 * FormatRegistryFile walks the three roots in a fixed order and writes each key as a block,
 * escaping strings so that ReadQuoted decodes them back to the same text.
 */
#include "platform/com/registry_file.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/com/text.h"

namespace norvanesa::com {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is
// malformed (bad lead byte, missing continuation, overlong form, surrogate, > U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // `s` must not be empty, because the lead byte is read without a size check; CheckEncoding
    // only calls this with an offset below the text size.
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    std::uint32_t cp;
    // C0 and C1 are refused as lead bytes since they could only start overlong two-byte forms of
    // ASCII; F5 to FF would start code points above U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of `s` counts as malformed instead of being read past the end.
    if (s.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // Holds the smallest code point each length may encode, indexed by length. For example, E0 80
    // 80 decodes to 0, which is below 0x800, so it is refused as overlong; ED A0 80 decodes to
    // 0xD800, a surrogate; F4 90 80 80 decodes to 0x110000, which is too large.
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// Reads one line of the file, reporting errors with positions inside it.
class LineParser {
public:
    LineParser(std::string_view line, std::size_t number, RegistryFileError* error)
        : line_(line), number_(number), error_(error) {}

    bool AtEnd() const { return pos_ >= line_.size(); }
    char Peek() const { return AtEnd() ? '\0' : line_[pos_]; }
    std::size_t Pos() const { return pos_; }
    void Advance(std::size_t n = 1) { pos_ += n; }
    std::string_view Rest() const { return line_.substr(pos_); }

    void SkipBlanks() {
        while (!AtEnd() && (line_[pos_] == ' ' || line_[pos_] == '\t'))
            ++pos_;
    }

    // `at` is a byte offset into the line and is turned into a character column. Fail always
    // returns false, so callers can end with `return p.Fail(...)`.
    bool Fail(std::size_t at, std::string message) const {
        error_->line = number_;
        error_->column = ColumnOf(at);
        error_->message = std::move(message);
        return false;
    }
    bool Fail(std::string message) const { return Fail(pos_, std::move(message)); }

    // Reads a quoted string with its escapes; the current character is the opening quote.
    bool ReadQuoted(std::wstring* out) {
        // Errors about an unterminated string point at the opening quote, not at the end of the
        // line.
        const std::size_t open = pos_;
        // Collects UTF-8 bytes and decodes them only at the closing quote, so multibyte characters
        // pass through byte by byte; CheckEncoding has already validated them.
        std::string bytes;
        ++pos_;
        while (true) {
            if (AtEnd())
                return Fail(open, "unterminated string");
            char c = line_[pos_];
            if (c == '"') {
                ++pos_;
                break;
            }
            if (c != '\\') {
                bytes.push_back(c);
                ++pos_;
                continue;
            }
            const std::size_t escape = pos_;
            ++pos_;
            if (AtEnd())
                return Fail(open, "unterminated string");
            switch (line_[pos_]) {
                case '\\':
                    bytes.push_back('\\');
                    break;
                case '"':
                    bytes.push_back('"');
                    break;
                case 'n':
                    bytes.push_back('\n');
                    break;
                case 'r':
                    bytes.push_back('\r');
                    break;
                case 't':
                    bytes.push_back('\t');
                    break;
                case 'x': {
                    int value = 0;
                    for (int i = 1; i <= 2; ++i) {
                        // A digit position past the end of the line reads as NUL, which HexDigit
                        // rejects.
                        int digit = HexDigit(pos_ + i < line_.size() ? line_[pos_ + i] : '\0');
                        if (digit < 0)
                            return Fail(escape, "\\x needs two hex digits");
                        value = value * 16 + digit;
                    }
                    // Only 01 to 7F are allowed. 00 would put a NUL into the text, and a byte from
                    // 80 up would be a lone UTF-8 byte, not a character. For example, \x1B gives
                    // ESC.
                    if (value == 0 || value >= 0x80)
                        return Fail(escape, "\\x must name a character from 01 to 7F");
                    bytes.push_back(static_cast<char>(value));
                    // Skips the two digits; the ++pos_ after the switch then skips the escape
                    // letter itself.
                    pos_ += 2;
                    break;
                }
                default:
                    return Fail(escape, "unknown escape sequence");
            }
            ++pos_;
        }
        *out = Utf8ToWide(bytes);
        return true;
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

private:
    // Columns count characters: every byte that does not continue a UTF-8 sequence.
    std::size_t ColumnOf(std::size_t at) const {
        // Column 1 is offset 0. In `"é"=x`, where é takes two bytes, the '=' sits at byte offset 4
        // and gets column 4, because the continuation byte A9 is not counted.
        std::size_t column = 1;
        for (std::size_t i = 0; i < at && i < line_.size(); ++i) {
            if ((static_cast<unsigned char>(line_[i]) & 0xC0) != 0x80)
                ++column;
        }
        return column;
    }

    std::string_view line_;
    std::size_t number_;
    RegistryFileError* error_;
    std::size_t pos_ = 0;
};

std::optional<RegistryRoot> RootFromName(std::wstring_view name) {
    for (auto root :
         {RegistryRoot::ClassesRoot, RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
        // Names must match in full, so a longer name that starts with a root name is not taken for
        // that root.
        if (name.size() == RegistryRootName(root).size() &&
            CompareRegistryNames(name, RegistryRootName(root)) == 0)
            return root;
    }
    return std::nullopt;
}

bool ParseKeyLine(LineParser& p, RegistryTree* tree, RegistryKey** current) {
    const std::string_view rest = p.Rest();
    // `[-` starts a key deletion in the REGEDIT4 format, which this reader refuses.
    if (rest.size() > 1 && rest[1] == '-')
        return p.Fail("key deletion lines are not supported in a registry file");
    // The last ']' on the line ends the path, so key names may themselves contain ']'. Only blanks
    // may follow it.
    std::size_t close = rest.rfind(']');
    if (close == std::string_view::npos)
        return p.Fail("missing ']' at the end of the key line");
    for (std::size_t i = close + 1; i < rest.size(); ++i) {
        if (rest[i] != ' ' && rest[i] != '\t')
            return p.Fail(p.Pos() + i, "unexpected text after ']'");
    }
    // The text up to the first backslash is the root name, and the rest goes to CreatePath, which
    // creates missing keys and returns null for a path it refuses. For example,
    // `[HKEY_CURRENT_USER\]` leaves an empty subpath and fails.
    const std::wstring path = Utf8ToWide(rest.substr(1, close - 1));
    const std::size_t sep = path.find(L'\\');
    const std::wstring_view rootName = std::wstring_view(path).substr(0, sep);
    std::optional<RegistryRoot> root = RootFromName(rootName);
    if (!root)
        return p.Fail(p.Pos() + 1, "unknown root key '" + WideToUtf8(rootName) + "'");
    // A line that names only a root, such as [HKEY_LOCAL_MACHINE], selects that root itself.
    RegistryKey* key = &tree->Root(*root);
    if (sep != std::wstring::npos) {
        std::wstring_view subpath = std::wstring_view(path).substr(sep + 1);
        if (subpath.empty() || (key = key->CreatePath(subpath)) == nullptr)
            return p.Fail(p.Pos() + 1, "malformed key path");
    }
    *current = key;
    return true;
}

bool ParseValueLine(LineParser& p, RegistryKey* current) {
    // `current` stays null until the first key line has been read.
    if (current == nullptr)
        return p.Fail("value line before the first [key] line");
    std::wstring name;
    const std::size_t nameAt = p.Pos();
    if (p.Peek() == '@') {
        p.Advance();
    } else if (!p.ReadQuoted(&name)) {
        return false;
    } else if (name.empty()) {
        // `""=` is refused because the default value has only one spelling, `@`.
        return p.Fail(nameAt, "empty value name; the default value is written @");
    } else if (!IsValidValueName(name)) {
        return p.Fail(nameAt, "invalid value name");
    }
    p.SkipBlanks();
    if (p.Peek() != '=')
        return p.Fail("expected '=' after the value name");
    p.Advance();
    p.SkipBlanks();
    const std::size_t dataAt = p.Pos();
    if (p.Peek() == '"') {
        std::wstring text;
        if (!p.ReadQuoted(&text))
            return false;
        if (!current->SetString(name, text))
            return p.Fail(dataAt, "string holds a character the registry cannot store");
    } else if (p.Rest().size() >= 6 &&
               CompareRegistryNames(Utf8ToWide(p.Rest().substr(0, 6)), L"dword:") == 0) {
        // The `dword:` prefix is matched with CompareRegistryNames, the same comparison used for
        // root names; the hex digits follow directly after it.
        p.Advance(6);
        DWORD number = 0;
        std::size_t digits = 0;
        // Reads hex digits up to the first other character. More than 8 digits would overflow the
        // 32-bit DWORD. For example, dword:0000000a gives 10, and dword: followed by nothing fails
        // with no digits.
        for (int d; (d = LineParser::HexDigit(p.Peek())) >= 0; p.Advance()) {
            if (++digits > 8)
                return p.Fail("dword has more than 8 hex digits");
            number = number * 16 + static_cast<DWORD>(d);
        }
        if (digits == 0)
            return p.Fail("dword: needs 1 to 8 hex digits");
        current->SetDword(name, number);
    } else if (p.Peek() == '-') {
        return p.Fail("value deletion lines are not supported in a registry file");
    } else if (p.Rest().substr(0, 3) == "hex") {
        return p.Fail("only string and dword values are supported");
    } else {
        return p.Fail("expected a quoted string or dword: after '='");
    }
    // Only blanks may follow the data, so a trailing `; comment` on a value line is refused.
    p.SkipBlanks();
    if (!p.AtEnd())
        return p.Fail("unexpected text after the value");
    return true;
}

// Checks the whole text for NUL bytes and malformed UTF-8 before anything is decoded.
bool CheckEncoding(std::string_view text, RegistryFileError* error) {
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\n') {
            ++line;
            lineStart = ++i;
            continue;
        }
        // NUL is refused separately because Utf8SequenceLength would accept it as a one-byte
        // sequence.
        std::size_t length = text[i] == '\0' ? 0 : Utf8SequenceLength(text.substr(i));
        if (length == 0) {
            // The parser is given the text from the start of the offending line; only the offset
            // up to the bad byte is used to work out the column.
            LineParser p(text.substr(lineStart), line, error);
            return p.Fail(i - lineStart,
                          text[i] == '\0' ? "NUL byte in the registry file" : "malformed UTF-8");
        }
        i += length;
    }
    return true;
}

// Writes text so that ReadQuoted returns it unchanged. The five named escapes come first, then any
// other character below U+0020 and U+007F as \xHH, and everything else as UTF-8. For example,
// U+001B becomes \x1B.
void AppendQuoted(std::string& out, std::wstring_view text) {
    out.push_back('"');
    for (wchar_t c : text) {
        switch (c) {
            case L'\\':
                out += "\\\\";
                break;
            case L'"':
                out += "\\\"";
                break;
            case L'\n':
                out += "\\n";
                break;
            case L'\r':
                out += "\\r";
                break;
            case L'\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += WideToUtf8(std::wstring_view(&c, 1));
                }
        }
    }
    out.push_back('"');
}

void AppendKey(std::string& out, const RegistryKey& key, const std::string& path, bool isRoot) {
    // Roots always exist, so a root gets a block only when it has values. Every other key gets a
    // block even when it is empty, so the key exists again after parsing.
    if (!isRoot || !key.Values().empty()) {
        out += '[';
        out += path;
        out += "]\n";
        for (const RegistryValue& value : key.Values()) {
            if (value.name.empty())
                out += '@';
            else
                AppendQuoted(out, value.name);
            out += '=';
            if (value.type == REG_DWORD) {
                char buf[16];
                // Always 8 lowercase hex digits, within the reader's 8-digit limit; for example,
                // 10 is written as dword:0000000a.
                std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(value.number));
                out += buf;
            } else {
                AppendQuoted(out, value.text);
            }
            out += '\n';
        }
        out += '\n';
    }
    // A key's block comes before the blocks of its subkeys. Their paths extend this one by a
    // backslash and the subkey name, so parents are created before children on reading.
    for (const RegistryKey& subkey : key.Subkeys())
        AppendKey(out, subkey, path + '\\' + WideToUtf8(subkey.Name()), false);
}

}  // namespace

bool ParseRegistryFile(std::string_view text, RegistryTree* tree, RegistryFileError* error) {
    *tree = RegistryTree();
    *error = RegistryFileError();
    // A zero-byte file is an empty registry and needs no header.
    if (text.empty())
        return true;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    // From here on every line is valid UTF-8 without NUL, so the decoding done while parsing
    // cannot meet bad bytes.
    if (!CheckEncoding(text, error))
        return false;

    RegistryKey* current = nullptr;
    std::size_t number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without '\n' takes the rest of the text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Handles CR LF endings; only the single CR right before the newline is dropped.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        LineParser p(line, ++number, error);
        if (number == 1) {
            std::string_view header = line;
            while (!header.empty() && (header.back() == ' ' || header.back() == '\t'))
                header.remove_suffix(1);
            if (header != kHeader)
                return p.Fail("missing REGEDIT4 header");
            continue;
        }
        p.SkipBlanks();
        // Leading blanks are allowed; lines that are blank or start with ';' after them are
        // skipped.
        if (p.AtEnd() || p.Peek() == ';')
            continue;
        if (p.Peek() == '[') {
            if (!ParseKeyLine(p, tree, &current))
                return false;
        } else if (p.Peek() == '@' || p.Peek() == '"') {
            if (!ParseValueLine(p, current))
                return false;
        } else {
            return p.Fail("expected a [key] line or a value line");
        }
    }
    return true;
}

std::string FormatRegistryFile(const RegistryTree& tree) {
    // Writes the header and a blank line, then the roots in the same order that RootFromName tries
    // them.
    std::string out(kHeader);
    out += "\n\n";
    for (auto root :
         {RegistryRoot::ClassesRoot, RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
        AppendKey(out, tree.Root(root), WideToUtf8(RegistryRootName(root)), true);
    }
    return out;
}

}  // namespace norvanesa::com
