"""Checks the attribute list of one construct and reads attribute values."""

import re

from .errors import IdlError
from .expressions import evaluate, evaluate_int

_GUID = re.compile(r"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                   r"[0-9A-Fa-f]{12}$")

# Attributes each construct accepts; any other is an error.
ALLOWED = {
    "library": {"uuid", "version", "lcid", "helpstring", "helpfile", "helpcontext", "hidden",
                "restricted", "control", "helpstringdll", "custom"},
    "interface": {"uuid", "object", "oleautomation", "dual", "hidden", "helpstring",
                  "helpcontext", "pointer_default", "nonextensible", "restricted", "local",
                  "version", "custom"},
    "method": {"id", "propget", "propput", "propputref", "helpstring", "helpcontext",
               "hidden", "restricted", "source", "bindable", "requestedit", "displaybind",
               "defaultbind", "immediatebind", "nonbrowsable", "defaultcollelem",
               "uidefault", "replaceable", "vararg", "local", "custom"},
    "parameter": {"in", "out", "retval", "optional", "defaultvalue", "lcid", "unique",
                  "ref", "ptr", "custom"},
    "enum": {"uuid", "helpcontext", "helpstring", "v1_enum", "public", "hidden",
             "restricted", "version", "custom"},
    "enum member": {"helpstring", "helpcontext", "custom"},
    "coclass": {"uuid", "helpstring", "helpcontext", "noncreatable", "hidden", "appobject",
                "control", "licensed", "aggregatable", "version", "restricted", "custom"},
    "class interface": {"default", "source", "restricted", "defaultvtable"},
}

# Attributes that take an argument; the others must appear bare.
_WITH_ARGUMENT = {"uuid", "version", "lcid", "helpstring", "helpfile", "helpcontext",
                  "helpstringdll", "custom", "pointer_default", "id", "defaultvalue"}


class Attributes:
    def __init__(self, attrs, construct, lookup=None):
        self.construct = construct
        self.lookup = lookup or (lambda name: None)
        self.by_name = {}
        allowed = ALLOWED[construct]
        for a in attrs:
            if a.name not in allowed:
                raise IdlError(a.location,
                               f"attribute '{a.name}' is not allowed on a {construct}")
            if a.name in self.by_name:
                raise IdlError(a.location, f"attribute '{a.name}' given twice")
            # [lcid] marks a parameter; lcid(n) sets a library's locale.
            takes_argument = a.name in _WITH_ARGUMENT and not (construct == "parameter"
                                                               and a.name == "lcid")
            has_argument = bool(a.args) or a.raw is not None
            if takes_argument and not has_argument:
                raise IdlError(a.location, f"attribute '{a.name}' needs a value")
            if has_argument and not takes_argument:
                raise IdlError(a.location, f"attribute '{a.name}' takes no value")
            if len(a.args) > 1:
                raise IdlError(a.location, f"attribute '{a.name}' takes one value")
            self.by_name[a.name] = a

    def has(self, name):
        return name in self.by_name

    def location(self, name):
        return self.by_name[name].location

    def string(self, name):
        a = self.by_name.get(name)
        if a is None:
            return None
        v = evaluate(a.args[0], self.lookup)
        if not isinstance(v, str):
            raise IdlError(a.location, f"attribute '{name}' needs a string")
        return v

    def integer(self, name, default=0, low=0, high=0xFFFFFFFF):
        a = self.by_name.get(name)
        if a is None:
            return default
        v = evaluate_int(a.args[0], self.lookup, f"the value of '{name}'")
        if not low <= v <= high:
            raise IdlError(a.location, f"value {v} of '{name}' is out of range")
        return v

    def uuid(self):
        a = self.by_name.get("uuid")
        if a is None:
            return None
        if not _GUID.match(a.raw):
            raise IdlError(a.location, f"malformed uuid '{a.raw}'")
        return a.raw.upper()

    def version(self):
        a = self.by_name.get("version")
        if a is None:
            return 0, 0
        m = re.match(r"^(\d+)(?:\.(\d+))?$", a.raw)
        if not m or int(m.group(1)) > 0xFFFF or int(m.group(2) or 0) > 0xFFFF:
            raise IdlError(a.location, f"malformed version '{a.raw}'")
        return int(m.group(1)), int(m.group(2) or 0)

    def flags(self, table):
        """OR of the flags of the bare attributes present, from {attribute: flag}."""
        result = 0
        for name, flag in table.items():
            if name in self.by_name:
                result |= flag
        return result
