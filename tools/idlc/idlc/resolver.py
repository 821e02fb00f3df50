"""Turns the parse tree of a file into the resolved model: binds names to declarations,
checks the rules of each construct, works out vtable slots and dispatch identifiers.
Imported files are loaded through the Compiler of loader.py."""

import math
import os

from . import model as m
from . import syntax as s
from .attributes import Attributes
from .errors import IdlError
from .expressions import evaluate, to_int32
from .typemap import (BASE_TYPES, BUILTIN_IMPORTS, BUILTIN_INTERFACE_POINTERS,
                      INTEGER_RANGES, STDOLE_FILES)

_INTERFACE_FLAGS = {"oleautomation": m.TYPEFLAG_FOLEAUTOMATION,
                    "dual": m.TYPEFLAG_FDUAL | m.TYPEFLAG_FOLEAUTOMATION,
                    "hidden": m.TYPEFLAG_FHIDDEN,
                    "nonextensible": m.TYPEFLAG_FNONEXTENSIBLE,
                    "restricted": m.TYPEFLAG_FRESTRICTED}
_FUNC_FLAGS = {"restricted": 0x1, "source": 0x2, "bindable": 0x4, "requestedit": 0x8,
               "displaybind": 0x10, "defaultbind": 0x20, "hidden": 0x40,
               "defaultcollelem": 0x100, "uidefault": 0x200, "nonbrowsable": 0x400,
               "replaceable": 0x800, "immediatebind": 0x1000}
_ENUM_FLAGS = {"hidden": m.TYPEFLAG_FHIDDEN, "restricted": m.TYPEFLAG_FRESTRICTED}
_COCLASS_FLAGS = {"hidden": m.TYPEFLAG_FHIDDEN, "appobject": m.TYPEFLAG_FAPPOBJECT,
                  "control": m.TYPEFLAG_FCONTROL, "licensed": m.TYPEFLAG_FLICENSED,
                  "aggregatable": m.TYPEFLAG_FAGGREGATABLE,
                  "restricted": m.TYPEFLAG_FRESTRICTED}
_IMPL_FLAGS = {"default": m.IMPLTYPEFLAG_FDEFAULT, "source": m.IMPLTYPEFLAG_FSOURCE,
               "restricted": m.IMPLTYPEFLAG_FRESTRICTED,
               "defaultvtable": m.IMPLTYPEFLAG_FDEFAULTVTABLE}
_LIBRARY_FLAGS = {"restricted": m.LIBFLAG_FRESTRICTED, "control": m.LIBFLAG_FCONTROL,
                  "hidden": m.LIBFLAG_FHIDDEN}


def _where(decl):
    return f" (declared at {decl.location})" if decl.location else ""


class Resolver:
    def __init__(self, compiler, unit, tree):
        self.compiler = compiler
        self.unit = unit
        self.tree = tree
        self.dir = os.path.dirname(os.path.abspath(unit.path))
        self.pending = {}  # Interface -> InterfaceDecl, until resolved
        self.state = {}  # Interface -> "resolving" | "done"

    # -- entry -----------------------------------------------------------------------
    def run(self):
        unit = self.unit
        lib_decls = [d for d in self.tree.decls if isinstance(d, s.LibraryDecl)]
        if len(lib_decls) > 1:
            raise IdlError(lib_decls[1].location, "a file can define only one library")
        self.load_imports(lib_decls[0] if lib_decls else None)
        self.build_scope()
        decls = []
        for d in self.tree.decls:
            if isinstance(d, s.LibraryDecl):
                decls.extend(d.decls)
            else:
                decls.append(d)
        self.declare(decls)
        for syntax_decl, decl in self.declared:
            if isinstance(decl, m.Enum):
                self.resolve_enum(decl, syntax_decl)
        for syntax_decl, decl in self.declared:
            if isinstance(decl, m.Interface):
                self.resolve_interface(decl)
        for syntax_decl, decl in self.declared:
            if isinstance(decl, m.CoClass):
                self.resolve_coclass(decl, syntax_decl)
        if lib_decls:
            self.resolve_library(lib_decls[0])

    # -- imports ---------------------------------------------------------------------
    def load_imports(self, lib_decl):
        unit = self.unit
        for imp in self.tree.imports:
            builtin = BUILTIN_IMPORTS.get(os.path.basename(imp.file).lower())
            if builtin is not None:
                for h in builtin:
                    if h not in unit.header_includes:
                        unit.header_includes.append(h)
                continue
            path = self.compiler.search.find_idl(imp.file, self.dir)
            if path is None:
                raise IdlError(imp.location, f"cannot find '{imp.file}' (pass it with "
                                             "--import, or IMPORTS of nv_idl_library)")
            unit.imports.append(self.compiler.load(path, imp.location))
        if lib_decl is None:
            return
        for il in lib_decl.importlibs:
            if os.path.basename(il.file).lower() in STDOLE_FILES:
                imported = self.compiler.stdole
            else:
                path = self.compiler.search.find_library(il.file, self.dir,
                                                         self.compiler.library_name_of)
                if path is None:
                    raise IdlError(il.location,
                                   f"cannot find the library '{il.file}': pass its .idl "
                                   "file with --import (IMPORTS of nv_idl_library)")
                imported = self.compiler.load(path, il.location)
                if imported.library is None:
                    raise IdlError(il.location, f"'{os.path.basename(path)}' defines no "
                                                "library")
            if imported not in unit.importlibs:
                unit.importlibs.append(imported)

    def build_scope(self):
        unit = self.unit
        unit.scope = dict(self.compiler.stdole.scope)
        for other in unit.imports + unit.importlibs:
            for name, decl in other.scope.items():
                known = unit.scope.get(name)
                if known is not None and known is not decl:
                    raise IdlError(decl.location, f"'{name}' is declared twice{_where(known)}")
                unit.scope[name] = decl
            for name, member in other.constants.items():
                known = unit.constants.get(name)
                if known is not None and known is not member:
                    raise IdlError(member.location,
                                   f"'{name}' is declared twice{_where(known)}")
                unit.constants[name] = member

    def check_new_name(self, name, location):
        known = self.unit.scope.get(name) or self.unit.constants.get(name)
        if known is not None:
            raise IdlError(location, f"'{name}' is already declared{_where(known)}")

    # -- declarations ----------------------------------------------------------------
    def declare(self, decls):
        """Enters every declaration into the scope, so that order does not matter."""
        unit = self.unit
        self.declared = []
        for d in decls:
            if isinstance(d, s.InterfaceDecl) and d.forward:
                known = unit.scope.get(d.name)
                if known is None:
                    placeholder = m.Interface(d.name, d.location)
                    placeholder.unit = unit
                    unit.scope[d.name] = placeholder
                elif not isinstance(known, m.Interface):
                    raise IdlError(d.location, f"'{d.name}' is not an interface{_where(known)}")
                continue
            if isinstance(d, s.InterfaceDecl):
                known = unit.scope.get(d.name)
                if (isinstance(known, m.Interface) and not known.defined
                        and known.unit is unit):
                    decl = known
                    decl.location = d.location
                else:
                    self.check_new_name(d.name, d.location)
                    decl = m.Interface(d.name, d.location)
                decl.defined = True
                self.pending[decl] = d
            elif isinstance(d, s.EnumDecl):
                self.check_new_name(d.name, d.location)
                decl = m.Enum(d.name, d.location)
                decl.tag = d.tag
            else:
                self.check_new_name(d.name, d.location)
                decl = m.CoClass(d.name, d.location)
            decl.unit = unit
            unit.scope[decl.name] = decl
            unit.decls.append(decl)
            self.declared.append((d, decl))

    def constant_value(self, name):
        member = self.unit.constants.get(name)
        return member.value if member is not None else None

    # -- enumerations ----------------------------------------------------------------
    def resolve_enum(self, enum, d):
        attrs = Attributes(d.attrs, "enum", self.constant_value)
        enum.guid = attrs.uuid()
        enum.flags = attrs.flags(_ENUM_FLAGS)
        enum.helpstring = attrs.string("helpstring")
        enum.helpcontext = attrs.integer("helpcontext")
        enum.major, enum.minor = attrs.version()
        next_value = 0
        for md in d.members:
            mattrs = Attributes(md.attrs, "enum member", self.constant_value)
            if md.value is not None:
                v = evaluate(md.value, self.constant_value)
                if not isinstance(v, int):
                    raise IdlError(md.location, f"the value of '{md.name}' must be an integer")
            else:
                v = next_value
            value = to_int32(v, md.location, f"the value of '{md.name}',")
            self.check_new_name(md.name, md.location)
            member = m.EnumMember(md.name, value, md.location, enum)
            member.helpstring = mattrs.string("helpstring")
            member.helpcontext = mattrs.integer("helpcontext")
            enum.members.append(member)
            self.unit.constants[md.name] = member
            next_value = value + 1

    # -- interfaces ------------------------------------------------------------------
    def resolve_interface(self, iface):
        if self.state.get(iface) == "done" or iface not in self.pending:
            return
        d = self.pending[iface]
        if self.state.get(iface) == "resolving":
            raise IdlError(d.location, f"interface {iface.name} derives from itself")
        self.state[iface] = "resolving"
        attrs = Attributes(d.attrs, "interface", self.constant_value)
        iface.guid = attrs.uuid()
        if iface.guid is None:
            raise IdlError(d.location, f"interface {iface.name} has no uuid")
        iface.flags = attrs.flags(_INTERFACE_FLAGS)
        iface.helpstring = attrs.string("helpstring")
        iface.helpcontext = attrs.integer("helpcontext")
        iface.major, iface.minor = attrs.version()
        if d.base is None:
            raise IdlError(d.location, f"interface {iface.name} needs a base interface "
                                       "(IUnknown at least)")
        base = self.unit.scope.get(d.base)
        if base is None:
            raise IdlError(d.base_location, f"unknown base interface '{d.base}'")
        if not isinstance(base, m.Interface):
            raise IdlError(d.base_location, f"'{d.base}' is not an interface{_where(base)}")
        self.resolve_interface(base)
        if not base.defined:
            raise IdlError(d.base_location, f"interface {d.base} is declared but never "
                                            "defined")
        iface.base = base
        iface.depth = base.depth + 1
        if self.derives_from_idispatch(iface):
            iface.flags |= m.TYPEFLAG_FDISPATCHABLE
        first_slot = base.slot_count
        for index, md in enumerate(d.methods):
            meth = self.resolve_method(md)
            meth.slot = first_slot + index
            iface.methods.append(meth)
        self.check_members(iface)
        self.assign_dispids(iface)
        self.state[iface] = "done"

    @staticmethod
    def derives_from_idispatch(iface):
        b = iface.base
        while b is not None:
            if b.builtin and b.name == "IDispatch":
                return True
            b = b.base
        return False

    def resolve_method(self, md):
        attrs = Attributes(md.attrs, "method", self.constant_value)
        meth = m.Method(md.name, md.location)
        kinds = [k for k in ("propget", "propput", "propputref") if attrs.has(k)]
        if len(kinds) > 1:
            raise IdlError(md.location, f"method {md.name} has both [{kinds[0]}] and "
                                        f"[{kinds[1]}]")
        meth.invkind = {"propget": m.INVOKE_PROPERTYGET, "propput": m.INVOKE_PROPERTYPUT,
                        "propputref": m.INVOKE_PROPERTYPUTREF}.get(kinds[0] if kinds else None,
                                                                   m.INVOKE_FUNC)
        meth.flags = attrs.flags(_FUNC_FLAGS)
        meth.helpstring = attrs.string("helpstring")
        meth.helpcontext = attrs.integer("helpcontext")
        meth.vararg = attrs.has("vararg")
        if attrs.has("id"):
            meth.explicit_id = to_int32(attrs.integer("id", low=-0x80000000),
                                        attrs.location("id"), "the id")
        meth.return_type = self.resolve_type(md.return_type, allow_void=True)
        seen = {}
        for index, pd in enumerate(md.params):
            if pd.name in seen:
                raise IdlError(pd.location, f"parameter '{pd.name}' appears twice in "
                                            f"{md.name}")
            seen[pd.name] = pd
            meth.params.append(self.resolve_param(pd, index == len(md.params) - 1))
        if meth.invkind in (m.INVOKE_PROPERTYPUT, m.INVOKE_PROPERTYPUTREF):
            if not meth.params:
                raise IdlError(md.location, f"property put {md.name} needs a value parameter")
            last = meth.params[-1]
            if last.flags & m.PARAMFLAG_FOUT:
                raise IdlError(last.location, f"the value parameter of property put "
                                              f"{md.name} must be [in]")
        if meth.vararg and (not meth.params or not isinstance(meth.params[-1].type,
                                                                m.SafeArrayType)):
            raise IdlError(md.location, f"[vararg] method {md.name} must end with a "
                                        "SAFEARRAY(VARIANT) parameter")
        return meth

    def resolve_param(self, pd, is_last):
        attrs = Attributes(pd.attrs, "parameter", self.constant_value)
        p = m.Param(pd.name, pd.location)
        p.type = self.resolve_type(pd.type)
        p.const = pd.type.const
        is_in, is_out = attrs.has("in"), attrs.has("out")
        if not is_in and not is_out:
            is_in = True  # a parameter without direction is [in]
        is_pointer = isinstance(p.type, m.PointerType)
        if is_out and not is_pointer:
            raise IdlError(pd.location, f"[out] parameter '{pd.name}' must be a pointer")
        if attrs.has("retval"):
            if not is_out:
                raise IdlError(pd.location, f"[retval] parameter '{pd.name}' must be [out]")
            if not is_last:
                raise IdlError(pd.location, f"[retval] parameter '{pd.name}' must be the "
                                            "last one")
            p.flags |= m.PARAMFLAG_FRETVAL
        if attrs.has("lcid"):
            if not (isinstance(p.type, m.BaseType) and p.type.vt == m.VT_I4) or is_out:
                raise IdlError(pd.location, f"[lcid] parameter '{pd.name}' must be an [in] "
                                            "long")
            p.flags |= m.PARAMFLAG_FLCID
        if is_in:
            p.flags |= m.PARAMFLAG_FIN
        if is_out:
            p.flags |= m.PARAMFLAG_FOUT
        if attrs.has("optional"):
            p.flags |= m.PARAMFLAG_FOPT
            p.explicit_optional = True
        if attrs.has("defaultvalue"):
            if is_out:
                raise IdlError(pd.location, f"[defaultvalue] parameter '{pd.name}' must be "
                                            "[in] only")
            p.default = self.default_value(p, attrs.by_name["defaultvalue"])
            p.flags |= m.PARAMFLAG_FOPT | m.PARAMFLAG_FHASDEFAULT
        return p

    def default_value(self, p, attr):
        expr = attr.args[0]
        v = evaluate(expr, self.constant_value)
        t = p.type
        where = attr.location

        def need(kind_ok, what):
            if not kind_ok:
                raise IdlError(where, f"default value of '{p.name}' must be {what}")

        if isinstance(t, m.UserType) and isinstance(t.decl, m.Enum):
            need(isinstance(v, int), "an integer")
            return m.Value(m.VT_I4, to_int32(v, where, "default value"))
        if not isinstance(t, m.BaseType):
            raise IdlError(where, f"parameter '{p.name}' of this type cannot have a default "
                                  "value")
        vt = t.vt
        if vt == m.VT_BSTR:
            need(isinstance(v, str), "a string")
            return m.Value(vt, v)
        if vt == m.VT_VARIANT:
            if isinstance(v, str):
                return m.Value(m.VT_BSTR, v)
            if isinstance(v, float):
                if not math.isfinite(v):
                    raise IdlError(where, f"default value of '{p.name}' is out of range")
                return m.Value(m.VT_R8, v)
            return m.Value(m.VT_I4, to_int32(v, where, "default value"))
        if vt in (m.VT_R4, m.VT_R8, m.VT_DATE):
            need(isinstance(v, (int, float)), "a number")
            if not math.isfinite(float(v)) or (vt == m.VT_R4 and abs(v) > 3.4028234663852886e38):
                raise IdlError(where, f"default value of '{p.name}' is out of range")
            return m.Value(vt, float(v))
        if vt == m.VT_CY:
            need(isinstance(v, (int, float)), "a number")
            if isinstance(v, float) and not math.isfinite(v):
                raise IdlError(where, f"default value of '{p.name}' is out of range")
            scaled = round(v * 10000)
            if not -(1 << 63) <= scaled < (1 << 63):
                raise IdlError(where, f"default value of '{p.name}' is out of range")
            return m.Value(vt, scaled)
        if vt in INTEGER_RANGES:
            need(isinstance(v, int), "an integer")
            low, high = INTEGER_RANGES[vt]
            if not low <= v <= high:
                raise IdlError(where, f"default value {v} of '{p.name}' is out of range")
            return m.Value(vt, v)
        raise IdlError(where, f"parameter '{p.name}' of this type cannot have a default value")

    def resolve_type(self, type_spec, allow_void=False):
        pointers = type_spec.pointers
        if type_spec.base == "SAFEARRAY":
            element = self.resolve_type(type_spec.element)
            if isinstance(element, m.SafeArrayType):
                raise IdlError(type_spec.location, "SAFEARRAY of SAFEARRAY is not supported")
            t = m.SafeArrayType(element)
        elif type_spec.base in BASE_TYPES and type_spec.base not in self.unit.scope:
            vt, cpp = BASE_TYPES[type_spec.base]
            t = m.BaseType(vt, cpp)
            if vt == m.VT_VOID and pointers == 0 and not allow_void:
                raise IdlError(type_spec.location, "a parameter cannot be void")
        else:
            decl = self.unit.scope.get(type_spec.base)
            if decl is None:
                raise IdlError(type_spec.location, f"unknown type '{type_spec.base}'")
            if isinstance(decl, m.Interface):
                if decl.builtin:
                    vt, cpp = BUILTIN_INTERFACE_POINTERS[decl.name]
                    t = m.BaseType(vt, cpp)
                elif not decl.defined:
                    raise IdlError(type_spec.location, f"interface {decl.name} is declared but "
                                                  "never defined")
                else:
                    t = m.PointerType(m.UserType(decl))
                if pointers == 0:
                    raise IdlError(type_spec.location, f"interface {decl.name} can only be passed "
                                                  "by pointer")
                pointers -= 1
            elif isinstance(decl, m.Enum):
                t = m.UserType(decl)
            else:
                raise IdlError(type_spec.location, f"'{type_spec.base}' is a class, not a type")
        if type_spec.element is not None and type_spec.base != "SAFEARRAY":
            raise IdlError(type_spec.location, "unexpected element type")
        for _ in range(pointers):
            t = m.PointerType(t)
        return t

    def check_members(self, iface):
        """One function per name and kind; a name is either a method or a property."""
        by_name = {}
        for meth in iface.methods:
            kinds = by_name.setdefault(meth.name, {})
            if meth.invkind in kinds:
                raise IdlError(meth.location, f"{meth.cpp_name} is declared twice in "
                                              f"{iface.name}")
            is_func = meth.invkind == m.INVOKE_FUNC
            if kinds and (is_func or m.INVOKE_FUNC in kinds):
                raise IdlError(meth.location, f"'{meth.name}' is both a method and a "
                                              f"property of {iface.name}")
            kinds[meth.invkind] = meth

    def assign_dispids(self, iface):
        """Automatic identifiers are 0x60000000 | depth << 16 | index, the index counting
        every function of the interface; the accessors of one property share the
        identifier of the first of them. [id(n)] overrides."""
        props = {}
        used = {}
        for index, meth in enumerate(iface.methods):
            is_property = meth.invkind != m.INVOKE_FUNC
            if is_property and meth.name in props:
                memid = props[meth.name]
                if meth.explicit_id is not None and meth.explicit_id != memid:
                    raise IdlError(meth.location, f"the accessors of property {meth.name} "
                                                  "have different ids")
                meth.memid = memid
                continue
            if meth.explicit_id is not None:
                memid = meth.explicit_id
            else:
                memid = to_int32(0x60000000 | (iface.depth << 16) | index, meth.location,
                                 "the automatic id")
            other = used.get(memid)
            if other is not None:
                raise IdlError(meth.location, f"id 0x{memid & 0xFFFFFFFF:08X} of {meth.name} "
                                              f"is already used by {other.name}")
            used[memid] = meth
            meth.memid = memid
            if is_property:
                props[meth.name] = memid

    # -- classes and the library -----------------------------------------------------
    def resolve_coclass(self, cls, d):
        attrs = Attributes(d.attrs, "coclass", self.constant_value)
        cls.guid = attrs.uuid()
        if cls.guid is None:
            raise IdlError(d.location, f"class {cls.name} has no uuid")
        cls.flags = attrs.flags(_COCLASS_FLAGS)
        if not attrs.has("noncreatable"):
            cls.flags |= m.TYPEFLAG_FCANCREATE
        cls.helpstring = attrs.string("helpstring")
        cls.helpcontext = attrs.integer("helpcontext")
        cls.major, cls.minor = attrs.version()
        listed = set()
        for impl in d.impls:
            iattrs = Attributes(impl.attrs, "class interface", self.constant_value)
            decl = self.unit.scope.get(impl.name)
            if decl is None:
                raise IdlError(impl.location, f"unknown interface '{impl.name}'")
            if not isinstance(decl, m.Interface):
                raise IdlError(impl.location, f"'{impl.name}' is not an interface")
            if not decl.defined:
                raise IdlError(impl.location, f"interface {impl.name} is declared but never "
                                              "defined")
            if decl in listed:
                raise IdlError(impl.location, f"{impl.name} is listed twice in {cls.name}")
            listed.add(decl)
            cls.impls.append((decl, iattrs.flags(_IMPL_FLAGS)))

    def resolve_library(self, d):
        attrs = Attributes(d.attrs, "library", self.constant_value)
        lib = m.Library(d.name, d.location)
        lib.guid = attrs.uuid()
        if lib.guid is None:
            raise IdlError(d.location, f"library {d.name} has no uuid")
        lib.major, lib.minor = attrs.version()
        lib.lcid = attrs.integer("lcid")
        lib.helpstring = attrs.string("helpstring")
        lib.helpfile = attrs.string("helpfile")
        lib.helpcontext = attrs.integer("helpcontext")
        lib.flags = attrs.flags(_LIBRARY_FLAGS)
        lib.unit = self.unit
        lib.importlibs = list(self.unit.importlibs)
        # Interfaces named by `interface X;` inside the library go into it.
        lib.forward_refs = []
        for fd in d.decls:
            if isinstance(fd, s.InterfaceDecl) and fd.forward:
                decl = self.unit.scope[fd.name]
                if not decl.defined:
                    raise IdlError(fd.location, f"interface {fd.name} is declared but never "
                                                "defined")
                lib.forward_refs.append(decl)
        self.unit.library = lib
