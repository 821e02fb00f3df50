"""Automatic dispatch identifiers: 0x60000000 | depth << 16 | function index, shared by
the accessors of one property, overridden by [id(n)]."""

import unittest

from idlc_support import compile_error, compile_texts, decl, library, uuid

_BASE = f"""
    [object, uuid({uuid(0x10)})] interface IRoot : IUnknown {{
        [propget] HRESULT A([out, retval] long* p);
        [propput] HRESULT A([in] long v);
        HRESULT M();
        [propget] HRESULT B([out, retval] long* p);
        [propput] HRESULT B([in] long v);
        [propget] HRESULT C([out, retval] long* p);
    }};
"""


def memids(unit, name):
    return [(x.cpp_name, x.memid) for x in decl(unit, name).methods]


class DispidTest(unittest.TestCase):
    def test_iunknown_derived_numbering_shares_ids_between_get_and_put(self):
        unit, _, _ = compile_texts({"Main.idl": library(_BASE)})
        self.assertEqual(memids(unit, "IRoot"), [
            ("get_A", 0x60010000), ("put_A", 0x60010000), ("M", 0x60010002),
            ("get_B", 0x60010003), ("put_B", 0x60010003), ("get_C", 0x60010005)])

    def test_one_level_deeper_for_each_custom_base_even_across_libraries(self):
        base_lib = library(_BASE, name="BaseLib").replace(uuid(1), uuid(0x99))
        main = library(f"""
            [object, uuid({uuid(0x20)})] interface IMid : IRoot {{
                HRESULT X();
                [propput] HRESULT P([in] long v);
                [propget] HRESULT P([out, retval] long* p);
            }};
            [object, uuid({uuid(0x21)})] interface ILeaf : IMid {{ HRESULT Y(); }};
            [object, uuid({uuid(0x22)}), dual] interface IAuto : IDispatch {{ HRESULT Z(); }};
            """, imports='import "Base.idl";\n')
        unit, _, tables = compile_texts({"Main.idl": main, "Base.idl": base_lib})
        # The put declared first defines the identifier its get reuses.
        self.assertEqual(memids(unit, "IMid"),
                         [("X", 0x60020000), ("put_P", 0x60020001), ("get_P", 0x60020001)])
        self.assertEqual(memids(unit, "ILeaf"), [("Y", 0x60030000)])
        self.assertEqual(memids(unit, "IAuto"), [("Z", 0x60020000)])
        self.assertEqual(decl(unit, "ILeaf").methods[0].slot, 3 + 6 + 3)

    def test_explicit_ids_override_and_leave_the_count_going(self):
        unit, _, _ = compile_texts({"Main.idl": library(f"""
            [object, uuid({uuid(2)})] interface IE : IUnknown {{
                [id(0)] HRESULT Item();
                HRESULT Next();
                [propget, id(0x60050000)] HRESULT V([out, retval] long* p);
                [propput] HRESULT V([in] long v);
                [id(-4)] HRESULT Enum();
            }};""")})
        self.assertEqual(memids(unit, "IE"), [
            ("Item", 0), ("Next", 0x60010001), ("get_V", 0x60050000), ("put_V", 0x60050000),
            ("Enum", -4)])

    def test_conflicting_ids_are_errors(self):
        cases = [
            ("[id(5)] HRESULT A(); [id(5)] HRESULT B();", "id 0x00000005 of B is already used by A"),
            ("[propget, id(1)] HRESULT P([out, retval] long* p); "
             "[propput, id(2)] HRESULT P([in] long v);",
             "the accessors of property P have different ids"),
            ("[id(0x60010001)] HRESULT A(); HRESULT B();",
             "id 0x60010001 of B is already used by A"),
        ]
        for body, message in cases:
            with self.subTest(body=body):
                text = library(f"[object, uuid({uuid(2)})] interface I : IUnknown {{ {body} }};")
                self.assertIn(message, compile_error(text))


if __name__ == "__main__":
    unittest.main()
