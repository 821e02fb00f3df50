"""Recursive-descent parser for the MIDL subset: builds the parse tree of one file."""

from . import syntax as s
from .errors import IdlError
from .lexer import EOF, IDENT, NUMBER, PUNCT, STRING, tokenize

# Words that combine into one base type name ("unsigned long", "long long").
_SIZE_WORDS = ("char", "short", "int", "long", "hyper", "__int64", "small")

# Attributes whose argument is taken as raw text rather than an expression.
_RAW_ATTRIBUTES = ("uuid", "version", "custom")


class Parser:
    def __init__(self, text, filename):
        self.filename = filename
        self.toks = tokenize(text, filename)
        self.i = 0
        self.text = text

    # -- token helpers -------------------------------------------------------------
    @property
    def tok(self):
        return self.toks[self.i]

    def peek(self, n=1):
        return self.toks[min(self.i + n, len(self.toks) - 1)]

    def take(self):
        t = self.toks[self.i]
        if t.kind != EOF:
            self.i += 1
        return t

    def error(self, message, tok=None):
        return IdlError((tok or self.tok).location, message)

    def describe(self, tok):
        if tok.kind == EOF:
            return "end of file"
        return f"'{tok.text}'"

    def expect_punct(self, text, context=""):
        if not self.tok.is_punct(text):
            where = f" {context}" if context else ""
            raise self.error(f"expected '{text}'{where}, found {self.describe(self.tok)}")
        return self.take()

    def accept_punct(self, text):
        if self.tok.is_punct(text):
            return self.take()
        return None

    def expect_ident(self, what="a name"):
        if self.tok.kind != IDENT:
            raise self.error(f"expected {what}, found {self.describe(self.tok)}")
        return self.take()

    def expect_string(self, what="a string literal"):
        if self.tok.kind != STRING:
            raise self.error(f"expected {what}, found {self.describe(self.tok)}")
        value = self.take().value
        while self.tok.kind == STRING:  # adjacent literals concatenate
            value += self.take().value
        return value

    # -- file ----------------------------------------------------------------------
    def parse_file(self):
        f = s.FileSyntax(self.filename)
        while self.tok.kind != EOF:
            if self.accept_punct(";"):
                continue
            if self.tok.is_ident("import"):
                self.take()
                while True:
                    loc = self.tok.location
                    f.imports.append(s.ImportDecl(self.expect_string("a file name"), loc))
                    if not self.accept_punct(","):
                        break
                self.expect_punct(";", "after import")
                continue
            if self.tok.is_ident("cpp_quote"):
                self.cpp_quote()
                continue
            f.decls.append(self.declaration(in_library=False))
        return f

    def cpp_quote(self):
        self.take()
        self.expect_punct("(", "after cpp_quote")
        self.expect_string()
        self.expect_punct(")", "after the cpp_quote text")

    def declaration(self, in_library):
        attrs = self.attributes() if self.tok.is_punct("[") else []
        t = self.tok
        if t.is_ident("interface"):
            return self.interface(attrs)
        if t.is_ident("typedef"):
            if attrs:
                raise self.error("attributes of a typedef go after the word typedef", t)
            return self.typedef()
        if t.is_ident("enum"):
            decl = self.enum_body(attrs, typedef=False)
            self.expect_punct(";", "after the enumeration")
            return decl
        if t.is_ident("coclass"):
            return self.coclass(attrs)
        if t.is_ident("library"):
            if in_library:
                raise self.error("a library cannot contain another library", t)
            return self.library(attrs)
        if t.kind == IDENT and t.text in ("dispinterface", "module", "struct", "union",
                                          "const"):
            raise self.error(f"'{t.text}' declarations are not supported", t)
        raise self.error(f"expected a declaration, found {self.describe(t)}")

    # -- attributes ----------------------------------------------------------------
    def attributes(self):
        self.expect_punct("[")
        attrs = []
        if self.accept_punct("]"):
            return attrs
        while True:
            attrs.append(self.attribute())
            if self.accept_punct("]"):
                return attrs
            self.expect_punct(",", "between attributes")

    def attribute(self):
        name_tok = self.expect_ident("an attribute name")
        name = name_tok.text
        if not self.tok.is_punct("("):
            return s.Attr(name, [], None, name_tok.location)
        open_tok = self.take()
        if name in _RAW_ATTRIBUTES:
            depth = 0
            while not (self.tok.is_punct(")") and depth == 0):
                if self.tok.kind == EOF or self.tok.is_punct("]") or self.tok.is_punct(";"):
                    raise self.error(f"expected ')' to close {name}(", self.tok)
                if self.tok.is_punct("("):
                    depth += 1
                elif self.tok.is_punct(")"):
                    depth -= 1
                self.take()
            close_tok = self.take()
            raw = self.text[open_tok.end:close_tok.start].strip()
            if len(raw) >= 2 and raw[0] == '"' and raw[-1] == '"':
                raw = raw[1:-1].strip()
            return s.Attr(name, [], raw, name_tok.location)
        args = []
        if not self.tok.is_punct(")"):
            while True:
                args.append(self.expression())
                if not self.accept_punct(","):
                    break
        self.expect_punct(")", f"to close {name}(")
        return s.Attr(name, args, None, name_tok.location)

    # -- constant expressions ------------------------------------------------------
    _BINARY_LEVELS = (("|",), ("^",), ("&",), ("<<", ">>"), ("+", "-"), ("*", "/", "%"))

    def expression(self, level=0):
        if level == len(self._BINARY_LEVELS):
            return self.unary()
        left = self.expression(level + 1)
        while self.tok.kind == PUNCT and self.tok.text in self._BINARY_LEVELS[level]:
            op = self.take()
            right = self.expression(level + 1)
            left = s.Binary(op.text, left, right, op.location)
        return left

    def unary(self):
        t = self.tok
        if t.kind == PUNCT and t.text in ("-", "+", "~", "!"):
            self.take()
            return s.Unary(t.text, self.unary(), t.location)
        if t.is_punct("("):
            self.take()
            e = self.expression()
            self.expect_punct(")", "to close the parenthesis")
            return e
        if t.kind == NUMBER:
            if t.value is None:
                raise self.error(f"malformed number '{t.text}'", t)
            self.take()
            return s.Num(t.value, t.text, t.location)
        if t.kind == STRING:
            return s.Str(self.expect_string(), t.location)
        if t.kind == IDENT:
            self.take()
            return s.Name(t.text, t.location)
        raise self.error(f"expected a constant, found {self.describe(t)}")

    # -- types ---------------------------------------------------------------------
    def type_spec(self):
        start = self.tok
        const = False
        if self.tok.is_ident("const"):
            self.take()
            const = True
        t = self.tok
        if t.is_ident("SAFEARRAY"):
            self.take()
            self.expect_punct("(", "after SAFEARRAY")
            element = self.type_spec()
            self.expect_punct(")", "to close SAFEARRAY(")
            type_spec = s.TypeSpec("SAFEARRAY", t.location, element=element, const=const)
        elif t.is_ident("enum"):
            self.take()
            type_spec = s.TypeSpec(self.expect_ident("an enumeration name").text, t.location,
                              const=const)
        elif t.is_ident("struct") or t.is_ident("union"):
            raise self.error(f"'{t.text}' types are not supported", t)
        elif t.kind == IDENT and t.text in ("unsigned", "signed") + _SIZE_WORDS:
            type_spec = s.TypeSpec(self.integer_words(), t.location, const=const)
        elif t.kind == IDENT:
            self.take()
            type_spec = s.TypeSpec(t.text, t.location, const=const)
        else:
            raise self.error(f"expected a type, found {self.describe(start)}")
        while self.tok.is_punct("*") or self.tok.is_ident("const"):
            if self.take().text == "*":
                type_spec.pointers += 1
        return type_spec

    def integer_words(self):
        words = []
        if self.tok.is_ident("unsigned") or self.tok.is_ident("signed"):
            words.append(self.take().text)
        while self.tok.kind == IDENT and self.tok.text in _SIZE_WORDS:
            words.append(self.take().text)
        # "short int" and "long int" are "short" and "long".
        if len(words) >= 2 and words[-1] == "int" and words[-2] in ("short", "long"):
            words.pop()
        return " ".join(words)

    # -- interfaces ----------------------------------------------------------------
    def interface(self, attrs):
        kw = self.take()
        name = self.expect_ident("an interface name")
        decl = s.InterfaceDecl(attrs, name.text, name.location)
        if self.accept_punct(";"):
            if attrs:
                raise self.error("a forward declaration takes no attributes", kw)
            decl.forward = True
            return decl
        if self.accept_punct(":"):
            base = self.expect_ident("a base interface name")
            decl.base = base.text
            decl.base_location = base.location
        self.expect_punct("{", "to open the interface body")
        while not self.accept_punct("}"):
            if self.tok.kind == EOF:
                raise self.error(f"interface {name.text} is not closed")
            if self.tok.is_ident("cpp_quote"):
                self.cpp_quote()
                continue
            decl.methods.append(self.method())
        self.accept_punct(";")
        return decl

    def method(self):
        attrs = self.attributes() if self.tok.is_punct("[") else []
        ret = self.type_spec()
        name = self.expect_ident("a method name")
        self.expect_punct("(", "to open the parameter list")
        params = []
        if self.tok.is_ident("void") and self.peek().is_punct(")"):
            self.take()
        elif not self.tok.is_punct(")"):
            while True:
                params.append(self.parameter())
                if not self.accept_punct(","):
                    break
        self.expect_punct(")", "to close the parameter list")
        self.expect_punct(";", "after the method")
        return s.MethodDecl(attrs, ret, name.text, params, name.location)

    def parameter(self):
        attrs = self.attributes() if self.tok.is_punct("[") else []
        ptype = self.type_spec()
        name = self.expect_ident("a parameter name")
        if self.tok.is_punct("["):
            raise self.error("array parameters are not supported; use SAFEARRAY(type)")
        return s.ParamDecl(attrs, ptype, name.text, name.location)

    # -- enumerations --------------------------------------------------------------
    def typedef(self):
        self.take()
        attrs = self.attributes() if self.tok.is_punct("[") else []
        if not self.tok.is_ident("enum"):
            raise self.error("only enumerations can be declared with typedef", self.tok)
        decl = self.enum_body(attrs, typedef=True)
        name = self.expect_ident("the name of the enumeration type")
        decl.name = name.text
        decl.location = name.location
        self.expect_punct(";", "after the typedef")
        return decl

    def enum_body(self, attrs, typedef):
        kw = self.take()
        tag = None
        if self.tok.kind == IDENT:
            tag = self.take()
        elif not typedef:
            raise self.error("expected an enumeration name")
        self.expect_punct("{", "to open the enumeration")
        members = []
        while not self.accept_punct("}"):
            mattrs = self.attributes() if self.tok.is_punct("[") else []
            mname = self.expect_ident("an enumeration member")
            value = None
            if self.accept_punct("="):
                value = self.expression()
            members.append(s.EnumMemberDecl(mattrs, mname.text, value, mname.location))
            if not self.accept_punct(","):
                self.expect_punct("}", "after the enumeration member")
                break
        loc = tag.location if tag else kw.location
        return s.EnumDecl(attrs, tag.text if tag else None, tag.text if tag else None,
                          members, loc)

    # -- classes and libraries -----------------------------------------------------
    def coclass(self, attrs):
        self.take()
        name = self.expect_ident("a class name")
        self.expect_punct("{", "to open the class body")
        impls = []
        while not self.accept_punct("}"):
            iattrs = self.attributes() if self.tok.is_punct("[") else []
            kw = self.tok
            if kw.is_ident("dispinterface"):
                raise self.error("dispinterfaces are not supported", kw)
            if not kw.is_ident("interface"):
                raise self.error(f"expected 'interface', found {self.describe(kw)}")
            self.take()
            iname = self.expect_ident("an interface name")
            self.expect_punct(";", "after the interface name")
            impls.append(s.CoclassImplDecl(iattrs, iname.text, iname.location))
        self.accept_punct(";")
        return s.CoclassDecl(attrs, name.text, impls, name.location)

    def library(self, attrs):
        self.take()
        name = self.expect_ident("a library name")
        lib = s.LibraryDecl(attrs, name.text, name.location)
        self.expect_punct("{", "to open the library body")
        while not self.accept_punct("}"):
            if self.tok.kind == EOF:
                raise self.error(f"library {name.text} is not closed")
            if self.accept_punct(";"):
                continue
            if self.tok.is_ident("importlib"):
                self.take()
                self.expect_punct("(", "after importlib")
                loc = self.tok.location
                lib.importlibs.append(s.ImportLibDecl(self.expect_string("a library file"),
                                                      loc))
                self.expect_punct(")", "to close importlib(")
                self.expect_punct(";", "after importlib(...)")
                continue
            if self.tok.is_ident("cpp_quote"):
                self.cpp_quote()
                continue
            if self.tok.is_ident("import"):
                raise self.error("import belongs outside the library block")
            lib.decls.append(self.declaration(in_library=True))
        self.accept_punct(";")
        return lib


def parse(text, filename):
    return Parser(text, filename).parse_file()
