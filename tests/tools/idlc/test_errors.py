"""Malformed input: every error names file, line and column, and the command line exits
non-zero with that message on stderr."""

import io
import os
import tempfile
import unittest
from contextlib import redirect_stderr

from idlc_support import compile_error, uuid

from idlc.cli import main

U = uuid(2)
LIB = f"[uuid({uuid(1)})] library L {{ importlib(\"stdole2.tlb\");"

# One row per fault: source text, the text the error must point at (its first
# occurrence, or the occurrence after a "|" prefix), the message.
CASES = [
    # Lexical
    ("/* never closed", "/*", "unterminated comment"),
    ('import "oaidl.idl;\n', '"', "unterminated string literal"),
    ("#include <x.h>\n", "#", "preprocessor directives are not supported"),
    ("interface I @", "@", "unexpected character '@'"),
    # Syntax
    (f"[object, uuid({U})] interface I : IUnknown {{ HRESULT F() }};", "}",
     "expected ';' after the method, found '}'"),
    (f"[object, uuid({U})] interface I : IUnknown {{\n  HRESULT F([in] long a[4]);\n}};", "[4",
     "array parameters are not supported; use SAFEARRAY(type)"),
    (f"[object, uuid({U}] interface I : IUnknown {{}};", "]", "expected ')' to close uuid("),
    ("struct S { long a; };", "struct", "'struct' declarations are not supported"),
    (f"{LIB} library Inner {{}} }};", "library Inner",
     "a library cannot contain another library"),
    # Attributes
    (f"[object, uuid({U}), propget] interface I : IUnknown {{}};", "propget",
     "attribute 'propget' is not allowed on a interface"),
    (f"[object, uuid({U}), uuid({U})] interface I : IUnknown {{}};", "|uuid",
     "attribute 'uuid' given twice"),
    ("[object, uuid(1234-5678)] interface I : IUnknown {};", "uuid",
     "malformed uuid '1234-5678'"),
    (f"[uuid({uuid(1)}), version(x.y)] library L {{}};", "version",
     "malformed version 'x.y'"),
    (f"[object, uuid({U}), helpcontext] interface I : IUnknown {{}};", "helpcontext",
     "attribute 'helpcontext' needs a value"),
    # Names and types
    (f"[object, uuid({U})] interface I : INowhere {{}};", "INowhere",
     "unknown base interface 'INowhere'"),
    (f"[object, uuid({U})] interface I : IUnknown {{ HRESULT F([in] Mystery m); }};", "Mystery",
     "unknown type 'Mystery'"),
    ("[object] interface I : IUnknown {};", "I :", "interface I has no uuid"),
    (f"interface J; [object, uuid({U})] interface I : IUnknown {{ HRESULT F([in] J* j); }};",
     "J*", "interface J is declared but never defined"),
    (f"[object, uuid({U})] interface I : IUnknown {{ HRESULT F([in] IUnknown u); }};",
     "IUnknown u", "interface IUnknown can only be passed by pointer"),
    ("enum E { A = 1 }; enum F { A = 2 };", "A = 2", "'A' is already declared (declared at "),
    (f"[object, uuid({U})] interface I : I {{}};", "I :", "interface I derives from itself"),
    ("enum E { A = B + 1, B };", "B +", "unknown constant 'B'"),
    ("enum E { A = 1 / 0 };", "/", "division by zero"),
    ("enum E { A = 0x100000000 };", "A", "the value of 'A', 4294967296 does not fit"),
    ("enum E { A = 09 };", "09", "malformed number '09'"),
    # Parameters and members
    (f"[object, uuid({U})] interface I : IUnknown {{ HRESULT F([out] long a); }};", "a)",
     "[out] parameter 'a' must be a pointer"),
    (f"[object, uuid({U})] interface I : IUnknown {{\n"
     "HRESULT F([out, retval] long* a, [in] long b); };", "a,",
     "[retval] parameter 'a' must be the last one"),
    (f"[object, uuid({U})] interface I : IUnknown {{ HRESULT F([in, retval] long* a); }};", "a)",
     "[retval] parameter 'a' must be [out]"),
    (f"[object, uuid({U})] interface I : IUnknown {{ HRESULT F([in] long a, [in] long a); }};",
     "a)", "parameter 'a' appears twice in F"),
    (f"[object, uuid({U})] interface I : IUnknown {{ [propput] HRESULT P(); }};", "P(",
     "property put P needs a value parameter"),
    (f"[object, uuid({U})] interface I : IUnknown {{ HRESULT F(); HRESULT F(); }};", "|F(",
     "F is declared twice in I"),
    (f"[object, uuid({U})] interface I : IUnknown {{ HRESULT F();\n"
     "[propget] HRESULT F([out, retval] long* p); };", "|F(",
     "'F' is both a method and a property of I"),
    (f"[object, uuid({U})] interface I : IUnknown {{\n"
     "HRESULT F([in, defaultvalue(\"x\")] long a); };", "defaultvalue",
     "default value of 'a' must be an integer"),
    (f"[object, uuid({U})] interface I : IUnknown {{\n"
     "HRESULT F([in, defaultvalue(300)] BYTE a); };", "defaultvalue",
     "default value 300 of 'a' is out of range"),
    (f"[object, uuid({U})] interface I : IUnknown {{ HRESULT F([in, lcid] BSTR a); }};", "a)",
     "[lcid] parameter 'a' must be an [in] long"),
    # Classes and libraries
    (f"{LIB} coclass C {{ interface IMissing; }}; }};", "C {", "class C has no uuid"),
    (f"{LIB} [uuid({U})] coclass C {{ interface IUnknown; interface IUnknown; }}; }};",
     "|IUnknown", "IUnknown is listed twice in C"),
    ("library L {};", "L", "library L has no uuid"),
    (f"{LIB} importlib(\"Absent.tlb\"); }};", '"Absent',
     "cannot find the library 'Absent.tlb': pass its .idl file with --import"),
    ('import "absent.idl";', '"', "cannot find 'absent.idl' (pass it with --import"),
]


def expected_position(text, anchor):
    """line:column of anchor in text; a leading "|" means its second occurrence."""
    if anchor.startswith("|"):
        anchor = anchor[1:]
        offset = text.index(anchor, text.index(anchor) + 1)
    else:
        offset = text.index(anchor)
    line = text.count("\n", 0, offset) + 1
    column = offset - (text.rfind("\n", 0, offset) + 1) + 1
    return f"{line}:{column}"


class ErrorMessageTest(unittest.TestCase):
    def test_each_fault_is_reported_at_its_position(self):
        for text, anchor, expected in CASES:
            with self.subTest(text=text):
                want = f"Main.idl:{expected_position(text, anchor)}: error: {expected}"
                message = compile_error(text)
                self.assertTrue(message.startswith(want), f"\n got: {message}\nwant: {want}")

    def test_errors_in_an_imported_file_name_that_file(self):
        message = compile_error('import "Other.idl";',
                                {"Other.idl": "\n\n  interface X : IUnknown {};"})
        self.assertEqual(message, "Other.idl:3:13: error: interface X has no uuid")

    def test_import_cycle_is_reported(self):
        message = compile_error('import "A.idl";', {"A.idl": 'import "Main.idl";'})
        self.assertIn("error: 'Main.idl' imports itself", message)


class CommandLineTest(unittest.TestCase):
    def run_main(self, text):
        with tempfile.TemporaryDirectory() as folder:
            src = os.path.join(folder, "Bad.idl")
            with open(src, "w", encoding="utf-8") as f:
                f.write(text)
            err = io.StringIO()
            with redirect_stderr(err):
                status = main([src, "--out-dir", os.path.join(folder, "out")])
            return status, err.getvalue(), os.path.exists(os.path.join(folder, "out"))

    def test_failure_exits_non_zero_with_the_message_and_writes_nothing(self):
        status, err, wrote = self.run_main("\n  [object] interface I : IUnknown {};")
        self.assertEqual(status, 1)
        self.assertTrue(err.rstrip().endswith("Bad.idl:2:22: error: interface I has no uuid"),
                        err)
        self.assertFalse(wrote)

    def test_deep_nesting_is_an_error_not_a_crash(self):
        status, err, _ = self.run_main("enum E { A = " + "(" * 5000 + "1" + ")" * 5000 + " };")
        self.assertEqual(status, 1)
        self.assertIn("Bad.idl: error: declarations nested too deeply", err)

    def test_invalid_utf8_is_an_error_not_a_crash(self):
        status, err, _ = self.run_main("enum E { A };\n// \xff\n")
        self.assertEqual(status, 0, err)  # written as UTF-8 by the test: valid
        with tempfile.TemporaryDirectory() as folder:
            src = os.path.join(folder, "Bin.idl")
            with open(src, "wb") as f:
                f.write(b"enum E { A };\n// \xff\xfe\n")
            buf = io.StringIO()
            with redirect_stderr(buf):
                status = main([src, "--out-dir", folder])
        self.assertEqual(status, 1)
        self.assertIn("Bin.idl:2:1: error: the file is not valid UTF-8", buf.getvalue())


if __name__ == "__main__":
    unittest.main()
