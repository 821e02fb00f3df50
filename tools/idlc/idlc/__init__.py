"""idlc: the interface compiler.

Reads interface definitions written in the MIDL subset the project uses and writes,
per library, a C++ header with the interface declarations and a C++ source with the
constant tables that describe the library at run time (see platform/com/typelib_tables.h).
"""
