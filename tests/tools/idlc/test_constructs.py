"""Each construct of the IDL subset, read into the resolved model."""

import unittest

from idlc_support import compile_text, decl, library, model as m, uuid

_INTERFACE = f"""
    [object, oleautomation, uuid({uuid(2)}), helpstring("The thing"), helpcontext(1010),
     hidden, nonextensible, pointer_default(unique)]
    interface IThing : IUnknown {{
        [propget, helpstring("Count of items"), helpcontext(1020)]
        HRESULT Count([out, retval] long* pVal);
        [propput, helpcontext(1020)] HRESULT Count([in] long Val);
        [propputref] HRESULT Target([in] IDispatch* Val);
        [hidden, restricted] HRESULT Secret(void);
        HRESULT Call([in] BSTR a, [in] VARIANT_BOOL b, [in] short c, [in] float d,
                     [in] double e, [in] BYTE f, [in] unsigned char g, [in] unsigned short h,
                     [in] unsigned long i, [in] char j, [in] int k, [in] hyper l,
                     [in] __int64 n, [in] DATE o, [in] CURRENCY p, [in] VARIANT q,
                     [in] SCODE r, [in] IUnknown* s, [in] unsigned int t,
                     [in] SAFEARRAY(BSTR) u, [in, out] SAFEARRAY(VARIANT)* v,
                     [out] IThing** w, [in, lcid] long lcid, [out] long* x);
    }};
"""


class InterfaceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.unit, cls.header, cls.tables = compile_text(library(_INTERFACE))
        cls.thing = decl(cls.unit, "IThing")

    def test_attributes(self):
        t = self.thing
        self.assertEqual(t.guid, uuid(2))
        self.assertEqual(t.helpstring, "The thing")
        self.assertEqual(t.helpcontext, 1010)
        self.assertEqual(t.flags, m.TYPEFLAG_FOLEAUTOMATION | m.TYPEFLAG_FHIDDEN
                         | m.TYPEFLAG_FNONEXTENSIBLE)
        self.assertEqual(t.base.name, "IUnknown")
        self.assertEqual(t.slot_count, 3 + 5)

    def test_methods_in_slot_order_with_kinds_and_flags(self):
        rows = [(x.cpp_name, x.invkind, x.slot, x.flags) for x in self.thing.methods]
        self.assertEqual(rows, [
            ("get_Count", m.INVOKE_PROPERTYGET, 3, 0),
            ("put_Count", m.INVOKE_PROPERTYPUT, 4, 0),
            ("putref_Target", m.INVOKE_PROPERTYPUTREF, 5, 0),
            ("Secret", m.INVOKE_FUNC, 6, 0x41),  # FUNCFLAG_FHIDDEN | FUNCFLAG_FRESTRICTED
            ("Call", m.INVOKE_FUNC, 7, 0),
        ])
        get = self.thing.methods[0]
        self.assertEqual((get.helpstring, get.helpcontext), ("Count of items", 1020))

    def test_automation_types_map_to_variant_codes(self):
        call = self.thing.methods[4]

        def chain(t):
            out = []
            while t is not None:
                out.append(t.vt)
                t = getattr(t, "inner", None) or getattr(t, "element", None)
            return out

        got = {p.name: chain(p.type) for p in call.params}
        self.assertEqual(got, {
            "a": [m.VT_BSTR], "b": [m.VT_BOOL], "c": [m.VT_I2], "d": [m.VT_R4],
            "e": [m.VT_R8], "f": [m.VT_UI1], "g": [m.VT_UI1], "h": [m.VT_UI2],
            "i": [m.VT_UI4], "j": [m.VT_I1], "k": [m.VT_INT], "l": [m.VT_I8],
            "n": [m.VT_I8], "o": [m.VT_DATE], "p": [m.VT_CY], "q": [m.VT_VARIANT],
            "r": [m.VT_ERROR], "s": [m.VT_UNKNOWN], "t": [m.VT_UINT],
            "u": [m.VT_SAFEARRAY, m.VT_BSTR],
            "v": [m.VT_PTR, m.VT_SAFEARRAY, m.VT_VARIANT],
            "w": [m.VT_PTR, m.VT_PTR, m.VT_USERDEFINED],
            "lcid": [m.VT_I4], "x": [m.VT_PTR, m.VT_I4],
        })

    def test_parameter_flags(self):
        call = {p.name: p.flags for p in self.thing.methods[4].params}
        self.assertEqual(call["a"], m.PARAMFLAG_FIN)
        self.assertEqual(call["v"], m.PARAMFLAG_FIN | m.PARAMFLAG_FOUT)
        self.assertEqual(call["w"], m.PARAMFLAG_FOUT)
        self.assertEqual(call["lcid"], m.PARAMFLAG_FIN | m.PARAMFLAG_FLCID)
        retval = self.thing.methods[0].params[0]
        self.assertEqual(retval.flags, m.PARAMFLAG_FOUT | m.PARAMFLAG_FRETVAL)

    def test_header_declares_slots_in_order_with_cpp_types(self):
        h = self.header
        self.assertIn("struct IThing : public IUnknown {", h)
        self.assertIn('static constexpr IID iid = norvanesa::com::MakeGuid("00000002-', h)
        self.assertIn("inline constexpr IID IID_IThing = IThing::iid;", h)
        order = [h.index(f" {n}(") for n in ("get_Count", "put_Count", "putref_Target",
                                             "Secret", "Call")]
        self.assertEqual(order, sorted(order))
        for fragment in ("get_Count(LONG* pVal) = 0;", "putref_Target(IDispatch* Val)",
                         "SAFEARRAY* u, SAFEARRAY** v, IThing** w, LONG lcid, LONG* x)",
                         "IUnknown* s, UINT t", "LONGLONG l, LONGLONG n, DATE o, CY p"):
            self.assertIn(fragment, h)


class OptionalAndDefaultTest(unittest.TestCase):
    def test_default_values_take_the_parameter_type(self):
        unit, _, tables = compile_text(library(f"""
            typedef [v1_enum] enum Mode {{ ModeA = 1, ModeB = 2 }} Mode;
            [object, uuid({uuid(2)})] interface IOpt : IUnknown {{
                HRESULT F([in] long a,
                          [in, defaultvalue(-5)] long b,
                          [in, optional, defaultvalue("x")] BSTR c,
                          [in, defaultvalue(VARIANT_TRUE)] VARIANT_BOOL d,
                          [in, defaultvalue(0.25)] double e,
                          [in, defaultvalue(ModeB)] Mode f,
                          [in, defaultvalue(1.5)] CURRENCY g,
                          [in, defaultvalue(7)] VARIANT h,
                          [in, optional] VARIANT i);
            }};"""))
        params = {p.name: p for p in decl(unit, "IOpt").methods[0].params}
        got = {n: (p.default.vt, p.default.value) for n, p in params.items() if p.default}
        self.assertEqual(got, {"b": (m.VT_I4, -5), "c": (m.VT_BSTR, "x"),
                               "d": (m.VT_BOOL, -1), "e": (m.VT_R8, 0.25),
                               "f": (m.VT_I4, 2), "g": (m.VT_CY, 15000),
                               "h": (m.VT_I4, 7)})
        has_default = m.PARAMFLAG_FIN | m.PARAMFLAG_FOPT | m.PARAMFLAG_FHASDEFAULT
        self.assertEqual(params["b"].flags, has_default)
        self.assertEqual(params["i"].flags, m.PARAMFLAG_FIN | m.PARAMFLAG_FOPT)
        # cParamsOpt counts the optional parameters without a default.
        self.assertEqual(decl(unit, "IOpt").methods[0].optional_count, 1)
        self.assertIn('{VT_BSTR, 0, 0.0, L"x"}', tables)
        self.assertIn("{VT_CY, 15000ll, 0.0, nullptr}", tables)


class EnumTest(unittest.TestCase):
    def test_values_hex_negative_expressions_and_attributes(self):
        unit, header, _ = compile_text(library(f"""
            typedef [uuid({uuid(3)}), helpcontext(2040), helpstring("Modes"), v1_enum, public]
            enum ModeEnum {{
                [helpstring("off")] ModeOff = 0,
                ModeOn,
                ModeHex = 0x10,
                ModeNext,
                ModeNeg = -3,
                ModeBig = 0xBFFF200A,
                ModeAll = 0xFFFFFFFF,
                ModeExpr = (ModeHex << 2) | ModeOn,
            }} ModeEnum;
            enum Plain {{ PlainA = ModeNext * 2 }};"""))
        e = decl(unit, "ModeEnum")
        self.assertEqual((e.guid, e.helpcontext, e.helpstring), (uuid(3), 2040, "Modes"))
        self.assertEqual([(x.name, x.value) for x in e.members],
                         [("ModeOff", 0), ("ModeOn", 1), ("ModeHex", 16), ("ModeNext", 17),
                          ("ModeNeg", -3), ("ModeBig", -1073799158), ("ModeAll", -1),
                          ("ModeExpr", 65)])
        self.assertEqual(e.members[0].helpstring, "off")
        self.assertEqual(decl(unit, "Plain").members[0].value, 34)
        self.assertIn("enum ModeEnum : LONG {", header)
        self.assertIn("    ModeBig = -1073799158,  // 0xBFFF200A", header)


class CoclassAndLibraryTest(unittest.TestCase):
    def test_coclass_lists_interfaces_with_flags(self):
        unit, header, tables = compile_text(library(f"""
            [object, uuid({uuid(2)})] interface IA : IUnknown {{ HRESULT A(); }};
            [object, uuid({uuid(3)})] interface IB : IUnknown {{ HRESULT B(); }};
            [uuid({uuid(4)}), helpstring("Thing Class"), helpcontext(2110)]
            coclass Thing {{
                [default] interface IA;
                [source] interface IB;
            }};
            [uuid({uuid(5)}), noncreatable, hidden] coclass Hidden {{ interface IB; }};
            """, attrs=', lcid(0x409), helpstring("Test 1.2 Type Library"), '
                        'helpfile("Test.chm"), helpcontext(3)'))
        thing = decl(unit, "Thing")
        self.assertEqual([(i.name, f) for i, f in thing.impls],
                         [("IA", m.IMPLTYPEFLAG_FDEFAULT), ("IB", m.IMPLTYPEFLAG_FSOURCE)])
        self.assertEqual(thing.flags, m.TYPEFLAG_FCANCREATE)
        self.assertEqual(decl(unit, "Hidden").flags, m.TYPEFLAG_FHIDDEN)
        lib = unit.library
        self.assertEqual((lib.name, lib.guid, lib.major, lib.minor, lib.lcid),
                         ("TestLib", uuid(1), 1, 2, 0x409))
        self.assertEqual((lib.helpstring, lib.helpfile, lib.helpcontext),
                         ("Test 1.2 Type Library", "Test.chm", 3))
        self.assertIn('inline constexpr CLSID CLSID_Thing = norvanesa::com::MakeGuid("00000004-',
                      header)
        self.assertIn("inline constexpr GUID LIBID_TestLib =", header)
        self.assertIn("extern const norvanesa::com::TypeLibTables TestLibTables;", header)
        self.assertIn("const norvanesa::com::TypeLibTables TestLibTables = {", tables)

    def test_comments_cpp_quote_and_declaration_order(self):
        # A derived interface declared before its base, outside the library, with
        # comments and cpp_quote around: the header still has the base first.
        unit, header, _ = compile_text(f"""
            // leading comment
            import "oaidl.idl";
            cpp_quote("#define IGNORED 1")
            interface IBase;
            [object, uuid({uuid(3)})] interface IDerived : IBase {{ HRESULT D(); }};
            /* block
               comment */
            [object, uuid({uuid(2)})] interface IBase : IUnknown {{ HRESULT B(); }};
            [uuid({uuid(1)})] library L {{ interface IDerived; }};
            """)
        self.assertLess(header.index("struct IBase : public IUnknown"),
                        header.index("struct IDerived : public IBase"))
        self.assertEqual(decl(unit, "IDerived").methods[0].slot, 4)
        self.assertNotIn("IGNORED", header)

    def test_cpp_keywords_as_parameter_names_get_an_underscore(self):
        _, header, tables = compile_text(library(f"""
            [object, uuid({uuid(2)})] interface IK : IUnknown {{
                HRESULT K([in] long default, [in] long new);
            }};"""))
        self.assertIn("K(LONG default_, LONG new_)", header)
        self.assertIn('L"default"', tables)  # type information keeps the IDL name


if __name__ == "__main__":
    unittest.main()
