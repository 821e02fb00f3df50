"""The resolved model: libraries, interfaces, enumerations and classes with their types,
flags, slots and dispatch identifiers worked out. The emitters read only this."""

# Variant type codes used in type descriptions.
VT_EMPTY, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR = 0, 2, 3, 4, 5, 6, 7, 8
VT_DISPATCH, VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN = 9, 10, 11, 12, 13
VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT = 16, 17, 18, 19, 20, 21, 22, 23
VT_VOID, VT_HRESULT, VT_PTR, VT_SAFEARRAY, VT_USERDEFINED = 24, 25, 26, 27, 29

VT_NAMES = {
    VT_EMPTY: "VT_EMPTY", VT_I2: "VT_I2", VT_I4: "VT_I4", VT_R4: "VT_R4", VT_R8: "VT_R8",
    VT_CY: "VT_CY", VT_DATE: "VT_DATE", VT_BSTR: "VT_BSTR", VT_DISPATCH: "VT_DISPATCH",
    VT_ERROR: "VT_ERROR", VT_BOOL: "VT_BOOL", VT_VARIANT: "VT_VARIANT",
    VT_UNKNOWN: "VT_UNKNOWN", VT_I1: "VT_I1", VT_UI1: "VT_UI1", VT_UI2: "VT_UI2",
    VT_UI4: "VT_UI4", VT_I8: "VT_I8", VT_UI8: "VT_UI8", VT_INT: "VT_INT", VT_UINT: "VT_UINT",
    VT_VOID: "VT_VOID", VT_HRESULT: "VT_HRESULT", VT_PTR: "VT_PTR",
    VT_SAFEARRAY: "VT_SAFEARRAY", VT_USERDEFINED: "VT_USERDEFINED",
}

# Type flags (TYPEFLAG_*).
TYPEFLAG_FAPPOBJECT = 0x1
TYPEFLAG_FCANCREATE = 0x2
TYPEFLAG_FLICENSED = 0x4
TYPEFLAG_FHIDDEN = 0x10
TYPEFLAG_FCONTROL = 0x20
TYPEFLAG_FDUAL = 0x40
TYPEFLAG_FNONEXTENSIBLE = 0x80
TYPEFLAG_FOLEAUTOMATION = 0x100
TYPEFLAG_FRESTRICTED = 0x200
TYPEFLAG_FAGGREGATABLE = 0x400
TYPEFLAG_FDISPATCHABLE = 0x1000

# Parameter flags (PARAMFLAG_*).
PARAMFLAG_FIN = 0x1
PARAMFLAG_FOUT = 0x2
PARAMFLAG_FLCID = 0x4
PARAMFLAG_FRETVAL = 0x8
PARAMFLAG_FOPT = 0x10
PARAMFLAG_FHASDEFAULT = 0x20

# Implemented-interface flags of a class (IMPLTYPEFLAG_*).
IMPLTYPEFLAG_FDEFAULT = 0x1
IMPLTYPEFLAG_FSOURCE = 0x2
IMPLTYPEFLAG_FRESTRICTED = 0x4
IMPLTYPEFLAG_FDEFAULTVTABLE = 0x8

# Library flags (LIBFLAG_*).
LIBFLAG_FRESTRICTED = 0x1
LIBFLAG_FCONTROL = 0x2
LIBFLAG_FHIDDEN = 0x4

# Invocation kinds, keyed by the method attribute that selects them.
INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT, INVOKE_PROPERTYPUTREF = 1, 2, 4, 8
INVOKE_NAMES = {INVOKE_FUNC: "INVOKE_FUNC", INVOKE_PROPERTYGET: "INVOKE_PROPERTYGET",
                INVOKE_PROPERTYPUT: "INVOKE_PROPERTYPUT",
                INVOKE_PROPERTYPUTREF: "INVOKE_PROPERTYPUTREF"}

POINTER_SIZE = 8


# -- types -----------------------------------------------------------------------------
class BaseType:
    """A type with its own variant code: long, BSTR, VARIANT, IUnknown*, ..."""

    def __init__(self, vt, cpp):
        self.vt = vt
        self.cpp = cpp

    def __eq__(self, other):
        return isinstance(other, BaseType) and other.vt == self.vt

    def __hash__(self):
        return hash(("base", self.vt))


class PointerType:
    def __init__(self, inner):
        self.inner = inner
        self.vt = VT_PTR


class SafeArrayType:
    def __init__(self, element):
        self.element = element
        self.vt = VT_SAFEARRAY


class UserType:
    """A named type of a library (interface or enumeration): VT_USERDEFINED."""

    def __init__(self, decl):
        self.decl = decl
        self.vt = VT_USERDEFINED


def pointee(t):
    return t.inner if isinstance(t, PointerType) else None


# -- declarations ----------------------------------------------------------------------
class Library:
    def __init__(self, name, location):
        self.name = name
        self.location = location
        self.guid = None
        self.major = 0
        self.minor = 0
        self.lcid = 0
        self.helpstring = None
        self.helpfile = None
        self.helpcontext = 0
        self.flags = 0
        self.unit = None
        self.importlibs = []  # Unit objects, in the order of the importlib statements

    @property
    def tables_symbol(self):
        """Name of the TypeLibTables object in namespace norvanesa::idl."""
        return f"{self.name}Tables"


class TypeDecl:
    kind = None

    def __init__(self, name, location):
        self.name = name
        self.location = location
        self.guid = None
        self.flags = 0
        self.helpstring = None
        self.helpcontext = 0
        self.major = 0
        self.minor = 0
        self.unit = None


class Interface(TypeDecl):
    kind = "interface"

    def __init__(self, name, location):
        super().__init__(name, location)
        self.base = None
        self.methods = []
        self.depth = 0  # IUnknown is 0, an interface deriving from it 1, ...
        self.defined = False
        self.builtin = False

    @property
    def slot_count(self):
        """Vtable slots including the inherited ones."""
        own = len(self.methods)
        return own + (self.base.slot_count if self.base else 0)


class Method:
    def __init__(self, name, location):
        self.name = name
        self.location = location
        self.invkind = INVOKE_FUNC
        self.memid = 0
        self.flags = 0
        self.helpstring = None
        self.helpcontext = 0
        self.params = []
        self.return_type = None
        self.slot = 0
        self.vararg = False
        self.explicit_id = None

    @property
    def cpp_name(self):
        prefix = {INVOKE_PROPERTYGET: "get_", INVOKE_PROPERTYPUT: "put_",
                  INVOKE_PROPERTYPUTREF: "putref_"}.get(self.invkind, "")
        return prefix + self.name

    @property
    def optional_count(self):
        if self.vararg:
            return -1
        return sum(1 for p in self.params if p.explicit_optional and p.default is None)


class Param:
    def __init__(self, name, location):
        self.name = name
        self.location = location
        self.type = None
        self.flags = 0
        self.default = None  # Value
        self.explicit_optional = False
        self.const = False


class Value:
    """A constant: vt and a Python int, float or str."""

    def __init__(self, vt, value):
        self.vt = vt
        self.value = value


class Enum(TypeDecl):
    kind = "enum"

    def __init__(self, name, location):
        super().__init__(name, location)
        self.members = []


class EnumMember:
    def __init__(self, name, value, location, enum):
        self.name = name
        self.value = value
        self.location = location
        self.enum = enum
        self.helpstring = None
        self.helpcontext = 0


class CoClass(TypeDecl):
    kind = "coclass"

    def __init__(self, name, location):
        super().__init__(name, location)
        self.impls = []  # (Interface, flags)


class Unit:
    """One parsed file: its declarations in order and what it imports."""

    def __init__(self, path, stem, builtin=False):
        self.path = path
        self.stem = stem
        self.builtin = builtin
        self.library = None
        self.decls = []  # Interface / Enum / CoClass defined here, in source order
        self.imports = []  # units named by import
        self.importlibs = []  # units named by importlib
        self.scope = {}  # every visible name -> declaration
        self.constants = {}  # every visible enumeration member name -> EnumMember
        self.header_includes = []  # platform headers named by built-in imports
        self.contents = None  # LibraryContents, once worked out
