"""Which types a library describes itself and which it takes from imported libraries.

A library describes every type declared in its file. A type it refers to that belongs
to another library reached through importlib (directly or through that library's own
importlib statements), or to the built-in stdole2, is an imported reference. A type it
refers to that comes only from a plain `import` of a file whose library is not imported
is copied into the library, with what that type refers to in turn, as MIDL does.
"""

from . import model as m


def referenced_decls(decl):
    """The named types decl refers to: base interface, parameter and return types,
    the interfaces of a class."""
    refs = []

    def from_type(t):
        while t is not None:
            if isinstance(t, m.UserType):
                refs.append(t.decl)
                return
            t = getattr(t, "inner", None) or getattr(t, "element", None)

    if isinstance(decl, m.Interface):
        if decl.base is not None:
            refs.append(decl.base)
        for meth in decl.methods:
            from_type(meth.return_type)
            for p in meth.params:
                from_type(p.type)
    elif isinstance(decl, m.CoClass):
        refs.extend(i for i, _ in decl.impls)
    return refs


class LibraryContents:
    """The types a library describes, and where each referenced type lives."""

    def __init__(self, unit, stdole):
        self.unit = unit
        self.library = unit.library
        self.stdole = stdole
        # Libraries reachable through importlib, breadth first, in statement order.
        self.import_units = []
        queue = list(unit.importlibs)
        while queue:
            u = queue.pop(0)
            if u in self.import_units or u is unit:
                continue
            self.import_units.append(u)
            queue.extend(u.importlibs)
        self.types = []
        seen = set()
        pending = list(unit.decls) + list(getattr(unit.library, "forward_refs", []))
        while pending:
            d = pending.pop(0)
            if d in seen or self.owner(d) is not None:
                continue
            seen.add(d)
            self.types.append(d)
            pending.extend(referenced_decls(d))

    def owner(self, decl):
        """The imported unit whose library describes decl, or None when decl is one of
        this library's own types."""
        if decl.unit is self.unit:
            return None
        if decl.unit is self.stdole:
            return self.stdole
        for u in self.import_units:
            if u.builtin:
                if decl.unit is u:
                    return u
                continue
            if decl in contents_of(u, self.stdole).types:
                return u
        return None


def contents_of(unit, stdole):
    """The contents of unit's library, worked out once per unit."""
    if unit.contents is None:
        unit.contents = LibraryContents(unit, stdole)
    return unit.contents
