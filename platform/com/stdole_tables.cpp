// The built-in standard library stdole2: what importlib("stdole2.tlb") refers to.
#include "platform/com/typelib_tables.h"

#include <iterator>

namespace norvanesa::com {
namespace {

// Every function in this library uses this flag, so all seven IUnknown and IDispatch methods are
// restricted.
constexpr WORD kRestricted = FUNCFLAG_FRESTRICTED;

// Other tables refer to rows by index, so their order is fixed. A VT_PTR row names its pointee
// node, and a VT_USERDEFINED row names a kRefs entry. Example: node 11 points to node 10, which
// points to node 9 (VT_I1), giving rgszNames its signed char** type.
constexpr TlbTypeNode kNodes[] = {
    {VT_HRESULT, kTlbNone, kTlbNone},  // 0
    {VT_UI4, kTlbNone, kTlbNone},      // 1
    {VT_USERDEFINED, kTlbNone, 0},     // 2  GUID
    {VT_PTR, 2, kTlbNone},             // 3  GUID*
    {VT_VOID, kTlbNone, kTlbNone},     // 4
    {VT_PTR, 4, kTlbNone},             // 5  void*
    {VT_PTR, 5, kTlbNone},             // 6  void**
    {VT_UINT, kTlbNone, kTlbNone},     // 7
    {VT_PTR, 7, kTlbNone},             // 8  UINT*
    {VT_I1, kTlbNone, kTlbNone},       // 9
    {VT_PTR, 9, kTlbNone},             // 10 signed char*
    {VT_PTR, 10, kTlbNone},            // 11 signed char**
    {VT_I4, kTlbNone, kTlbNone},       // 12
    {VT_PTR, 12, kTlbNone},            // 13 long*
    {VT_UI2, kTlbNone, kTlbNone},      // 14
    {VT_USERDEFINED, kTlbNone, 1},     // 15 DISPPARAMS
    {VT_PTR, 15, kTlbNone},            // 16 DISPPARAMS*
    {VT_VARIANT, kTlbNone, kTlbNone},  // 17
    {VT_PTR, 17, kTlbNone},            // 18 VARIANT*
    {VT_USERDEFINED, kTlbNone, 2},     // 19 EXCEPINFO
    {VT_PTR, 19, kTlbNone},            // 20 EXCEPINFO*
};

// One flat list for all functions, with each function owning the contiguous run marked in the
// comments. The second field is the kNodes index of the parameter's type; for example, lcid uses
// node 1 (VT_UI4).
constexpr TlbParam kParams[] = {
    {L"riid", 3, PARAMFLAG_FIN, kTlbNone},           // 0  QueryInterface
    {L"ppvObj", 6, PARAMFLAG_FOUT, kTlbNone},        // 1
    {L"pctinfo", 8, PARAMFLAG_FOUT, kTlbNone},       // 2  GetTypeInfoCount
    {L"itinfo", 7, PARAMFLAG_FIN, kTlbNone},         // 3  GetTypeInfo
    {L"lcid", 1, PARAMFLAG_FIN, kTlbNone},           // 4
    {L"pptinfo", 6, PARAMFLAG_FOUT, kTlbNone},       // 5
    {L"riid", 3, PARAMFLAG_FIN, kTlbNone},           // 6  GetIDsOfNames
    {L"rgszNames", 11, PARAMFLAG_FIN, kTlbNone},     // 7
    {L"cNames", 7, PARAMFLAG_FIN, kTlbNone},         // 8
    {L"lcid", 1, PARAMFLAG_FIN, kTlbNone},           // 9
    {L"rgdispid", 13, PARAMFLAG_FOUT, kTlbNone},     // 10
    {L"dispidMember", 12, PARAMFLAG_FIN, kTlbNone},  // 11 Invoke
    {L"riid", 3, PARAMFLAG_FIN, kTlbNone},           // 12
    {L"lcid", 1, PARAMFLAG_FIN, kTlbNone},           // 13
    {L"wFlags", 14, PARAMFLAG_FIN, kTlbNone},        // 14
    {L"pdispparams", 16, PARAMFLAG_FIN, kTlbNone},   // 15
    {L"pvarResult", 18, PARAMFLAG_FOUT, kTlbNone},   // 16
    {L"pexcepinfo", 20, PARAMFLAG_FOUT, kTlbNone},   // 17
    {L"puArgErr", 8, PARAMFLAG_FOUT, kTlbNone},      // 18
};

// Rows line up with the kParams runs: QueryInterface takes 2 from index 0, GetIDsOfNames 5 from 6,
// Invoke 8 from 11. AddRef and Release are the only rows using node 1 (VT_UI4) where the others
// use node 0 (HRESULT).
constexpr TlbFunc kFuncs[] = {
    {L"QueryInterface", 0x60000000, INVOKE_FUNC, kRestricted, 0, 0, 0, 2, 0, nullptr, 0},
    {L"AddRef", 0x60000001, INVOKE_FUNC, kRestricted, 1, 1, 2, 0, 0, nullptr, 0},
    {L"Release", 0x60000002, INVOKE_FUNC, kRestricted, 2, 1, 2, 0, 0, nullptr, 0},
    {L"GetTypeInfoCount", 0x60010000, INVOKE_FUNC, kRestricted, 3, 0, 2, 1, 0, nullptr, 0},
    {L"GetTypeInfo", 0x60010001, INVOKE_FUNC, kRestricted, 4, 0, 3, 3, 0, nullptr, 0},
    {L"GetIDsOfNames", 0x60010002, INVOKE_FUNC, kRestricted, 5, 0, 6, 5, 0, nullptr, 0},
    {L"Invoke", 0x60010003, INVOKE_FUNC, kRestricted, 6, 0, 11, 8, 0, nullptr, 0},
};

// The 3 selects kRefs[3], which leads to kTypes[0], IUnknown.
constexpr TlbImplType kImplTypes[] = {
    {3, 0},  // IDispatch derives from IUnknown
};

// An interface instance is a single vtable pointer, so its size and alignment both take this
// value.
constexpr ULONG kPointer = sizeof(void*);

// The records take their size and alignment from the platform's own structs, so they follow the
// native layout.
constexpr TlbType kTypes[] = {
    {TKIND_INTERFACE, L"IUnknown", IUnknown::iid, TYPEFLAG_FHIDDEN, 0, 0, nullptr, 0, kPointer,
     kPointer, 3, 0, 3, 0, 0, 0, 0},
    {TKIND_INTERFACE, L"IDispatch", IDispatch::iid, 0, 0, 0, nullptr, 0, kPointer, kPointer, 7, 3,
     4, 0, 0, 0, 1},
    {TKIND_RECORD, L"GUID", GUID_NULL, 0, 0, 0, nullptr, 0, sizeof(GUID), alignof(GUID), 0, 0, 0, 0,
     0, 0, 0},
    {TKIND_RECORD, L"DISPPARAMS", GUID_NULL, 0, 0, 0, nullptr, 0, sizeof(DISPPARAMS),
     alignof(DISPPARAMS), 0, 0, 0, 0, 0, 0, 0},
    {TKIND_RECORD, L"EXCEPINFO", GUID_NULL, 0, 0, 0, nullptr, 0, sizeof(EXCEPINFO),
     alignof(EXCEPINFO), 0, 0, 0, 0, 0, 0, 0},
};

// Each entry leads back to a type of this same table by index and name. GUID, DISPPARAMS and
// EXCEPINFO are types 2 to 4, reached from the VT_USERDEFINED nodes.
constexpr TlbRef kRefs[] = {
    {kTlbNone, 2, GUID_NULL, L"GUID"},
    {kTlbNone, 3, GUID_NULL, L"DISPPARAMS"},
    {kTlbNone, 4, GUID_NULL, L"EXCEPINFO"},
    {kTlbNone, 0, GUID_NULL, L"IUnknown"},
};

}  // namespace

// Counts come from std::size, so adding a row keeps its count right. Absent tables have null
// pointers with zero counts.
const TypeLibTables kStdOleTables = {
    .magic = kTypeLibTablesMagic,
    .version = kTypeLibTablesVersion,
    .name = L"stdole",
    .libid = MakeGuid("00020430-0000-0000-C000-000000000046"),
    .majorVersion = 2,
    .minorVersion = 0,
    .lcid = 0,
    .flags = 0,
    .helpString = L"OLE Automation",
    .helpFile = nullptr,
    .helpContext = 0,
    .types = kTypes,
    .typeCount = std::size(kTypes),
    .funcs = kFuncs,
    .funcCount = std::size(kFuncs),
    .params = kParams,
    .paramCount = std::size(kParams),
    .vars = nullptr,
    .varCount = 0,
    .implTypes = kImplTypes,
    .implTypeCount = std::size(kImplTypes),
    .nodes = kNodes,
    .nodeCount = std::size(kNodes),
    .values = nullptr,
    .valueCount = 0,
    .refs = kRefs,
    .refCount = std::size(kRefs),
    .imports = nullptr,
    .importCount = 0,
};

}  // namespace norvanesa::com
