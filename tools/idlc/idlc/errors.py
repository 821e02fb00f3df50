"""Diagnostics: every error names the file, line and column it comes from."""


class Location:
    """A position in a source file; line and column count from 1."""

    __slots__ = ("file", "line", "column")

    def __init__(self, file, line, column):
        self.file = file
        self.line = line
        self.column = column

    def __str__(self):
        return f"{self.file}:{self.line}:{self.column}"


class IdlError(Exception):
    """A fatal diagnostic, printed as `file.idl:12:5: error: message`."""

    def __init__(self, location, message):
        super().__init__(message)
        self.location = location
        self.message = message

    def __str__(self):
        if self.location is None:
            return f"idlc: error: {self.message}"
        return f"{self.location}: error: {self.message}"
