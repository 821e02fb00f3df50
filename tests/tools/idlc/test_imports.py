"""How import and importlib find other files, and which library describes each type."""

import os
import tempfile
import unittest

from idlc_support import compile_texts, library, uuid

from idlc.cli import compile_file, main

_BASE = library(f"""
    typedef [uuid({uuid(0x13)}), v1_enum] enum BaseEnum {{ BaseA = 1 }} BaseEnum;
    [object, uuid({uuid(0x12)})] interface IBase : IUnknown {{ HRESULT B([in] BaseEnum e); }};
""", name="BaseLib").replace(uuid(1), uuid(0x11))

_USER = f"""
    [object, uuid({uuid(2)})] interface IUser : IBase {{
        HRESULT Use([in] BaseEnum e, [out, retval] IBase** b);
    }};"""


def refs_block(tables):
    return tables[tables.index("kRefs[]"):tables.index("};", tables.index("kRefs[]"))]


class ImportLibTest(unittest.TestCase):
    def test_importlib_by_file_stem_makes_imported_references(self):
        main_idl = library(_USER + '\n    importlib("Base.tlb");',
                           imports='import "Base.idl";\n')
        unit, header, tables = compile_texts({"Main.idl": main_idl, "Base.idl": _BASE})
        refs = refs_block(tables)
        self.assertIn(f'{{1, 0, MakeGuid("{uuid(0x12)}"), L"IBase"}}', refs)
        self.assertIn(f'{{1, 0, MakeGuid("{uuid(0x13)}"), L"BaseEnum"}}', refs)
        self.assertIn('L"Base.tlb", &norvanesa::idl::BaseLibTables}', tables)
        self.assertIn('L"stdole2.tlb", &kStdOleTables}', tables)
        self.assertIn('#include "idl/Base.h"', header)
        self.assertNotIn("struct IBase", header)
        self.assertEqual([u.stem for u in unit.importlibs], ["stdole2", "Base"])

    def test_importlib_by_library_name_when_the_stem_differs(self):
        main_idl = library(_USER + '\n    importlib("BaseLib.dll");')
        _, header, tables = compile_texts({"Main.idl": main_idl, "Drv.idl": _BASE})
        self.assertIn('L"Drv.tlb", &norvanesa::idl::BaseLibTables}', tables)
        self.assertIn('#include "idl/Drv.h"', header)

    def test_plain_import_copies_the_types_used_into_the_library(self):
        main_idl = library(_USER, imports='import "Base.idl";\n')
        _, header, tables = compile_texts({"Main.idl": main_idl, "Base.idl": _BASE})
        types = tables[tables.index("kTypes[]"):]
        for name in ("IUser", "IBase", "BaseEnum"):
            self.assertIn(f'L"{name}"', types)
        self.assertNotIn("BaseLibTables", tables)
        self.assertNotIn("struct IBase", header)  # declared by the included header

    def test_types_of_a_library_imported_by_an_imported_library(self):
        middle = library(f"""
            importlib("Base.tlb");
            [object, uuid({uuid(0x22)})] interface IMiddle : IBase {{ HRESULT M(); }};
        """, name="MidLib", imports='import "Base.idl";\n').replace(uuid(1), uuid(0x21))
        main_idl = library(f"""
            importlib("Mid.tlb");
            [object, uuid({uuid(2)})] interface ITop : IMiddle {{
                HRESULT T([in] BaseEnum e);
            }};""", imports='import "Mid.idl";\n')
        _, _, tables = compile_texts({"Main.idl": main_idl, "Mid.idl": middle,
                                      "Base.idl": _BASE})
        refs = refs_block(tables)
        self.assertIn('L"IMiddle"', refs)
        self.assertIn(f'{{2, 0, MakeGuid("{uuid(0x13)}"), L"BaseEnum"}}', refs)
        imports = tables[tables.index("kImports[]"):]
        self.assertLess(imports.index("MidLibTables"), imports.index("BaseLibTables"))

    def test_files_next_to_the_importing_file_are_found_without_import_options(self):
        main_idl = library(_USER + '\n    importlib("Base.tlb");', imports='import "Base.idl";\n')
        _, _, tables = compile_texts({"Main.idl": main_idl, "Base.idl": _BASE},
                                     import_all=False)
        self.assertIn("BaseLibTables", tables)


class OutputFilesTest(unittest.TestCase):
    def test_outputs_are_rewritten_only_when_they_change_and_depfile_lists_inputs(self):
        with tempfile.TemporaryDirectory() as folder:
            src = os.path.join(folder, "One.idl")
            base = os.path.join(folder, "Base.idl")
            with open(base, "w", encoding="utf-8") as f:
                f.write(_BASE)
            with open(src, "w", encoding="utf-8") as f:
                f.write(library(_USER, imports='import "Base.idl";\n'))
            out = os.path.join(folder, "out")
            dep = os.path.join(folder, "One.d")
            args = [src, "--out-dir", out, "--depfile", dep]
            self.assertEqual(main(args), 0)
            header = os.path.join(out, "One.h")
            os.utime(header, (1, 1))
            self.assertEqual(main(args), 0)
            self.assertEqual(os.stat(header).st_mtime, 1)  # unchanged text: not rewritten
            with open(dep, encoding="utf-8") as f:
                deps = f.read()
            self.assertTrue(deps.startswith(header + ":"))
            for needed in (src, base, "resolver.py"):
                self.assertIn(needed, deps)
            self.assertTrue(os.path.exists(os.path.join(out, "One_tlb.cpp")))

    def test_a_file_without_library_gives_a_header_and_no_tables(self):
        with tempfile.TemporaryDirectory() as folder:
            src = os.path.join(folder, "Bare.idl")
            with open(src, "w", encoding="utf-8") as f:
                f.write(f'import "unknwn.idl";\n[object, uuid({uuid(2)})] '
                        'interface IBare : IUnknown { HRESULT X(); };')
            unit, header, tables, _ = compile_file(src)
        self.assertIsNone(unit.library)
        self.assertIn("struct IBare : public IUnknown", header)
        self.assertNotIn("TypeLibTables", tables)


if __name__ == "__main__":
    unittest.main()
