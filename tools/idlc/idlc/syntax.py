"""The parse tree: what a file says, before names and types are resolved."""

from dataclasses import dataclass, field
from typing import List, Optional


# Constant expressions (attribute arguments, enumeration values, default values).
@dataclass
class Num:
    value: object  # int or float
    text: str
    location: object


@dataclass
class Str:
    value: str
    location: object


@dataclass
class Name:
    name: str
    location: object


@dataclass
class Unary:
    op: str
    operand: object
    location: object


@dataclass
class Binary:
    op: str
    left: object
    right: object
    location: object


@dataclass
class Attr:
    name: str
    args: list  # expressions
    raw: Optional[str]  # the text between the parentheses, for uuid and version
    location: object


@dataclass
class TypeSpec:
    base: str  # "long", "unsigned long", "BSTR", "SAFEARRAY", an interface or enum name
    location: object
    pointers: int = 0
    element: Optional["TypeSpec"] = None  # SAFEARRAY(element)
    const: bool = False


@dataclass
class ParamDecl:
    attrs: List[Attr]
    type: TypeSpec
    name: str
    location: object


@dataclass
class MethodDecl:
    attrs: List[Attr]
    return_type: TypeSpec
    name: str
    params: List[ParamDecl]
    location: object


@dataclass
class InterfaceDecl:
    attrs: List[Attr]
    name: str
    location: object
    base: Optional[str] = None
    base_location: object = None
    methods: List[MethodDecl] = field(default_factory=list)
    forward: bool = False  # `interface Name;`


@dataclass
class EnumMemberDecl:
    attrs: List[Attr]
    name: str
    value: object  # expression or None
    location: object


@dataclass
class EnumDecl:
    attrs: List[Attr]
    name: str
    tag: Optional[str]
    members: List[EnumMemberDecl]
    location: object


@dataclass
class CoclassImplDecl:
    attrs: List[Attr]
    name: str
    location: object


@dataclass
class CoclassDecl:
    attrs: List[Attr]
    name: str
    impls: List[CoclassImplDecl]
    location: object


@dataclass
class ImportLibDecl:
    file: str
    location: object


@dataclass
class LibraryDecl:
    attrs: List[Attr]
    name: str
    location: object
    importlibs: List[ImportLibDecl] = field(default_factory=list)
    decls: list = field(default_factory=list)


@dataclass
class ImportDecl:
    file: str
    location: object


@dataclass
class FileSyntax:
    filename: str
    imports: List[ImportDecl] = field(default_factory=list)
    decls: list = field(default_factory=list)  # interfaces, enums, coclasses, libraries
