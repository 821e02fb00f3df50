// The driver's type library as clients, the call trace and the dispatch adapter see it:
// library identity and imports, the classes and their interface lists, help strings and
// contexts, dispatch identifiers and the parameter names that error messages also use.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idl/NorvaneSaLib.h"
#include "platform/com/guid.h"
#include "tests/idl/tables_lookup.h"

namespace norvanesa::idl::test {
namespace {

// Returns the driver library's generated tables by reference, so every test here reads the one
// shared static table set; tests that need another library's tables name those tables directly.
const TypeLibTables& Lib() {
    return NorvaneSaLibTables;
}

// Pins the library attributes a client reads as soon as it loads the library: its name, version
// 4.0, locale identifier, and the help string and help file that object browsers display.
TEST(DriverTypeLibrary, LibraryIdentity) {
    EXPECT_STREQ(Lib().name, L"NorvaneSaLib");
    EXPECT_EQ(Lib().majorVersion, 4);
    EXPECT_EQ(Lib().minorVersion, 0);
    EXPECT_EQ(Lib().lcid, 0x409u);
    EXPECT_STREQ(Lib().helpString, L"IVI NorvaneSa (Norvane Technologies) 4.0 Type Library");
    EXPECT_STREQ(Lib().helpFile, L"NorvaneSa.chm");
}

// Compares the import table entry by entry, so both the count and the order of imports matter. A
// ref into another library stores an import index, as the IO test at the end of this file follows,
// so reordering imports changes what those indices point at.
TEST(DriverTypeLibrary, ImportsLibrariesInOrderWithTheirVersions) {
    // One expected import; major and minor are WORD so they compare against the import table's
    // version fields as the same type.
    struct Import {
        GUID libid;
        WORD major;
        WORD minor;
    };
    // Listed in the library's own import order. The second entry is built from a literal GUID
    // string through MakeGuid because there is no named constant for it here.
    const Import expected[] = {
        {LIBID_IviDriverLib, 1, 0},
        {com::MakeGuid("00020430-0000-0000-C000-000000000046"), 2, 0},
        {LIBID_NorvaneSaAppBasic, 1, 2},
        {LIBID_NorvaneSaAppCdma1, 1, 2},
        {LIBID_NorvaneSaAppCdma1xEv, 1, 2},
        {LIBID_NorvaneSaAppCdma2k, 1, 2},
        {LIBID_NorvaneSaAppEdgeGsm, 1, 2},
        {LIBID_NorvaneSaAppNadc, 1, 2},
        {LIBID_NorvaneSaAppWcdma, 1, 2},
        {LIBID_NorvaneSaAppSa, 3, 0},
        {LIBID_NorvaneSaAppNoiseFigure, 1, 3},
        {LIBID_NorvaneSaAppPhaseNoise, 1, 3},
        {LIBID_IviSpecAnLib, 1, 0},
        {LIBID_VisaComLib, 3, 0},
        {LIBID_NorvaneSaFramework, 3, 5},
    };
    // ASSERT rather than EXPECT: a count mismatch ends the test before the loop below indexes
    // imports past the end of the table.
    ASSERT_EQ(Lib().importCount, std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // Labels each failure in this iteration with the import's file name, so a wrong version or
        // identifier points at a library rather than at a bare index.
        SCOPED_TRACE(Lib().imports[i].fileName);
        EXPECT_EQ(Lib().imports[i].libid, expected[i].libid);
        EXPECT_EQ(Lib().imports[i].majorVersion, expected[i].major);
        EXPECT_EQ(Lib().imports[i].minorVersion, expected[i].minor);
    }
}

// Checks the creatable main class: its help data, that it can be created and is not hidden, the
// exact ordered list of interfaces it implements, and that the first entry alone is marked
// default.
TEST(DriverTypeLibrary, MainClassListsItsInterfacesInOrder) {
    // A null result means no type of that name exists; ASSERT stops the test before cls is
    // dereferenced.
    const TlbType* cls = FindType(Lib(), L"NorvaneSa");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->kind, TKIND_COCLASS);
    EXPECT_STREQ(cls->helpString, L"NorvaneSa Class");
    EXPECT_EQ(cls->helpContext, 2110u);
    // The flags are bit masks. Masking and comparing against zero tests one bit and ignores every
    // other flag the class carries.
    EXPECT_NE(cls->flags & TYPEFLAG_FCANCREATE, 0);
    EXPECT_EQ(cls->flags & TYPEFLAG_FHIDDEN, 0);
    // The default interface comes first. ImplNames is compared as one whole vector, so inserting,
    // dropping or reordering any interface in the class fails the test.
    const std::vector<std::wstring> expected = {
        L"INorvaneSa3",
        L"IIviComponentIdentity",
        L"IIviDriver",
        L"IIviDriverIdentity",
        L"IIviDriverOperation",
        L"IIviDriverUtility",
        L"IIviSpecAn",
        L"IIviSpecAnAcquisition",
        L"IIviSpecAnDisplay",
        L"IIviSpecAnExternalMixer",
        L"IIviSpecAnExternalMixerBias",
        L"IIviSpecAnExternalMixerConversionLossTable",
        L"IIviSpecAnFrequency",
        L"IIviSpecAnLevel",
        L"IIviSpecAnMarker",
        L"IIviSpecAnMarkerFrequencyCounter",
        L"IIviSpecAnPreselector",
        L"IIviSpecAnSweepCoupling",
        L"IIviSpecAnTraces",
        L"IIviSpecAnTrigger",
        L"IIviSpecAnTriggerExternal",
        L"IIviSpecAnTriggerVideo",
        L"INorvaneSa",
        L"INorvaneSa2",
        L"INorvaneSaApplication",
        L"INorvaneSaApplication2",
        L"INorvaneSaApplication3",
        L"INorvaneSaCalibration",
        L"INorvaneSaDisplay",
        L"INorvaneSaHardCopy",
        L"INorvaneSaRefOscillator",
        L"INorvaneSaStatus",
        L"INorvaneSaSystem",
        L"ITraceSwitch",
        L"IDirectIO",
    };
    EXPECT_EQ(ImplNames(Lib(), *cls), expected);
    // ImplFlags yields one entry per implemented interface, in the same order as ImplNames.
    const std::vector<INT> flags = ImplFlags(Lib(), *cls);
    // Guards the flags[0] read below, which would otherwise go out of range on an empty list.
    ASSERT_FALSE(flags.empty());
    // Only the first entry carries the default flag. Each later entry must be exactly 0, and the
    // streamed index locates any offender.
    EXPECT_EQ(flags[0], IMPLTYPEFLAG_FDEFAULT);
    for (std::size_t i = 1; i < flags.size(); ++i)
        EXPECT_EQ(flags[i], 0) << "entry " << i;
}

// The trace item class must be hidden, not creatable and have help context 0, and it must
// implement exactly two interfaces with the first as default.
TEST(DriverTypeLibrary, TraceItemClassIsHiddenAndNotCreatable) {
    const TlbType* cls = FindType(Lib(), L"NorvaneSaSpecAnTrace");
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->helpString, L"NorvaneSaSpecAnTrace Class");
    EXPECT_EQ(cls->helpContext, 0u);
    EXPECT_NE(cls->flags & TYPEFLAG_FHIDDEN, 0);
    EXPECT_EQ(cls->flags & TYPEFLAG_FCANCREATE, 0);
    // The extra parentheses around the braced vector keep the macro from treating its inner comma
    // as an argument separator.
    EXPECT_EQ(ImplNames(Lib(), *cls),
              (std::vector<std::wstring>{L"IIviSpecAnTrace", L"IIviSpecAnTracesMath"}));
    EXPECT_EQ(ImplFlags(Lib(), *cls), (std::vector<INT>{IMPLTYPEFLAG_FDEFAULT, 0}));
}

// Help strings are compared exactly, including the double space and the trailing spaces in the
// texts below, so any whitespace edit in the library fails here.
TEST(DriverTypeLibrary, RootInterfaceHelpStrings) {
    const struct {
        const wchar_t* name;
        const wchar_t* help;
    } rows[] = {
        {L"INorvaneSa",
         L"The INorvaneSa interface does not allow access to all of the available applications.  "
         L"Use the INorvaneSa2 interface to access all of the applications."},
        {L"INorvaneSa2", L"The INorvaneSa2 interface allows access to all of the applications. "},
        {L"INorvaneSa3", L"The INorvaneSa3 interface allows access to all of the applications. "},
    };
    for (const auto& row : rows) {
        const TlbType* type = FindType(Lib(), row.name);
        // An ASSERT inside the loop ends the whole test at the first missing interface; the
        // streamed name says which one.
        ASSERT_NE(type, nullptr) << row.name;
        EXPECT_STREQ(type->helpString, row.help);
    }
}

// Interface N has help context N and its members N+10, N+20, ... (first member context
// given explicitly for the interface that reuses another's); a property's get and put share
// one context and one dispatch identifier; identifiers count functions from the base.
TEST(DriverTypeLibrary, InterfacesFollowTheNumberingRules) {
    // Row fields: the interface's own help context, the expected context of its first distinct
    // member, the number of functions it declares itself, and its single base interface.
    // INorvaneSaApplication3 expects first member context 1410, the same value as
    // INorvaneSaApplication2, rather than its own 1540 + 10.
    const struct {
        const wchar_t* name;
        DWORD context;
        DWORD firstMemberContext;
        std::size_t functions;
        const wchar_t* base;
    } rows[] = {
        {L"INorvaneSa", 1010, 1020, 8, L"IIviDriver"},
        {L"INorvaneSa2", 1100, 1110, 8, L"IIviDriver"},
        {L"INorvaneSa3", 1190, 1200, 8, L"IIviDriver"},
        {L"INorvaneSaApplication", 1280, 1290, 11, L"IUnknown"},
        {L"INorvaneSaApplication2", 1400, 1410, 13, L"IUnknown"},
        {L"INorvaneSaApplication3", 1540, 1410, 13, L"IUnknown"},
        {L"INorvaneSaCalibration", 1680, 1690, 5, L"IUnknown"},
        {L"INorvaneSaDisplay", 1720, 1730, 4, L"IUnknown"},
        {L"INorvaneSaHardCopy", 1750, 1760, 3, L"IUnknown"},
        {L"INorvaneSaRefOscillator", 1780, 1790, 6, L"IUnknown"},
        {L"INorvaneSaStatus", 1820, 1830, 6, L"IUnknown"},
        {L"INorvaneSaSystem", 1880, 1890, 20, L"IUnknown"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TlbType* type = FindType(Lib(), row.name);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->helpContext, row.context);
        // Each interface must be automation-compatible and not dual.
        EXPECT_NE(type->flags & TYPEFLAG_FOLEAUTOMATION, 0);
        EXPECT_EQ(type->flags & TYPEFLAG_FDUAL, 0);
        // An interface's implementation list holds its base, so exactly one name is expected.
        EXPECT_EQ(ImplNames(Lib(), *type), std::vector<std::wstring>{row.base});
        const std::vector<const TlbFunc*> funcs = FuncsOf(Lib(), *type);
        // FuncsOf counts only the functions this interface declares itself. A wrong count stops
        // the test before the per-function loop walks a list of the wrong length.
        ASSERT_EQ(funcs.size(), row.functions);
        // Interfaces that derive from IIviDriver number from 0x60020000 and those that derive from
        // IUnknown from 0x60010000. Wrapping the literal in std::wstring makes the comparison
        // compare text, not pointers.
        const LONG dispidBase = row.base == std::wstring(L"IIviDriver") ? 0x60020000 : 0x60010000;
        // Unlike the identifier, the context advances only on distinct members. For INorvaneSa the
        // first member expects 1020, the next distinct one 1030, however many accessors precede
        // it.
        DWORD context = row.firstMemberContext;
        for (std::size_t i = 0; i < funcs.size(); ++i) {
            // A function that has the same name as the one directly before it counts as the other
            // accessor of that property. The check therefore relies on a property's get and put
            // being adjacent in the function list.
            const bool pairsWithPrevious =
                i > 0 && std::wstring(funcs[i]->name) == funcs[i - 1]->name;
            if (pairsWithPrevious) {
                EXPECT_EQ(funcs[i]->memid, funcs[i - 1]->memid) << funcs[i]->name;
                EXPECT_EQ(funcs[i]->helpContext, funcs[i - 1]->helpContext) << funcs[i]->name;
                // Skips both the position check and the context step, so the next distinct member
                // still expects the next multiple of 10.
                continue;
            }
            // The identifier counts every function by position, paired accessors included. With
            // base 0x60010000, a get at index 0 and its put at index 1 both carry 0x60010000, and
            // a method at index 2 expects 0x60010002, not 0x60010001.
            EXPECT_EQ(funcs[i]->memid, dispidBase + static_cast<LONG>(i)) << funcs[i]->name;
            EXPECT_EQ(funcs[i]->helpContext, context) << funcs[i]->name;
            context += 10;
        }
    }
}

// Spot-checks members of the system interface by name and invocation kind. The values agree with
// the position rule above: for example, WaitForOperationComplete at 0x60010013 is base + 19, the
// last of the interface's 20 functions.
TEST(DriverTypeLibrary, SystemMembersCarryTheirDispatchIdentifiers) {
    const struct {
        const wchar_t* member;
        INVOKEKIND kind;
        LONG memid;
    } rows[] = {
        {L"AsyncEventsEnabled", INVOKE_PROPERTYPUT, 0x60010000},
        {L"GetScreenBitmap", INVOKE_FUNC, 0x60010006},
        {L"IO", INVOKE_PROPERTYGET, 0x60010008},
        {L"SerialNumber", INVOKE_PROPERTYGET, 0x6001000c},
        {L"TimeoutMilliseconds", INVOKE_PROPERTYGET, 0x6001000f},
        {L"WaitForOperationComplete", INVOKE_FUNC, 0x60010013},
    };
    for (const auto& row : rows) {
        // FindFunc matches interface, member name and invocation kind together, so a property's
        // get and put are separate lookups.
        const TlbFunc* f = FindFunc(Lib(), L"INorvaneSaSystem", row.member, row.kind);
        ASSERT_NE(f, nullptr) << row.member;
        EXPECT_EQ(f->memid, row.memid) << row.member;
    }
}

// Each enumeration must be an enum type with the expected help context and member count; contexts
// run 2040 to 2100 in steps of 10.
TEST(DriverTypeLibrary, EnumerationsCarryTheirHelpContexts) {
    const struct {
        const wchar_t* name;
        DWORD context;
        std::uint32_t members;
    } rows[] = {
        {L"NorvaneSaCalibrationAutoEnum", 2040, 3},
        {L"NorvaneSaRefOscillatorSourceEnum", 2050, 2},
        {L"NorvaneSaSRQReasonEnum", 2060, 18},
        {L"NorvaneSaStatusRegisterEnum", 2070, 10},
        {L"NorvaneSaStatusSubRegisterEnum", 2080, 5},
        {L"NorvaneSaTimeCorrectionEnum", 2090, 3},
        {L"NorvaneSa_ErrorCodes", 2100, 3},
    };
    for (const auto& row : rows) {
        const TlbType* type = FindType(Lib(), row.name);
        ASSERT_NE(type, nullptr) << row.name;
        EXPECT_EQ(type->kind, TKIND_ENUM) << row.name;
        EXPECT_EQ(type->helpContext, row.context) << row.name;
        // varCount counts the enum's constants, so adding or removing a constant fails here.
        EXPECT_EQ(type->varCount, row.members) << row.name;
    }
    // The driver's own error codes are compared as unsigned 32-bit values, so the set high bit of
    // each negative code matches the hex literal; the three codes sit 0x10 apart.
    EXPECT_EQ(static_cast<std::uint32_t>(E_NORVANESA_MAX_TIME_EXCEEDED), 0x80040210u);
    EXPECT_EQ(static_cast<std::uint32_t>(E_NORVANESA_APPSA_REQUIRED), 0x80040220u);
    EXPECT_EQ(static_cast<std::uint32_t>(E_NORVANESA_SIMULATION_NOT_SUPPORTED), 0x80040230u);
}

// Error messages and trace lines name these parameters; both must say the same.
TEST(DriverTypeLibrary, ParametersHaveTheNamesMessagesUse) {
    // Each row names its own tables, because the parameter names checked here come from four
    // libraries: the IVI driver library, this driver's library, the IVI spectrum analyzer library
    // and the framework library.
    const struct {
        const TypeLibTables* lib;
        const wchar_t* interfaceName;
        const wchar_t* member;
        INVOKEKIND kind;
        // Parameter names in declaration order, including the retval parameter. The vector is
        // compared whole, so a missing, extra or renamed parameter fails the row.
        std::vector<std::wstring> names;
    } rows[] = {
        {&IviDriverLibTables,
         L"IIviDriver",
         L"Initialized",
         INVOKE_PROPERTYGET,
         {L"pbInitialized"}},
        {&IviDriverLibTables,
         L"IIviDriverOperation",
         L"QueryInstrumentStatus",
         INVOKE_PROPERTYGET,
         {L"pbQueryInstrStatus"}},
        {&IviDriverLibTables,
         L"IIviDriverIdentity",
         L"SpecificationMajorVersion",
         INVOKE_PROPERTYGET,
         {L"plVer"}},
        {&NorvaneSaLibTables, L"INorvaneSaApplication3", L"GetList", INVOKE_FUNC, {L"pNames"}},
        {&NorvaneSaLibTables, L"INorvaneSaApplication3", L"Select", INVOKE_FUNC, {L"Name"}},
        {&NorvaneSaLibTables, L"INorvaneSaCalibration", L"Auto", INVOKE_PROPERTYPUT, {L"Val"}},
        {&NorvaneSaLibTables,
         L"INorvaneSaStatus",
         L"Register",
         INVOKE_PROPERTYGET,
         {L"Register", L"SubRegister", L"pVal"}},
        {&NorvaneSaLibTables, L"INorvaneSaSystem", L"GetScreenBitmap", INVOKE_FUNC, {L"pBitmap"}},
        {&NorvaneSaLibTables, L"INorvaneSaSystem", L"GetState", INVOKE_FUNC, {L"pData"}},
        {&NorvaneSaLibTables, L"INorvaneSaSystem", L"PutState", INVOKE_FUNC, {L"Data"}},
        {&NorvaneSaLibTables, L"INorvaneSaSystem", L"RecallState", INVOKE_FUNC, {L"Identifier"}},
        {&NorvaneSaLibTables,
         L"INorvaneSaSystem",
         L"WaitForOperationComplete",
         INVOKE_FUNC,
         {L"MaxTimeMilliseconds"}},
        {&IviSpecAnLibTables,
         L"IIviSpecAnTrace",
         L"ReadY",
         INVOKE_FUNC,
         {L"MaxTimeMilliseconds", L"Amplitude"}},
        {&NorvaneSaFrameworkTables,
         L"IApplicationHost",
         L"GetOptionValue",
         INVOKE_FUNC,
         {L"bsrName", L"pbstrOption"}},
        {&NorvaneSaFrameworkTables,
         L"IApplicationHost",
         L"GetConfigStore",
         INVOKE_FUNC,
         {L"ppConfigStore"}},
        {&NorvaneSaFrameworkTables, L"IDirectIO", L"Message", INVOKE_PROPERTYGET, {L"ppVal"}},
    };
    for (const auto& row : rows) {
        // Labels failures as "Interface::Member" so a mismatch says which call's parameters
        // differ.
        SCOPED_TRACE(std::wstring(row.interfaceName) + L"::" + row.member);
        const TlbFunc* f = FindFunc(*row.lib, row.interfaceName, row.member, row.kind);
        ASSERT_NE(f, nullptr);
        // The function's parameter indices point into the tables of the library that holds it, so
        // the same lib pointer goes to both FindFunc and ParamNames.
        EXPECT_EQ(ParamNames(*row.lib, *f), row.names);
    }
}

// Follows the IO property's return type through the node and ref tables to show that it resolves
// to IFormattedIO488 imported from the VISA-COM library, not to a local type.
TEST(DriverTypeLibrary, SystemIoIsTheImportedFormattedIoInterface) {
    const TlbFunc* f = FindFunc(Lib(), L"INorvaneSaSystem", L"IO", INVOKE_PROPERTYGET);
    ASSERT_NE(f, nullptr);
    // Exactly one parameter, the return value. ASSERT stops the test before params[firstParam] is
    // read on a function of the wrong shape.
    ASSERT_EQ(f->paramCount, 1);
    // [out, retval] IFormattedIO488** : pointer, pointer, user-defined type.
    const auto& param = Lib().params[f->firstParam];
    EXPECT_EQ(param.flags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    // Type nodes form a chain in which each VT_PTR node names the node it points to through its
    // inner index.
    const com::TlbTypeNode* node = &Lib().nodes[param.type];
    // Two pointer levels, for IFormattedIO488**. The ASSERT inside the loop stops at the first
    // non-pointer node before its inner index is followed.
    for (int level = 0; level < 2; ++level) {
        ASSERT_EQ(node->vt, VT_PTR);
        node = &Lib().nodes[node->inner];
    }
    ASSERT_EQ(node->vt, VT_USERDEFINED);
    // A user-defined node names its target through the refs table, whose entry carries the type
    // name and, for an imported type, the import index.
    const com::TlbRef& ref = Lib().refs[node->ref];
    EXPECT_STREQ(ref.name, L"IFormattedIO488");
    // kTlbNone would mean the type is not imported. The ASSERT also guards the imports index read
    // on the next line.
    ASSERT_NE(ref.import, com::kTlbNone);
    // The ref's import index selects an entry of the import table whose order
    // ImportsLibrariesInOrderWithTheirVersions pins.
    EXPECT_EQ(Lib().imports[ref.import].libid, LIBID_VisaComLib);
}

}  // namespace
}  // namespace norvanesa::idl::test
