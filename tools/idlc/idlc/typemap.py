"""The Automation types the compiler knows by name, and the built-in library
"stdole2.tlb" that provides IUnknown and IDispatch."""

from . import model as m

# IDL name -> (variant code, C++ spelling).
BASE_TYPES = {
    "BSTR": (m.VT_BSTR, "BSTR"),
    "VARIANT_BOOL": (m.VT_BOOL, "VARIANT_BOOL"),
    "short": (m.VT_I2, "SHORT"),
    "signed short": (m.VT_I2, "SHORT"),
    "SHORT": (m.VT_I2, "SHORT"),
    "long": (m.VT_I4, "LONG"),
    "signed long": (m.VT_I4, "LONG"),
    "LONG": (m.VT_I4, "LONG"),
    "int": (m.VT_INT, "INT"),
    "signed int": (m.VT_INT, "INT"),
    "signed": (m.VT_INT, "INT"),
    "INT": (m.VT_INT, "INT"),
    "float": (m.VT_R4, "FLOAT"),
    "FLOAT": (m.VT_R4, "FLOAT"),
    "double": (m.VT_R8, "DOUBLE"),
    "DOUBLE": (m.VT_R8, "DOUBLE"),
    "char": (m.VT_I1, "CHAR"),
    "signed char": (m.VT_I1, "CHAR"),
    "small": (m.VT_I1, "CHAR"),
    "CHAR": (m.VT_I1, "CHAR"),
    "unsigned char": (m.VT_UI1, "BYTE"),
    "unsigned small": (m.VT_UI1, "BYTE"),
    "BYTE": (m.VT_UI1, "BYTE"),
    "byte": (m.VT_UI1, "BYTE"),
    "unsigned short": (m.VT_UI2, "USHORT"),
    "USHORT": (m.VT_UI2, "USHORT"),
    "WORD": (m.VT_UI2, "WORD"),
    "unsigned long": (m.VT_UI4, "ULONG"),
    "ULONG": (m.VT_UI4, "ULONG"),
    "DWORD": (m.VT_UI4, "DWORD"),
    "unsigned int": (m.VT_UINT, "UINT"),
    "unsigned": (m.VT_UINT, "UINT"),
    "UINT": (m.VT_UINT, "UINT"),
    "hyper": (m.VT_I8, "LONGLONG"),
    "signed hyper": (m.VT_I8, "LONGLONG"),
    "__int64": (m.VT_I8, "LONGLONG"),
    "signed __int64": (m.VT_I8, "LONGLONG"),
    "long long": (m.VT_I8, "LONGLONG"),
    "LONGLONG": (m.VT_I8, "LONGLONG"),
    "unsigned hyper": (m.VT_UI8, "ULONGLONG"),
    "unsigned __int64": (m.VT_UI8, "ULONGLONG"),
    "unsigned long long": (m.VT_UI8, "ULONGLONG"),
    "ULONGLONG": (m.VT_UI8, "ULONGLONG"),
    "DATE": (m.VT_DATE, "DATE"),
    "CURRENCY": (m.VT_CY, "CY"),
    "CY": (m.VT_CY, "CY"),
    "VARIANT": (m.VT_VARIANT, "VARIANT"),
    "VARIANTARG": (m.VT_VARIANT, "VARIANT"),
    "HRESULT": (m.VT_HRESULT, "HRESULT"),
    "SCODE": (m.VT_ERROR, "SCODE"),
    "void": (m.VT_VOID, "void"),
}

INTEGER_RANGES = {
    m.VT_I1: (-0x80, 0x7F), m.VT_UI1: (0, 0xFF), m.VT_I2: (-0x8000, 0x7FFF),
    m.VT_UI2: (0, 0xFFFF), m.VT_I4: (-0x80000000, 0x7FFFFFFF), m.VT_UI4: (0, 0xFFFFFFFF),
    m.VT_INT: (-0x80000000, 0x7FFFFFFF), m.VT_UINT: (0, 0xFFFFFFFF),
    m.VT_I8: (-(1 << 63), (1 << 63) - 1), m.VT_UI8: (0, (1 << 64) - 1),
    m.VT_ERROR: (-0x80000000, 0xFFFFFFFF), m.VT_HRESULT: (-0x80000000, 0xFFFFFFFF),
    m.VT_BOOL: (-0x8000, 0x7FFF),
}

# Built-in imports: IDL file name -> platform headers the generated header includes.
BUILTIN_IMPORTS = {
    "unknwn.idl": ["platform/com/unknown.h"],
    "wtypes.idl": ["platform/com/wtypes.h"],
    "objidl.idl": ["platform/com/unknown.h"],
    "oaidl.idl": ["platform/com/dispatch.h", "platform/com/typeinfo.h"],
    "ocidl.idl": ["platform/com/typeinfo.h"],
}

# Names by which importlib refers to the built-in standard library.
STDOLE_FILES = ("stdole2.tlb", "stdole32.tlb")
STDOLE_LIBID = "00020430-0000-0000-C000-000000000046"


def make_stdole_unit():
    """The built-in library holding IUnknown (3 slots) and IDispatch (7 slots)."""
    unit = m.Unit("stdole2.tlb", "stdole2", builtin=True)
    lib = m.Library("stdole", None)
    lib.guid = STDOLE_LIBID
    lib.major, lib.minor = 2, 0
    lib.unit = unit
    unit.library = lib

    def builtin_interface(name, guid, base, method_names):
        i = m.Interface(name, None)
        i.guid = guid
        i.base = base
        i.depth = base.depth + 1 if base else 0
        i.defined = True
        i.builtin = True
        i.unit = unit
        for n in method_names:
            meth = m.Method(n, None)
            i.methods.append(meth)
        return i

    iunknown = builtin_interface("IUnknown", "00000000-0000-0000-C000-000000000046", None,
                                 ["QueryInterface", "AddRef", "Release"])
    idispatch = builtin_interface("IDispatch", "00020400-0000-0000-C000-000000000046",
                                  iunknown, ["GetTypeInfoCount", "GetTypeInfo",
                                             "GetIDsOfNames", "Invoke"])
    unit.decls = [iunknown, idispatch]
    unit.scope = {"IUnknown": iunknown, "IDispatch": idispatch}
    return unit


# Variant code and C++ spelling of a pointer to each built-in interface: the first `*`
# of IUnknown* and IDispatch* is part of the Automation type.
BUILTIN_INTERFACE_POINTERS = {
    "IUnknown": (m.VT_UNKNOWN, "IUnknown*"),
    "IDispatch": (m.VT_DISPATCH, "IDispatch*"),
}
