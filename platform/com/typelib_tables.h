// Type-library tables: the constant data that describes one type library, written by the
// interface compiler (tools/idlc) into <Stem>_tlb.cpp for each IDL library. The runtime
// builds ITypeLib and ITypeInfo objects over these tables (CreateTypeLibFromTables)
// without parsing anything; all strings and arrays are static data of the module.
//
// Layout. A TypeLibTables holds the library attributes and nine flat arrays. Items refer
// to each other by index into these arrays:
//   types      one TlbType per interface, enumeration or class, in library order; each
//              names a run of funcs (interfaces), vars (enumerations) and implTypes
//              (the base interface, or the interfaces a class lists);
//   funcs      the functions of interfaces, in vtable order; each names a run of params;
//   params     parameters with their type node, PARAMFLAG_* flags and default value;
//   vars       enumeration constants;
//   implTypes  a reference plus IMPLTYPEFLAG_* flags;
//   nodes      type descriptions: one node per level of a TYPEDESC chain. A VT_PTR or
//              VT_SAFEARRAY node names its element node, which always has a smaller
//              index (so chains end); a VT_USERDEFINED node names a reference;
//   values     constants: parameter default values;
//   refs       the targets of HREFTYPEs: a type of this library by index, or a type of an
//              imported library by GUID (or by name when the GUID is GUID_NULL). The
//              HREFTYPE handed out by ITypeInfo is the index into refs;
//   imports    the libraries this one refers to, with a pointer to their tables when they
//              are linked into the same program (otherwise found by LoadRegTypeLib).
// kTlbNone marks an absent index. CreateTypeLibFromTables checks every index before use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/typeinfo.h"

namespace norvanesa::com {

inline constexpr std::uint32_t kTypeLibTablesMagic = 0x4C54564E;  // "NVTL"
inline constexpr std::uint32_t kTypeLibTablesVersion = 1;
inline constexpr std::uint32_t kTlbNone = 0xFFFFFFFFu;

struct TlbTypeNode {
    VARTYPE vt;
    std::uint32_t inner;  // VT_PTR, VT_SAFEARRAY: index of the element node, else kTlbNone
    std::uint32_t ref;    // VT_USERDEFINED: index into refs, else kTlbNone
};

// A constant. integer holds VT_I1..VT_UI8, VT_INT, VT_UINT, VT_BOOL, VT_ERROR and VT_CY
// (scaled by 10000); real holds VT_R4, VT_R8 and VT_DATE; text holds VT_BSTR.
struct TlbValue {
    VARTYPE vt;
    std::int64_t integer;
    double real;
    const OLECHAR* text;
};

struct TlbParam {
    const OLECHAR* name;
    std::uint32_t type;          // index into nodes
    USHORT flags;                // PARAMFLAG_*
    std::uint32_t defaultValue;  // index into values with PARAMFLAG_FHASDEFAULT, else kTlbNone
};

struct TlbFunc {
    const OLECHAR* name;
    MEMBERID memid;
    INVOKEKIND invkind;
    WORD flags;                // FUNCFLAG_*
    USHORT vtableSlot;         // slot counted from 0 = QueryInterface; oVft = slot * pointer size
    std::uint32_t returnType;  // index into nodes
    std::uint32_t firstParam;  // index into params
    USHORT paramCount;
    SHORT optionalCount;  // cParamsOpt: [optional] parameters without a default; -1 for vararg
    const OLECHAR* helpString;
    DWORD helpContext;
};

// An enumeration constant (VAR_CONST, value VT_I4).
struct TlbVar {
    const OLECHAR* name;
    MEMBERID memid;
    LONG value;
    const OLECHAR* helpString;
    DWORD helpContext;
};

struct TlbImplType {
    std::uint32_t ref;  // index into refs
    INT flags;          // IMPLTYPEFLAG_*
};

struct TlbType {
    TYPEKIND kind;  // TKIND_INTERFACE, TKIND_ENUM, TKIND_COCLASS or TKIND_RECORD
    const OLECHAR* name;
    GUID guid;   // GUID_NULL when the IDL gave none (enumerations)
    WORD flags;  // TYPEFLAG_*
    WORD majorVersion;
    WORD minorVersion;
    const OLECHAR* helpString;
    DWORD helpContext;
    ULONG instanceSize;  // cbSizeInstance
    WORD alignment;      // cbAlignment
    USHORT vtableSlots;  // interfaces: slots including the inherited ones
    std::uint32_t firstFunc;
    USHORT funcCount;
    std::uint32_t firstVar;
    USHORT varCount;
    std::uint32_t firstImpl;
    USHORT implCount;
};

struct TypeLibTables;

struct TlbImport {
    GUID libid;
    WORD majorVersion;
    WORD minorVersion;
    LCID lcid;
    const OLECHAR* fileName;      // as named by importlib, for messages
    const TypeLibTables* linked;  // the library's tables when linked in, else null
};

struct TlbRef {
    std::uint32_t import;  // index into imports, or kTlbNone for a type of this library
    std::uint32_t type;    // this library: index into types
    GUID guid;             // imported: the type's GUID; GUID_NULL to find it by name
    const OLECHAR* name;   // the type's name
};

struct TypeLibTables {
    std::uint32_t magic;    // kTypeLibTablesMagic
    std::uint32_t version;  // kTypeLibTablesVersion
    const OLECHAR* name;
    GUID libid;
    WORD majorVersion;
    WORD minorVersion;
    LCID lcid;
    WORD flags;  // LIBFLAG_*
    const OLECHAR* helpString;
    const OLECHAR* helpFile;
    DWORD helpContext;
    const TlbType* types;
    std::uint32_t typeCount;
    const TlbFunc* funcs;
    std::uint32_t funcCount;
    const TlbParam* params;
    std::uint32_t paramCount;
    const TlbVar* vars;
    std::uint32_t varCount;
    const TlbImplType* implTypes;
    std::uint32_t implTypeCount;
    const TlbTypeNode* nodes;
    std::uint32_t nodeCount;
    const TlbValue* values;
    std::uint32_t valueCount;
    const TlbRef* refs;
    std::uint32_t refCount;
    const TlbImport* imports;
    std::uint32_t importCount;
};

// The built-in standard library stdole2 (LIBID {00020430-0000-0000-C000-000000000046},
// version 2.0): IUnknown and IDispatch, and the records GUID, DISPPARAMS and EXCEPINFO
// their functions take (described by size only, without fields).
extern const TypeLibTables kStdOleTables;

// Checks that every index of the tables lies in range, that type chains end, and that
// names are present. S_OK, or TYPE_E_INVDATAREAD naming nothing more: tables that fail
// come from a mismatched or damaged module.
HRESULT ValidateTypeLibTables(const TypeLibTables& tables);

// Creates an ITypeLib over tables, which must outlive every object handed out (they are
// static data of the module that carries them). References into imported libraries are
// resolved through TlbImport::linked first, then LoadRegTypeLib. E_POINTER for null
// arguments, TYPE_E_INVDATAREAD for tables that fail ValidateTypeLibTables, else S_OK
// with *pptlib holding one reference.
HRESULT CreateTypeLibFromTables(const TypeLibTables* tables, ITypeLib** pptlib);

// Signature and symbol name of the module entry point below.
using ModuleTypeLibsFn = const TypeLibTables* const* (*)(std::size_t* count);
inline constexpr const char kModuleTypeLibsSymbol[] = "NvModuleTypeLibs";

}  // namespace norvanesa::com

// The entry point through which LoadTypeLib asks a module for the libraries it carries.
// A module that carries type libraries exports it, most simply with
//   NV_MODULE_TYPELIBS(&norvanesa::idl::NorvaneSaLibTables)
// in one of its sources. *count receives the number of entries; the first one is the
// library LoadTypeLib("module.so") loads, entry N (from 1) the one "module.so\N" loads.

#define NV_MODULE_TYPELIBS(...)                                                     \
    extern "C" __attribute__((visibility("default")))                               \
    const ::norvanesa::com::TypeLibTables* const*                                   \
    NvModuleTypeLibs(std::size_t* count) {                                          \
        static const ::norvanesa::com::TypeLibTables* const libs[] = {__VA_ARGS__}; \
        if (count != nullptr)                                                       \
            *count = sizeof(libs) / sizeof(libs[0]);                                \
        return libs;                                                                \
    }
