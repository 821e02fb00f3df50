"""Evaluation of constant expressions: enumeration values, [id(n)], default values."""

from . import syntax as s
from .errors import IdlError

# Names that stand for numbers wherever a constant is expected.
WELL_KNOWN_CONSTANTS = {"VARIANT_TRUE": -1, "VARIANT_FALSE": 0, "TRUE": 1, "FALSE": 0,
                        "NULL": 0, "DISPID_VALUE": 0, "DISPID_UNKNOWN": -1,
                        "DISPID_PROPERTYPUT": -3, "DISPID_NEWENUM": -4}


def _c_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def evaluate(expr, lookup):
    """Evaluates expr to an int, float or str. lookup(name) gives the value of a named
    constant or None when the name is unknown."""
    if isinstance(expr, s.Num):
        return expr.value
    if isinstance(expr, s.Str):
        return expr.value
    if isinstance(expr, s.Name):
        value = lookup(expr.name)
        if value is None:
            value = WELL_KNOWN_CONSTANTS.get(expr.name)
        if value is None:
            raise IdlError(expr.location, f"unknown constant '{expr.name}'")
        return value
    if isinstance(expr, s.Unary):
        v = evaluate(expr.operand, lookup)
        if isinstance(v, str):
            raise IdlError(expr.location, f"operator '{expr.op}' applied to a string")
        if expr.op == "-":
            return -v
        if expr.op == "+":
            return v
        if expr.op == "!":
            return int(not v)
        if isinstance(v, float):
            raise IdlError(expr.location, "operator '~' needs an integer")
        return ~v
    if isinstance(expr, s.Binary):
        a = evaluate(expr.left, lookup)
        b = evaluate(expr.right, lookup)
        if isinstance(a, str) or isinstance(b, str):
            raise IdlError(expr.location, f"operator '{expr.op}' applied to a string")
        op = expr.op
        if op in ("|", "^", "&", "<<", ">>", "%") and (isinstance(a, float)
                                                        or isinstance(b, float)):
            raise IdlError(expr.location, f"operator '{op}' needs integers")
        if op in ("/", "%") and b == 0:
            raise IdlError(expr.location, "division by zero")
        if op in ("<<", ">>") and not 0 <= b < 64:
            raise IdlError(expr.location, f"shift count {b} out of range")
        if op == "+":
            return a + b
        if op == "-":
            return a - b
        if op == "*":
            return a * b
        if op == "/":
            return a / b if isinstance(a, float) or isinstance(b, float) else _c_div(a, b)
        if op == "%":
            return a - _c_div(a, b) * b
        if op == "<<":
            return a << b
        if op == ">>":
            return a >> b
        if op == "&":
            return a & b
        if op == "|":
            return a | b
        if op == "^":
            return a ^ b
    raise IdlError(getattr(expr, "location", None), "not a constant expression")


def evaluate_int(expr, lookup, what):
    v = evaluate(expr, lookup)
    if not isinstance(v, int):
        raise IdlError(expr.location, f"{what} must be an integer")
    return v


def to_int32(value, location, what):
    """Wraps a value in [-2^31, 2^32) to a signed 32-bit integer, as a 32-bit enumeration
    stores 0xFFFFFFFF as -1; values outside that range are an error."""
    if not -0x80000000 <= value <= 0xFFFFFFFF:
        raise IdlError(location, f"{what} {value} does not fit in 32 bits")
    return value - 0x100000000 if value > 0x7FFFFFFF else value
