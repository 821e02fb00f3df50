"""Splits IDL source text into tokens.

Tokens are identifiers, numbers, string literals and punctuation. Comments (C and C++
style) and white space are dropped. Every token keeps its location and its offsets in
the source, so that the parser can take raw text (a uuid) from between two tokens.
"""

from .errors import IdlError, Location

IDENT = "ident"
NUMBER = "number"
STRING = "string"
PUNCT = "punct"
EOF = "eof"

# Longest first, so that "<<" wins over "<".
_PUNCTUATION = ("<<", ">>", "[", "]", "(", ")", "{", "}", ";", ",", ":", "=", "*", "<", ">",
                "+", "-", "/", "%", "&", "|", "^", "~", "!", "?", ".")

_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'",
            "a": "\a", "b": "\b", "f": "\f", "v": "\v", "?": "?"}


class Token:
    __slots__ = ("kind", "text", "value", "location", "start", "end")

    def __init__(self, kind, text, value, location, start, end):
        self.kind = kind
        self.text = text
        self.value = value
        self.location = location
        self.start = start
        self.end = end

    def is_punct(self, text):
        return self.kind == PUNCT and self.text == text

    def is_ident(self, text=None):
        return self.kind == IDENT and (text is None or self.text == text)

    def __repr__(self):
        return f"Token({self.kind}, {self.text!r}, {self.location})"


def _is_ident_start(c):
    return c.isascii() and (c.isalpha() or c == "_")


def _is_ident_part(c):
    return c.isascii() and (c.isalnum() or c == "_")


class Lexer:
    def __init__(self, text, filename):
        self.text = text
        self.filename = filename
        self.pos = 0
        self.line = 1
        self.line_start = 0

    def location(self, pos=None):
        pos = self.pos if pos is None else pos
        return Location(self.filename, self.line, pos - self.line_start + 1)

    def _advance_to(self, pos):
        """Moves to pos, keeping the line count right across newlines."""
        while self.pos < pos:
            newline = self.text.find("\n", self.pos, pos)
            if newline < 0:
                self.pos = pos
                break
            self.line += 1
            self.line_start = newline + 1
            self.pos = newline + 1

    def _skip_blanks_and_comments(self):
        text = self.text
        while self.pos < len(text):
            c = text[self.pos]
            if c in " \t\r\n\f\v":
                self._advance_to(self.pos + 1)
            elif text.startswith("//", self.pos):
                end = text.find("\n", self.pos)
                self._advance_to(len(text) if end < 0 else end)
            elif text.startswith("/*", self.pos):
                end = text.find("*/", self.pos + 2)
                if end < 0:
                    raise IdlError(self.location(), "unterminated comment")
                self._advance_to(end + 2)
            else:
                return

    def tokens(self):
        result = []
        while True:
            self._skip_blanks_and_comments()
            if self.pos >= len(self.text):
                result.append(Token(EOF, "", None, self.location(), self.pos, self.pos))
                return result
            result.append(self._next())

    def _next(self):
        text = self.text
        start = self.pos
        loc = self.location()
        c = text[start]
        if c == "#":
            raise IdlError(loc, "preprocessor directives are not supported")
        if (c == "L" and text.startswith('L"', start)) or c == '"':
            return self._string(start, loc)
        if _is_ident_start(c):
            end = start + 1
            while end < len(text) and _is_ident_part(text[end]):
                end += 1
            self._advance_to(end)
            word = text[start:end]
            return Token(IDENT, word, word, loc, start, end)
        if c.isascii() and c.isdigit() or (c == "." and start + 1 < len(text)
                                           and text[start + 1].isdigit()):
            return self._number(start, loc)
        for p in _PUNCTUATION:
            if text.startswith(p, start):
                self._advance_to(start + len(p))
                return Token(PUNCT, p, p, loc, start, start + len(p))
        raise IdlError(loc, f"unexpected character {c!r}")

    def _number(self, start, loc):
        text = self.text
        end = start
        # A number runs over digits, letters (hex digits, suffixes, exponents), dots and
        # the sign of an exponent; its meaning is decided by parse_number.
        while end < len(text):
            ch = text[end]
            if _is_ident_part(ch) or ch == ".":
                end += 1
            elif ch in "+-" and text[end - 1] in "eE" and not text[start:end].lower().startswith("0x"):
                end += 1
            else:
                break
        self._advance_to(end)
        word = text[start:end]
        # A malformed number is reported where it is used as one: the same characters
        # are fine inside the raw text of uuid(...).
        return Token(NUMBER, word, parse_number(word), loc, start, end)

    def _string(self, start, loc):
        text = self.text
        pos = start + (2 if text[start] == "L" else 1)
        chars = []
        while True:
            if pos >= len(text) or text[pos] == "\n":
                raise IdlError(loc, "unterminated string literal")
            c = text[pos]
            if c == '"':
                pos += 1
                break
            if c == "\\":
                if pos + 1 >= len(text):
                    raise IdlError(loc, "unterminated string literal")
                e = text[pos + 1]
                if e in _ESCAPES:
                    chars.append(_ESCAPES[e])
                    pos += 2
                elif e == "x":
                    end = pos + 2
                    while end < len(text) and text[end] in "0123456789abcdefABCDEF":
                        end += 1
                    if end == pos + 2:
                        raise IdlError(self.location(pos), "\\x escape without hex digits")
                    chars.append(chr(int(text[pos + 2:end], 16) & 0x10FFFF))
                    pos = end
                else:
                    raise IdlError(self.location(pos), f"unknown escape sequence '\\{e}'")
                continue
            chars.append(c)
            pos += 1
        self._advance_to(pos)
        return Token(STRING, text[start:pos], "".join(chars), loc, start, pos)


def parse_number(word):
    """Integer (decimal, hex, octal; u/l suffixes) or real literal; None when malformed."""
    w = word.lower()
    stripped = w.rstrip("ul")
    if stripped.startswith("0x"):
        digits = stripped[2:]
        if digits and all(ch in "0123456789abcdef" for ch in digits):
            return int(digits, 16)
        return None
    if stripped.isdigit():
        if len(stripped) > 1 and stripped.startswith("0"):
            if all(ch in "01234567" for ch in stripped):
                return int(stripped, 8)
            return None
        return int(stripped)
    real = w[:-1] if w.endswith("f") else w
    try:
        return float(real)
    except ValueError:
        return None


def tokenize(text, filename):
    return Lexer(text, filename).tokens()
