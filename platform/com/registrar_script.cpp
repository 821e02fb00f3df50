/*
 * Turns registry-script text into a RegistrarScript tree and applies or reverses it on a
 * RegistryTree. Parser reads tokens separated by white space, with one token of lookahead,
 * expanding %NAME% and doubled quotes as it scans. It builds root blocks of nested entries by
 * recursive descent over braces. The first error stops parsing and is recorded with its line and
 * column. Register and Unregister then walk each block depth first in script order, creating or
 * removing keys and values as the modifiers direct.
 */
#include "platform/com/registrar_script.h"

#include <cstdint>

#include "platform/com/text.h"

namespace norvanesa::com {
namespace {

// Word is bare text and Quoted is text in single quotes. line and column are 1-based and mark
// where the token starts.
struct Token {
    enum class Kind { End, Word, Quoted, Open, Close, Equals };
    Kind kind = Kind::End;
    std::wstring text;  // replacements expanded, '' unescaped
    std::size_t line = 0;
    std::size_t column = 0;

    // Both kinds serve as names and values, so a quoted 'HKCR' is a name, not a keyword.
    bool IsName() const { return kind == Kind::Word || kind == Kind::Quoted; }
    // A keyword is a bare word; quoting a keyword makes it a name.
    bool Is(std::wstring_view keyword) const {
        // The length check comes before CompareRegistryNames, which returns 0 for a match.
        return kind == Kind::Word && text.size() == keyword.size() &&
               CompareRegistryNames(text, keyword) == 0;
    }
};

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f';
}

class Parser {
public:
    Parser(std::wstring_view text, const RegistrarReplacements& replacements,
           RegistrarScriptError* error)
        : text_(text), replacements_(replacements), error_(error) {}

    // Reads root blocks until the end of the text; empty text gives no blocks and succeeds.
    bool Parse(RegistrarScript* script) {
        while (true) {
            Token token;
            if (!Next(&token))
                return false;
            if (token.kind == Token::Kind::End)
                return true;
            RegistrarBlock block;
            if (token.Is(L"HKCR") || token.Is(L"HKEY_CLASSES_ROOT"))
                block.root = RegistryRoot::ClassesRoot;
            else if (token.Is(L"HKLM") || token.Is(L"HKEY_LOCAL_MACHINE"))
                block.root = RegistryRoot::LocalMachine;
            else if (token.Is(L"HKCU") || token.Is(L"HKEY_CURRENT_USER"))
                block.root = RegistryRoot::CurrentUser;
            else
                return Fail(token,
                            "expected a root key (HKCR, HKLM or HKCU), found " + Describe(token));
            Token open;
            if (!Next(&open))
                return false;
            if (open.kind != Token::Kind::Open)
                return Fail(open, "expected '{' after the root key, found " + Describe(open));
            // The root's own braces count as depth 1.
            if (!ParseBody(open, 1, &block.entries))
                return false;
            script->blocks.push_back(std::move(block));
        }
    }

private:
    // Parses entries up to the '}' that closes `open`.
    bool ParseBody(const Token& open, std::size_t depth, std::vector<RegistrarEntry>* entries) {
        // Keeps recursion bounded however many braces the text opens.
        if (depth > kMaxRegistrarNesting)
            return Fail(open, "braces nested deeper than " + std::to_string(kMaxRegistrarNesting) +
                                  " levels");
        while (true) {
            Token token;
            if (!Next(&token))
                return false;
            if (token.kind == Token::Kind::Close)
                return true;
            if (token.kind == Token::Kind::End)
                return Fail(open, "'{' is never closed");
            RegistrarEntry entry;
            if (token.Is(L"val")) {
                if (!ParseValueEntry(&entry))
                    return false;
                entries->push_back(std::move(entry));
                continue;
            }
            // A modifier is followed by the key name; a second modifier is refused.
            if (token.Is(L"NoRemove") || token.Is(L"ForceRemove") || token.Is(L"Delete")) {
                entry.modifier = token.Is(L"NoRemove")      ? RegistrarEntry::Modifier::NoRemove
                                 : token.Is(L"ForceRemove") ? RegistrarEntry::Modifier::ForceRemove
                                                            : RegistrarEntry::Modifier::Delete;
                if (!Next(&token))
                    return false;
                if (token.Is(L"NoRemove") || token.Is(L"ForceRemove") || token.Is(L"Delete"))
                    return Fail(token, "only one of NoRemove, ForceRemove and Delete may be given");
            }
            if (!token.IsName())
                return Fail(token, "expected a key name, found " + Describe(token));
            if (!IsValidKeyName(token.text))
                return Fail(token, "invalid key name '" + WideToUtf8(token.text) +
                                       "' (1 to 255 characters, no backslash or control "
                                       "character)");
            entry.name = std::move(token.text);
            Token next;
            // Peeking lets a name followed by neither '=' nor '{' end the entry without consuming
            // anything, so "Foo Bar" gives two sibling keys.
            if (!Peek(&next))
                return false;
            // "Foo = s 'x'" sets the key's default value, which SetData later writes under the
            // empty name.
            if (next.kind == Token::Kind::Equals) {
                // The token is already peeked, so Next only hands it back and cannot fail.
                Next(&next);
                entry.data.emplace();
                if (!ParseData(&*entry.data))
                    return false;
                // Peeks again so that a '{' may follow the default value.
                if (!Peek(&next))
                    return false;
            }
            if (next.kind == Token::Kind::Open) {
                Next(&next);
                if (!ParseBody(next, depth + 1, &entry.children))
                    return false;
            }
            entries->push_back(std::move(entry));
        }
    }

    // After 'val': name '=' value.
    bool ParseValueEntry(RegistrarEntry* entry) {
        entry->kind = RegistrarEntry::Kind::Value;
        Token name;
        if (!Next(&name))
            return false;
        if (!name.IsName())
            return Fail(name, "expected a value name after 'val', found " + Describe(name));
        if (!IsValidValueName(name.text))
            return Fail(name, "invalid value name");
        entry->name = std::move(name.text);
        Token equals;
        if (!Next(&equals))
            return false;
        if (equals.kind != Token::Kind::Equals)
            return Fail(equals, "expected '=' after the value name, found " + Describe(equals));
        entry->data.emplace();
        return ParseData(&*entry->data);
    }

    // After '=': a type letter and the data.
    bool ParseData(RegistrarData* data) {
        Token type;
        if (!Next(&type))
            return false;
        const bool isString = type.Is(L"s");
        if (!isString && !type.Is(L"d")) {
            // b and m are recognised only to give a clearer message.
            if (type.Is(L"b") || type.Is(L"m"))
                return Fail(type, "only s (string) and d (dword) values are supported");
            return Fail(type, "expected a value type (s or d) after '=', found " + Describe(type));
        }
        Token value;
        if (!Next(&value))
            return false;
        // Quoted and bare values are both accepted: "d 5" and "d '5'" read the same.
        if (!value.IsName())
            return Fail(value, "expected the value after '" + WideToUtf8(type.text) + "', found " +
                                   Describe(value));
        if (isString) {
            if (!IsValidStringData(value.text))
                return Fail(value, "the string holds a character the registry cannot store");
            data->type = REG_SZ;
            data->text = std::move(value.text);
            return true;
        }
        data->type = REG_DWORD;
        if (!ParseNumber(value.text, &data->number))
            return Fail(value, "'" + WideToUtf8(value.text) +
                                   "' is not a 32-bit number (decimal or 0x hex)");
        return true;
    }

    // For example, "0x1F" gives 31 and "4294967296" fails. A bare "0x" is read as decimal and
    // fails at 'x'. The check after each digit keeps value below 2^36, so the uint64 never
    // overflows.
    static bool ParseNumber(std::wstring_view text, DWORD* number) {
        unsigned base = 10;
        if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        if (text.empty())
            return false;
        std::uint64_t value = 0;
        for (wchar_t c : text) {
            unsigned digit;
            if (c >= L'0' && c <= L'9')
                digit = static_cast<unsigned>(c - L'0');
            else if (base == 16 && c >= L'a' && c <= L'f')
                digit = static_cast<unsigned>(c - L'a' + 10);
            else if (base == 16 && c >= L'A' && c <= L'F')
                digit = static_cast<unsigned>(c - L'A' + 10);
            else
                return false;
            value = value * base + digit;
            if (value > 0xFFFFFFFFull)
                return false;
        }
        *number = static_cast<DWORD>(value);
        return true;
    }

    // The scanned token is cached in peekedToken_ until Next takes it. A scan error is reported
    // once, from here.
    bool Peek(Token* token) {
        if (!peeked_) {
            if (!Scan(&peekedToken_))
                return false;
            peeked_ = true;
        }
        *token = peekedToken_;
        return true;
    }

    bool Next(Token* token) {
        if (peeked_) {
            peeked_ = false;
            *token = std::move(peekedToken_);
            return true;
        }
        return Scan(token);
    }

    // Returns L'\0' past the end, so looking one character beyond the closing quote is harmless.
    wchar_t At(std::size_t i) const { return i < text_.size() ? text_[i] : L'\0'; }

    // Only white space passes through Step, since words stop at white space and quoted strings
    // fail at a newline. So line_ counts every newline.
    void Step() {
        if (text_[pos_] == L'\n') {
            ++line_;
            lineStart_ = pos_ + 1;
        }
        ++pos_;
    }

    // Reads the next token from the text.
    bool Scan(Token* token) {
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            Step();
        token->line = line_;
        // The column counts wchar_t units from the start of the current line, plus one.
        token->column = pos_ - lineStart_ + 1;
        token->text.clear();
        if (pos_ >= text_.size()) {
            token->kind = Token::Kind::End;
            return true;
        }
        if (text_[pos_] == L'\'')
            return ScanQuoted(token);
        const std::size_t start = pos_;
        // A word ends only at white space, so "Foo{" is one word, not a name and a brace.
        while (pos_ < text_.size() && !IsBlank(text_[pos_]))
            ++pos_;
        const std::wstring_view word = text_.substr(start, pos_ - start);
        // '{', '}' and '=' are tokens only when they stand alone.
        if (word == L"{" || word == L"}" || word == L"=") {
            token->kind = word == L"{"   ? Token::Kind::Open
                          : word == L"}" ? Token::Kind::Close
                                         : Token::Kind::Equals;
            return true;
        }
        token->kind = Token::Kind::Word;
        // Bare words are expanded too, so an unquoted %MODULE% works.
        return Expand(word, start, &token->text);
    }

    bool ScanQuoted(Token* token) {
        token->kind = Token::Kind::Quoted;
        const std::size_t open = pos_++;
        std::size_t segmentStart = pos_;
        while (true) {
            // The error is reported at the opening quote, because strings may not span lines.
            if (pos_ >= text_.size() || text_[pos_] == L'\n' || text_[pos_] == L'\r') {
                pos_ = open;
                return FailAt(open, "unterminated string (strings end on the same line)");
            }
            if (text_[pos_] != L'\'') {
                ++pos_;
                continue;
            }
            // A quote ends the string unless it is doubled.
            if (!Expand(text_.substr(segmentStart, pos_ - segmentStart), segmentStart,
                        &token->text))
                return false;
            // For example, 'it''s' gives it's. Each side of a doubled quote is expanded
            // separately, so a %NAME% pair cannot span it.
            if (At(pos_ + 1) == L'\'') {
                token->text.push_back(L'\'');
                pos_ += 2;
                segmentStart = pos_;
                continue;
            }
            ++pos_;
            return true;
        }
    }

    // Appends `raw` (which starts at text offset `at`) with %% and %NAME% expanded.
    bool Expand(std::wstring_view raw, std::size_t at, std::wstring* out) {
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != L'%') {
                out->push_back(raw[i]);
                continue;
            }
            // The closing '%' is looked for only inside raw, so a pair must lie within one word or
            // one quote-free segment.
            const std::size_t close = raw.find(L'%', i + 1);
            if (close == std::wstring_view::npos)
                return FailAt(at + i, "'%' without a closing '%' (write %% for a percent sign)");
            const std::wstring_view name = raw.substr(i + 1, close - i - 1);
            // "%%" has an empty name and yields one "%".
            if (name.empty()) {
                out->push_back(L'%');
            } else {
                auto found = replacements_.find(name);
                if (found == replacements_.end())
                    return FailAt(at + i, "unknown replacement %" + WideToUtf8(name) + "%");
                // Values are appended as stored and not expanded again, so a "%" inside a value
                // stays literal.
                out->append(found->second);
            }
            // i moves to the closing '%', and the loop step then passes it.
            i = close;
        }
        return true;
    }

    static std::string Describe(const Token& token) {
        switch (token.kind) {
            case Token::Kind::End:
                return "the end of the script";
            case Token::Kind::Open:
                return "'{'";
            case Token::Kind::Close:
                return "'}'";
            case Token::Kind::Equals:
                return "'='";
            default:
                return "'" + WideToUtf8(token.text) + "'";
        }
    }

    // Returns false so that callers can write return Fail(...).
    bool Fail(const Token& token, std::string message) {
        error_->line = token.line;
        error_->column = token.column;
        error_->message = std::move(message);
        return false;
    }

    // Reports a position on the current line of the scanner.
    bool FailAt(std::size_t offset, std::string message) {
        error_->line = line_;
        // This holds because words and quoted strings never span lines, so the offset lies on the
        // scanner's current line.
        error_->column = offset - lineStart_ + 1;
        error_->message = std::move(message);
        return false;
    }

    std::wstring_view text_;
    // The replacement table is only referenced, so it must outlive the parser.
    // ParseRegistrarScript uses the parser only within the call.
    const RegistrarReplacements& replacements_;
    RegistrarScriptError* error_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t lineStart_ = 0;
    bool peeked_ = false;
    Token peekedToken_;
};

void SetData(RegistryKey& key, std::wstring_view name, const RegistrarData& data) {
    if (data.type == REG_DWORD)
        key.SetDword(name, data.number);
    else
        key.SetString(name, data.text);
}

// Delete removes the key and stops there. ForceRemove removes it and then recreates it, so earlier
// contents are gone. Otherwise the key is created or reused, its data written, and the children
// handled beneath it.
void Register(const std::vector<RegistrarEntry>& entries, RegistryKey& parent) {
    for (const RegistrarEntry& entry : entries) {
        if (entry.kind == RegistrarEntry::Kind::Value) {
            SetData(parent, entry.name, *entry.data);
            continue;
        }
        if (entry.modifier == RegistrarEntry::Modifier::Delete ||
            entry.modifier == RegistrarEntry::Modifier::ForceRemove)
            parent.DeleteSubkey(entry.name);
        if (entry.modifier == RegistrarEntry::Modifier::Delete)
            continue;
        RegistryKey* key = parent.CreateSubkey(entry.name);
        if (key == nullptr)
            continue;  // not reached: the parser checked the name
        if (entry.data)
            SetData(*key, L"", *entry.data);
        Register(entry.children, *key);
    }
}

// Values are deleted by name. Delete entries are ignored, since they only act on register. Keys
// that are missing are skipped together with their children. ForceRemove drops the whole subtree.
void Unregister(const std::vector<RegistrarEntry>& entries, RegistryKey& parent) {
    for (const RegistrarEntry& entry : entries) {
        if (entry.kind == RegistrarEntry::Kind::Value) {
            parent.DeleteValue(entry.name);
            continue;
        }
        if (entry.modifier == RegistrarEntry::Modifier::Delete)
            continue;
        RegistryKey* key = parent.FindSubkey(entry.name);
        if (key == nullptr)
            continue;
        if (entry.modifier == RegistrarEntry::Modifier::ForceRemove) {
            parent.DeleteSubkey(entry.name);
            continue;
        }
        Unregister(entry.children, *key);
        // Only subkeys keep a key alive; its values do not. For example, unregistering "NoRemove
        // CLSID { {id} = s 'x' { InprocServer32 = s 'p' } }" deletes InprocServer32, then the now
        // empty {id}, but keeps CLSID.
        if (entry.modifier != RegistrarEntry::Modifier::NoRemove && key->Subkeys().empty())
            parent.DeleteSubkey(entry.name);
    }
}

}  // namespace

// Both outputs are reset first. On failure, script may still hold the blocks completed before the
// error, so callers use it only on true.
bool ParseRegistrarScript(std::wstring_view text, const RegistrarReplacements& replacements,
                          RegistrarScript* script, RegistrarScriptError* error) {
    *script = RegistrarScript();
    *error = RegistrarScriptError();
    return Parser(text, replacements, error).Parse(script);
}

void ApplyRegistrarScript(const RegistrarScript& script, RegistrarAction action,
                          RegistryTree* tree) {
    // Blocks and entries run in script order, so a later entry sees what an earlier ForceRemove or
    // Delete has done.
    for (const RegistrarBlock& block : script.blocks) {
        RegistryKey& root = tree->Root(block.root);
        if (action == RegistrarAction::Register)
            Register(block.entries, root);
        else
            Unregister(block.entries, root);
    }
}

}  // namespace norvanesa::com
