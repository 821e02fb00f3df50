// The contracts between the driver and the components beside it (event server, application
// components, host interface, spectrum-analysis object model), and the identifiers of every
// library: the driver binds to these by slot and by identifier.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "idl/NorvaneSaLib.h"
#include "platform/com/guid.h"
#include "tests/idl/all_libraries.h"
#include "tests/idl/tables_lookup.h"

namespace norvanesa::idl::test {
namespace {

// A copied identifier would make two interfaces or classes indistinguishable to
// QueryInterface and CoCreateInstance.
TEST(ComponentContracts, EveryIdentifierIsUsedOnce) {
    // Identifiers are keyed by their string form. emplace refuses a second insert of the same key,
    // and that refusal is reported with both owners.
    std::map<std::string, std::wstring> owners;
    auto claim = [&owners](const GUID& guid, const std::wstring& owner) {
        // Types that carry no identifier are skipped. Otherwise every such type would collide with
        // every other one on GUID_NULL.
        if (guid == GUID_NULL)
            return;
        const auto [it, inserted] = owners.emplace(com::GuidToString(guid), owner);
        EXPECT_TRUE(inserted) << it->first << " is used by " << it->second << " and " << owner;
    };
    for (const TypeLibTables* lib : kAllLibraries) {
        // The library identifier is claimed in the same map, so a library id that equals any
        // type's identifier is caught too.
        claim(lib->libid, lib->name);
        for (std::uint32_t i = 0; i < lib->typeCount; ++i)
            claim(lib->types[i].guid, std::wstring(lib->name) + L"." + lib->types[i].name);
    }
    // The walk must really have covered the libraries, because an empty table list would pass the
    // uniqueness check without checking anything.
    EXPECT_GT(owners.size(), 150u);
}

TEST(ComponentContracts, EveryInterfaceIsACustomAutomationInterface) {
    for (const TypeLibTables* lib : kAllLibraries) {
        for (std::uint32_t i = 0; i < lib->typeCount; ++i) {
            const TlbType& type = lib->types[i];
            // Only interfaces are checked here. Coclasses, enums and other kinds are skipped.
            if (type.kind != TKIND_INTERFACE)
                continue;
            SCOPED_TRACE(std::wstring(lib->name) + L"." + type.name);
            // The interface must be marked for automation but not as dual, which makes it a custom
            // vtable interface.
            EXPECT_NE(type.flags & TYPEFLAG_FOLEAUTOMATION, 0);
            EXPECT_EQ(type.flags & TYPEFLAG_FDUAL, 0);
            EXPECT_NE(type.guid, GUID_NULL);
        }
    }
}

// One expected vtable position per row. The invoke kind tells a property get apart from a put or a
// method of the same name.
struct ContractSlot {
    const TypeLibTables* lib;
    const wchar_t* interfaceName;
    const wchar_t* member;
    INVOKEKIND kind;
    USHORT slot;
    // paramCount is compared as the tables store it. The accessors Message, LockCount and Enabled
    // are listed with one parameter each.
    USHORT params;
};

// Slots counted from 0 = QueryInterface: the first member after IUnknown is slot 3.
const ContractSlot kContractSlots[] = {
    {&NorvaneSaEventServerTables, L"IEventServer", L"RegisterSource", INVOKE_FUNC, 3, 11},
    {&NorvaneSaEventServerTables, L"IEventServer", L"UnregisterSource", INVOKE_FUNC, 5, 1},
    {&NorvaneSaEventServerTables, L"IEventServer", L"PostEvent", INVOKE_FUNC, 8, 5},
    {&NorvaneSaFrameworkTables, L"IApplicationComponent", L"Connect", INVOKE_FUNC, 3, 8},
    {&NorvaneSaFrameworkTables, L"IApplicationComponent", L"Disconnect", INVOKE_FUNC, 4, 0},
    {&NorvaneSaFrameworkTables, L"IApplicationComponent", L"SetActive", INVOKE_FUNC, 7, 1},
    {&NorvaneSaFrameworkTables, L"IApplicationComponent", L"ResetNotify", INVOKE_FUNC, 9, 0},
    {&NorvaneSaFrameworkTables, L"IApplicationComponent", L"SelectMode", INVOKE_FUNC, 10, 0},
    {&NorvaneSaFrameworkTables, L"IApplicationHost", L"GetOptionValue", INVOKE_FUNC, 3, 2},
    {&NorvaneSaFrameworkTables, L"IApplicationHost", L"GetConfigStore", INVOKE_FUNC, 7, 1},
    {&NorvaneSaFrameworkTables, L"IApplicationHost", L"LockCount", INVOKE_PROPERTYGET, 8, 1},
    {&NorvaneSaFrameworkTables, L"IApplicationHost", L"WaitForLock", INVOKE_FUNC, 11, 0},
    {&NorvaneSaFrameworkTables, L"IApplicationHost", L"IsModel", INVOKE_FUNC, 14, 2},
    {&NorvaneSaFrameworkTables, L"IDispatchAdapter", L"CreateDispatch", INVOKE_FUNC, 3, 2},
    {&NorvaneSaFrameworkTables, L"IDirectIO", L"Message", INVOKE_PROPERTYGET, 3, 1},
    {&NorvaneSaFrameworkTables, L"ITraceSwitch", L"Enabled", INVOKE_PROPERTYPUT, 4, 1},
};

TEST(ComponentContracts, MembersSitInTheSlotsTheDriverCalls) {
    for (const ContractSlot& row : kContractSlots) {
        SCOPED_TRACE(std::wstring(row.interfaceName) + L"::" + row.member);
        // A missing member fails the ASSERT and ends the whole test, so the rows after it go
        // unchecked.
        const TlbFunc* f = FindFunc(*row.lib, row.interfaceName, row.member, row.kind);
        ASSERT_NE(f, nullptr);
        // A wrong slot would make a call by position reach a different member.
        EXPECT_EQ(f->vtableSlot, row.slot);
        EXPECT_EQ(f->paramCount, row.params);
    }
}

// Each IviSpecAn interface is forwarded to the same-named members of a sub-object of the
// spectrum-analysis component; those members must exist there.
TEST(ComponentContracts, SpectrumAnalysisModelHasEveryForwardedMember) {
    // Each pair names a published IviSpecAn interface and the component interface whose members it
    // is forwarded to.
    const struct {
        const wchar_t* classInterface;
        const wchar_t* componentInterface;
    } bindings[] = {
        {L"IIviSpecAnAcquisition", L"IAppSaAcquisition"},
        {L"IIviSpecAnExternalMixerBias", L"IAppSaExternalMixerBias"},
        {L"IIviSpecAnFrequency", L"IAppSaFrequency"},
        {L"IIviSpecAnMarkerFrequencyCounter", L"IAppSaMarkerFrequencyCounter"},
        {L"IIviSpecAnPreselector", L"IAppSaPreselector"},
        {L"IIviSpecAnSweepCoupling", L"IAppSaSweepCoupling"},
        {L"IIviSpecAnTracesMath", L"IAppSaTracesMath"},
        {L"IIviSpecAnTrace", L"IAppSaTrace"},
        {L"IIviSpecAnTriggerExternal", L"IAppSaTriggerExternal"},
        {L"IIviSpecAnTriggerVideo", L"IAppSaTriggerVideo"},
        {L"IIviSpecAnTraces", L"IAppSaTraces"},
        {L"IIviSpecAnTrigger", L"IAppSaTrigger"},
    };
    // Members the driver answers itself or turns into setter calls.
    const std::vector<std::wstring> handledByDriver = {L"Configure"};
    for (const auto& binding : bindings) {
        const TlbType* published = FindType(IviSpecAnLibTables, binding.classInterface);
        ASSERT_NE(published, nullptr) << binding.classInterface;
        // Every function of the published interface needs a counterpart, except those in
        // handledByDriver.
        for (const TlbFunc* f : FuncsOf(IviSpecAnLibTables, *published)) {
            if (std::find(handledByDriver.begin(), handledByDriver.end(), f->name) !=
                handledByDriver.end())
                continue;
            // The match requires both the name and the invoke kind, so a property put cannot
            // satisfy a forwarded property get.
            const TlbFunc* target =
                FindFunc(NorvaneSaAppSaTables, binding.componentInterface, f->name, f->invkind);
            EXPECT_NE(target, nullptr) << binding.componentInterface << "::" << f->name;
        }
    }
    // Sub-objects the forwarding layer reaches from the application interface.
    const struct {
        // The getter may be declared on the named interface itself or on one of its bases.
        const wchar_t* interfaceName;
        const wchar_t* getter;
    } chains[] = {
        {L"IAppSa3", L"Level"},
        {L"IAppSa3", L"Traces"},
        {L"IAppSa", L"Display"},
        {L"IAppSaDisplay", L"Scale"},
        {L"IAppSa", L"ExternalMixer"},
        {L"IAppSaExternalMixer", L"ConversionLossTable"},
        {L"IAppSaMarker", L"FrequencyCounter"},
        {L"IAppSaTraces", L"Item"},
    };
    // The named interface itself must exist in the component library. Only the getter may come
    // from a base.
    for (const auto& chain : chains) {
        const TlbType* type = FindType(NorvaneSaAppSaTables, chain.interfaceName);
        ASSERT_NE(type, nullptr) << chain.interfaceName;
        bool found = false;
        // The walk checks the current interface for the getter, then moves to its first base. It
        // stops once the getter is found or no further type can be resolved.
        for (const TlbType* t = type; t != nullptr && !found;) {
            found = FindFunc(NorvaneSaAppSaTables, t->name, chain.getter, INVOKE_PROPERTYGET) !=
                    nullptr;
            const std::vector<std::wstring> bases = ImplNames(NorvaneSaAppSaTables, *t);
            // Only the first listed base is followed, and only within NorvaneSaAppSaTables. A base
            // that FindType cannot find there ends the walk with found still false.
            t = bases.empty() ? nullptr : FindType(NorvaneSaAppSaTables, bases[0]);
        }
        EXPECT_TRUE(found) << chain.interfaceName << "::" << chain.getter;
    }
}

// The component codes the forwarding layer converts IviSpecAn values into.
TEST(ComponentContracts, SpectrumAnalysisCodesMatchTheConversionTables) {
    // The row name gives the component constant and, in parentheses where present, the IviSpecAn
    // value it stands for.
    const struct {
        const char* name;
        LONG actual;
        LONG expected;
    } rows[] = {
        {"AppSaDetectorTypeNormal (AutoPeak)", AppSaDetectorTypeNormal, 2},
        {"AppSaDetectorTypeAverage", AppSaDetectorTypeAverage, 0},
        {"AppSaDetectorTypePositivePeak (MaxPeak)", AppSaDetectorTypePositivePeak, 3},
        {"AppSaDetectorTypeNegativePeak (MinPeak)", AppSaDetectorTypeNegativePeak, 1},
        {"AppSaDetectorTypeSample", AppSaDetectorTypeSample, 4},
        {"AppSaDetectorTypeRms", AppSaDetectorTypeRms, 5},
        {"AppSaMarkerSearchNextPeak", AppSaMarkerSearchNextPeak, 3},
        {"AppSaMarkerSearchNextPeakLeft", AppSaMarkerSearchNextPeakLeft, 2},
        {"AppSaMarkerToSpan", AppSaMarkerToSpan, 4},
        {"AppSaMarkerToStop", AppSaMarkerToStop, 7},
        {"AppSaMarkerToReferenceLevel", AppSaMarkerToReferenceLevel, 3},
        {"AppSaTriggerSourceExternal", AppSaTriggerSourceExternal, 3},
        {"AppSaTriggerSourceLine (ACLine)", AppSaTriggerSourceLine, 2},
        {"AppSaTriggerSlopePositive", AppSaTriggerSlopePositive, 1},
        {"AppSaTraceTypeStore", AppSaTraceTypeStore, 5},
        {"AppSaAcquisitionStatusComplete", AppSaAcquisitionStatusComplete, 1},
    };
    // EXPECT keeps the loop going after a mismatch, so one run reports every wrong code, each
    // labelled with its row name.
    for (const auto& row : rows)
        EXPECT_EQ(row.actual, row.expected) << row.name;
}

}  // namespace
}  // namespace norvanesa::idl::test
