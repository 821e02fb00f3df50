"""Loads IDL files, each once, and finds the files that import and importlib name.

- `import "X.idl"`: the built-in names (oaidl.idl, ocidl.idl, unknwn.idl, wtypes.idl,
  objidl.idl) map onto platform headers. Any other name is looked up among the files
  given with --import (by file name), then next to the importing file, then in each
  -I directory.
- `importlib("X.tlb")`: stdole2.tlb / stdole32.tlb are built in (IUnknown, IDispatch).
  Any other name refers to another library compiled from IDL: the extension is dropped
  and the stem matched, without regard to case, against the stems of the --import
  files, then against .idl files next to the importing file and in -I directories,
  then against the library names declared by the --import files.
"""

import os

from . import model as m
from . import syntax as s
from .errors import IdlError, Location
from .parser import parse
from .resolver import Resolver
from .typemap import make_stdole_unit


class ImportSearch:
    """Where imported files are looked for: --import files, then directories."""

    def __init__(self, import_files=(), include_dirs=()):
        self.files = [os.path.abspath(f) for f in import_files]
        self.dirs = [os.path.abspath(d) for d in include_dirs]

    def _dirs(self, from_dir):
        return [from_dir] + self.dirs

    def find_idl(self, name, from_dir):
        base = os.path.basename(name).lower()
        for f in self.files:
            if os.path.basename(f).lower() == base:
                return f
        for d in self._dirs(from_dir):
            candidate = os.path.join(d, name)
            if os.path.isfile(candidate):
                return candidate
        return None

    def find_library(self, libfile, from_dir, load_library_name):
        stem = os.path.splitext(os.path.basename(libfile))[0].lower()
        for f in self.files:
            if os.path.splitext(os.path.basename(f))[0].lower() == stem:
                return f
        for d in self._dirs(from_dir):
            try:
                entries = sorted(os.listdir(d))
            except OSError:
                continue
            for e in entries:
                root, ext = os.path.splitext(e)
                if ext.lower() == ".idl" and root.lower() == stem:
                    return os.path.join(d, e)
        for f in self.files:
            name = load_library_name(f)
            if name is not None and name.lower() == stem:
                return f
        return None


class Compiler:
    """Loads files once each and keeps every unit it has resolved."""

    def __init__(self, search=None):
        self.search = search or ImportSearch()
        self.units = {}
        self.loading = []
        self.stdole = make_stdole_unit()
        self.files_read = []

    def load(self, path, location=None):
        real = os.path.realpath(path)
        if real in self.units:
            return self.units[real]
        if real in self.loading:
            raise IdlError(location, f"'{os.path.basename(path)}' imports itself "
                                     f"(through {' -> '.join(map(os.path.basename, self.loading))})")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise IdlError(location, f"cannot read '{path}': {e.strerror}")
        try:
            text = data.decode("utf-8-sig")
        except UnicodeDecodeError as e:
            line = data[:e.start].count(b"\n") + 1
            raise IdlError(Location(path, line, 1), "the file is not valid UTF-8")
        self.files_read.append(os.path.abspath(path))
        tree = parse(text, path)
        stem = os.path.splitext(os.path.basename(path))[0]
        unit = m.Unit(os.path.abspath(path), stem)
        self.loading.append(real)
        try:
            Resolver(self, unit, tree).run()
        finally:
            self.loading.pop()
        self.units[real] = unit
        return unit

    def library_name_of(self, path):
        """Name of the library declared in path, or None; used only to match importlib
        names, so a file that does not parse simply does not match."""
        try:
            with open(path, encoding="utf-8-sig") as f:
                tree = parse(f.read(), path)
        except (OSError, UnicodeDecodeError, IdlError):
            return None
        for d in tree.decls:
            if isinstance(d, s.LibraryDecl):
                return d.name
        return None
