"""Helpers shared by the compiler tests: compile IDL text written to a temporary folder."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools", "idlc"))

from idlc import model  # noqa: E402,F401  (re-exported for the tests)
from idlc.cli import compile_file  # noqa: E402
from idlc.errors import IdlError  # noqa: E402

UUID = "{:08X}-0000-0000-0000-000000000000"


def uuid(n):
    return UUID.format(n)


def compile_texts(files, main="Main.idl", import_all=True):
    """Writes files ({name: text}) to a fresh folder and compiles main, passing every
    other file with --import. Returns (unit, header, tables)."""
    with tempfile.TemporaryDirectory() as folder:
        paths = {}
        for name, text in files.items():
            paths[name] = os.path.join(folder, name)
            with open(paths[name], "w", encoding="utf-8") as f:
                f.write(text)
        imports = [p for n, p in paths.items() if n != main] if import_all else []
        unit, header, tables, _ = compile_file(paths[main], imports)
        return unit, header, tables


def compile_text(text):
    return compile_texts({"Main.idl": text})


def compile_error(text, files=None):
    """The message of the error compiling text as Main.idl, without the folder."""
    try:
        compile_texts(dict(files or {}, **{"Main.idl": text}))
    except IdlError as e:
        return f"{os.path.basename(e.location.file)}:{e.location.line}:{e.location.column}: " \
               f"error: {e.message}"
    raise AssertionError("expected a compile error")


def library(body, name="TestLib", imports="", attrs=""):
    """A file with one library around body."""
    return (f'import "oaidl.idl";\n{imports}'
            f'[uuid({uuid(1)}), version(1.2){attrs}]\n'
            f'library {name} {{\n    importlib("stdole2.tlb");\n{body}\n}};\n')


def decl(unit, name):
    return unit.scope[name]
