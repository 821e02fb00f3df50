// The published IVI and VISA-COM interfaces: identifiers, slots and code values must be the
// published ones, since other components bind to them by identifier and slot.

#include <gtest/gtest.h>

#include <string>

#include "idl/IviDriverTypeLib.h"
#include "idl/IviSpecAnTypeLib.h"
#include "idl/VisaComLib.h"
#include "platform/com/guid.h"
#include "tests/idl/tables_lookup.h"

namespace norvanesa::idl::test {
namespace {

// One expected identifier: a name for failure messages, the value the headers define, and its
// published text.
struct PublishedId {
    const char* name;
    GUID actual;
    const char* published;
};

// Mixes interface identifiers with one library identifier and two class identifiers. The kind does
// not matter, because every row is checked through the same string conversion.
const PublishedId kPublishedIds[] = {
    {"IIviDriver", IIviDriver::iid, "{47ED5184-A398-11D4-BA58-000064657374}"},
    {"IIviComponentIdentity", IIviComponentIdentity::iid, "{47ED5185-A398-11D4-BA58-000064657374}"},
    {"IIviDriverIdentity", IIviDriverIdentity::iid, "{47ED5186-A398-11D4-BA58-000064657374}"},
    {"IIviDriverOperation", IIviDriverOperation::iid, "{47ED5188-A398-11D4-BA58-000064657374}"},
    {"IIviDriverUtility", IIviDriverUtility::iid, "{47ED5189-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnFrequency", IIviSpecAnFrequency::iid, "{47ED52C2-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnSweepCoupling", IIviSpecAnSweepCoupling::iid,
     "{47ED52C3-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnAcquisition", IIviSpecAnAcquisition::iid, "{47ED52C4-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnTrigger", IIviSpecAnTrigger::iid, "{47ED52C5-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnLevel", IIviSpecAnLevel::iid, "{47ED52C6-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnTraces", IIviSpecAnTraces::iid, "{47ED52C7-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnTrace", IIviSpecAnTrace::iid, "{47ED52C8-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnTracesMath", IIviSpecAnTracesMath::iid, "{47ED52C9-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnDisplay", IIviSpecAnDisplay::iid, "{47ED52CA-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnExternalMixer", IIviSpecAnExternalMixer::iid,
     "{47ED52CB-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnMarker", IIviSpecAnMarker::iid, "{47ED52CC-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnPreselector", IIviSpecAnPreselector::iid, "{47ED52CD-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnTriggerExternal", IIviSpecAnTriggerExternal::iid,
     "{47ED52CE-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnTriggerVideo", IIviSpecAnTriggerVideo::iid,
     "{47ED52CF-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnMarkerFrequencyCounter", IIviSpecAnMarkerFrequencyCounter::iid,
     "{47ED52D0-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnExternalMixerBias", IIviSpecAnExternalMixerBias::iid,
     "{47ED52D3-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAnExternalMixerConversionLossTable", IIviSpecAnExternalMixerConversionLossTable::iid,
     "{47ED52D4-A398-11D4-BA58-000064657374}"},
    {"IIviSpecAn", IIviSpecAn::iid, "{47ED52D8-A398-11D4-BA58-000064657374}"},
    {"VisaComLib", LIBID_VisaComLib, "{DB8CBF00-D6D3-11D4-AA51-00A024EE30BD}"},
    {"IResourceManager", IResourceManager::iid, "{DB8CBF02-D6D3-11D4-AA51-00A024EE30BD}"},
    {"IVisaSession", IVisaSession::iid, "{DB8CBF03-D6D3-11D4-AA51-00A024EE30BD}"},
    {"IBaseMessage", IBaseMessage::iid, "{DB8CBF04-D6D3-11D4-AA51-00A024EE30BD}"},
    {"IMessage", IMessage::iid, "{DB8CBF05-D6D3-11D4-AA51-00A024EE30BD}"},
    {"IGpib", IGpib::iid, "{DB8CBF09-D6D3-11D4-AA51-00A024EE30BD}"},
    {"IEvent", IEvent::iid, "{DB8CBF12-D6D3-11D4-AA51-00A024EE30BD}"},
    {"IEventHandler", IEventHandler::iid, "{DB8CBF13-D6D3-11D4-AA51-00A024EE30BD}"},
    {"IEventManager", IEventManager::iid, "{DB8CBF14-D6D3-11D4-AA51-00A024EE30BD}"},
    {"IEventIOCompletion", IEventIOCompletion::iid, "{DB8CBF15-D6D3-11D4-AA51-00A024EE30BD}"},
    {"IFormattedIO488", IFormattedIO488::iid, "{DB8CBF1A-D6D3-11D4-AA51-00A024EE30BD}"},
    {"ResourceManager", CLSID_ResourceManager, "{DB8CBF1C-D6D3-11D4-AA51-00A024EE30BD}"},
    {"FormattedIO488", CLSID_FormattedIO488, "{DB8CBF1D-D6D3-11D4-AA51-00A024EE30BD}"},
    {"IResourceManager3", IResourceManager3::iid, "{DB8CBF20-D6D3-11D4-AA51-00A024EE30BD}"},
};

// Compares as text through GuidToString, so each published string must match GuidToString's output
// exactly, braces and letter case included.
TEST(PublishedInterfaces, IdentifiersAreThePublishedOnes) {
    for (const PublishedId& row : kPublishedIds) {
        SCOPED_TRACE(row.name);
        // EXPECT keeps the loop going after a mismatch, so one run reports every wrong identifier,
        // each labelled with its name.
        EXPECT_EQ(com::GuidToString(row.actual), row.published);
    }
}

// actual is LONG, which holds both HRESULTs and enum constants. published is unsigned, so codes
// with the high bit set can be written as plain hex literals.
struct PublishedCode {
    const char* name;
    LONG actual;
    std::uint32_t published;
};

// Error codes have the high bit set and success codes clear, such as 0x8004701D against
// 0x00047066. Several constants, including the infinite timeouts, are all ones, which as a LONG is
// -1.
const PublishedCode kPublishedCodes[] = {
    {"E_IVI_NOT_INITIALIZED", E_IVI_NOT_INITIALIZED, 0x8004701D},
    {"E_IVI_NULL_POINTER", E_IVI_NULL_POINTER, 0x80047058},
    {"E_IVI_UNKNOWN_PHYSICAL_IDENTIFIER", E_IVI_UNKNOWN_PHYSICAL_IDENTIFIER, 0x80047067},
    {"S_IVI_NSUP_RESET", S_IVI_NSUP_RESET, 0x00047066},
    {"S_IVI_NSUP_REV_QUERY", S_IVI_NSUP_REV_QUERY, 0x00047069},
    {"E_IVISPECAN_TRIGGER_NOT_SOFTWARE", E_IVISPECAN_TRIGGER_NOT_SOFTWARE, 0x80041001},
    {"E_IVISPECAN_MAX_TIME_EXCEEDED", E_IVISPECAN_MAX_TIME_EXCEEDED, 0x80042003},
    {"S_IVISPECAN_OVER_RANGE", S_IVISPECAN_OVER_RANGE, 0x00042002},
    {"IviSpecAnAcquisitionStatusUnknown", IviSpecAnAcquisitionStatusUnknown, 0xFFFFFFFF},
    {"IviSpecAnDetectorTypeRMS", IviSpecAnDetectorTypeRMS, 6},
    {"IviSpecAnMarkerSearchNextPeakRight", IviSpecAnMarkerSearchNextPeakRight, 5},
    {"IviSpecAnInstrumentSettingReferenceLevel", IviSpecAnInstrumentSettingReferenceLevel, 5},
    {"IviSpecAnTraceTypeStore", IviSpecAnTraceTypeStore, 6},
    {"IviSpecAnTriggerSourceACLine", IviSpecAnTriggerSourceACLine, 4},
    {"IviSpecAnVideoTriggerSlopeNegative", IviSpecAnVideoTriggerSlopeNegative, 2},
    {"IviSpecAnAmplitudeUnitsWatt", IviSpecAnAmplitudeUnitsWatt, 5},
    {"IviSpecAnMaxTimeInfinite", IviSpecAnMaxTimeInfinite, 0xFFFFFFFF},
    {"EVENT_SERVICE_REQ", EVENT_SERVICE_REQ, 0x3FFF200B},
    {"EVENT_TRIG", EVENT_TRIG, 0xBFFF200A},
    {"EVENT_HNDLR", EVENT_HNDLR, 2},
    {"GPIB_REN_LLO", GPIB_REN_LLO, 4},
    {"GPIB_REN_GTL", GPIB_REN_GTL, 6},
    {"BinaryType_UI1", BinaryType_UI1, 17},
    {"TMO_INFINITE", TMO_INFINITE, 0xFFFFFFFF},
    {"E_VISA_TMO", E_VISA_TMO, 0x80040015},
    {"E_VISA_RSRC_NFOUND", E_VISA_RSRC_NFOUND, 0x80040011},
    {"E_VISA_NSUP_OPER", E_VISA_NSUP_OPER, 0x80040067},
    {"E_VISA_CONN_LOST", E_VISA_CONN_LOST, 0x800400A6},
    {"S_VISA_EXT_FUNC_NIMPL", S_VISA_EXT_FUNC_NIMPL, 0x000400A9},
};

TEST(PublishedInterfaces, CodeValuesAreThePublishedOnes) {
    for (const PublishedCode& row : kPublishedCodes) {
        SCOPED_TRACE(row.name);
        // The cast maps a negative LONG to its 32-bit two's-complement pattern, so -1 compares
        // equal to 0xFFFFFFFF and E_IVI_NOT_INITIALIZED equal to 0x8004701D.
        EXPECT_EQ(static_cast<std::uint32_t>(row.actual), row.published);
    }
}

// The members an interface declares itself, in slot order, as "kind:Name" words (get, put,
// putref; plain methods without a kind), and the slot of the first one (0 = QueryInterface).
std::wstring Layout(const TypeLibTables& lib, const TlbType& type) {
    // Words are joined by single spaces with nothing leading or trailing: a space is added before
    // each word except the first.
    std::wstring text;
    // Only the interface's own functions appear, so inherited members never show up in the text.
    for (const TlbFunc* f : FuncsOf(lib, type)) {
        if (!text.empty())
            text += L' ';
        // Plain methods fall through to default and get no prefix. For example, a get, a put and a
        // method named Start, Start and Abort produce "get:Start put:Start Abort".
        switch (f->invkind) {
            case INVOKE_PROPERTYGET:
                text += L"get:";
                break;
            case INVOKE_PROPERTYPUT:
                text += L"put:";
                break;
            case INVOKE_PROPERTYPUTREF:
                text += L"putref:";
                break;
            default:
                break;
        }
        text += f->name;
    }
    return text;
}

// One expected layout: the tables that hold the interface, the vtable slot of its first own
// member, and its members as Layout renders them.
struct PublishedLayout {
    const TypeLibTables* lib;
    const wchar_t* interfaceName;
    USHORT firstSlot;
    const wchar_t* members;
};

// A first slot of 3 means the interface derives directly from IUnknown, whose three methods fill
// slots 0 to 2. Higher values continue where a base ends: IIviDriver's 6 members from slot 3 give
// IIviSpecAn's 9, IVisaSession's 21 from 3 give 24, and IBaseMessage's 11 from 24 give IMessage's
// 35.
const PublishedLayout kPublishedLayouts[] = {
    {&IviDriverLibTables, L"IIviDriver", 3,
     L"get:DriverOperation get:Identity get:Utility Initialize get:Initialized Close"},
    {&IviDriverLibTables, L"IIviComponentIdentity", 3, L"get:Description get:Revision get:Vendor"},
    {&IviDriverLibTables, L"IIviDriverIdentity", 6,
     L"get:InstrumentManufacturer get:InstrumentModel get:InstrumentFirmwareRevision "
     L"get:Identifier get:SupportedInstrumentModels get:SpecificationMajorVersion "
     L"get:SpecificationMinorVersion get:GroupCapabilities"},
    {&IviDriverLibTables, L"IIviDriverOperation", 3,
     L"get:LogicalName get:IoResourceDescriptor get:Cache put:Cache get:InterchangeCheck "
     L"put:InterchangeCheck get:QueryInstrumentStatus put:QueryInstrumentStatus "
     L"get:RangeCheck put:RangeCheck get:RecordCoercions put:RecordCoercions get:Simulate "
     L"put:Simulate get:DriverSetup InvalidateAllAttributes ClearInterchangeWarnings "
     L"GetNextInterchangeWarning ResetInterchangeCheck GetNextCoercionRecord"},
    {&IviDriverLibTables, L"IIviDriverUtility", 3,
     L"Reset ResetWithDefaults Disable SelfTest ErrorQuery LockObject UnlockObject"},
    {&IviSpecAnLibTables, L"IIviSpecAn", 9,
     L"get:Frequency get:SweepCoupling get:Level get:Acquisition get:Display "
     L"get:ExternalMixer get:Trigger get:Traces get:Marker get:Preselector"},
    {&IviSpecAnLibTables, L"IIviSpecAnFrequency", 3,
     L"ConfigureCenterSpan ConfigureStartStop get:Start put:Start get:Stop put:Stop "
     L"get:Offset put:Offset"},
    {&IviSpecAnLibTables, L"IIviSpecAnSweepCoupling", 3,
     L"Configure get:ResolutionBandwidthAuto put:ResolutionBandwidthAuto "
     L"get:ResolutionBandwidth put:ResolutionBandwidth get:VideoBandwidthAuto "
     L"put:VideoBandwidthAuto get:VideoBandwidth put:VideoBandwidth get:SweepTimeAuto "
     L"put:SweepTimeAuto get:SweepTime put:SweepTime"},
    {&IviSpecAnLibTables, L"IIviSpecAnLevel", 3,
     L"Configure get:AmplitudeUnits put:AmplitudeUnits get:InputImpedance put:InputImpedance "
     L"get:Reference put:Reference get:ReferenceOffset put:ReferenceOffset "
     L"get:AttenuationAuto put:AttenuationAuto get:Attenuation put:Attenuation"},
    {&IviSpecAnLibTables, L"IIviSpecAnAcquisition", 3,
     L"Configure get:SweepModeContinuous put:SweepModeContinuous get:NumberOfSweeps "
     L"put:NumberOfSweeps get:DetectorTypeAuto put:DetectorTypeAuto get:DetectorType "
     L"put:DetectorType get:VerticalScale put:VerticalScale"},
    {&IviSpecAnLibTables, L"IIviSpecAnDisplay", 3,
     L"get:UnitsPerDivision put:UnitsPerDivision get:NumberOfDivisions"},
    {&IviSpecAnLibTables, L"IIviSpecAnExternalMixer", 3,
     L"get:Bias get:ConversionLossTable Configure get:Harmonic put:Harmonic "
     L"get:AverageConversionLoss put:AverageConversionLoss get:Enabled put:Enabled "
     L"get:NumberOfPorts put:NumberOfPorts"},
    {&IviSpecAnLibTables, L"IIviSpecAnExternalMixerBias", 3,
     L"Configure get:Level put:Level get:Limit put:Limit get:Enabled put:Enabled"},
    {&IviSpecAnLibTables, L"IIviSpecAnExternalMixerConversionLossTable", 3,
     L"Configure get:Enabled put:Enabled"},
    {&IviSpecAnLibTables, L"IIviSpecAnMarker", 3,
     L"get:FrequencyCounter get:ActiveMarker put:ActiveMarker get:Amplitude ConfigureEnabled "
     L"ConfigureSearch DisableAll get:Enabled put:Enabled MakeDelta get:Type Search get:Count "
     L"get:Name get:PeakExcursion put:PeakExcursion get:Position put:Position Query "
     L"QueryReference get:ReferencePosition get:ReferenceAmplitude SetInstrumentFromMarker "
     L"get:SignalTrackEnabled put:SignalTrackEnabled get:Threshold put:Threshold get:Trace "
     L"put:Trace"},
    {&IviSpecAnLibTables, L"IIviSpecAnMarkerFrequencyCounter", 3,
     L"Configure get:Enabled put:Enabled get:Resolution put:Resolution"},
    {&IviSpecAnLibTables, L"IIviSpecAnTraces", 3,
     L"get:Math Abort Initiate AcquisitionStatus get:Item get:Count get:Name "
     L"SendSoftwareTrigger"},
    {&IviSpecAnLibTables, L"IIviSpecAnTrace", 3, L"FetchY ReadY get:Size get:Type put:Type"},
    {&IviSpecAnLibTables, L"IIviSpecAnTracesMath", 3, L"Add Copy Exchange Subtract"},
    {&IviSpecAnLibTables, L"IIviSpecAnTrigger", 3, L"get:Source put:Source get:External get:Video"},
    {&IviSpecAnLibTables, L"IIviSpecAnTriggerExternal", 3,
     L"Configure get:Level put:Level get:Slope put:Slope"},
    {&IviSpecAnLibTables, L"IIviSpecAnTriggerVideo", 3,
     L"Configure get:Level put:Level get:Slope put:Slope"},
    {&IviSpecAnLibTables, L"IIviSpecAnPreselector", 3, L"Peak"},
    {&VisaComLibTables, L"IResourceManager", 3,
     L"get:SoftwareManufacturerName get:SoftwareManufacturerID get:Description "
     L"get:ComponentVersion get:ProgID get:SpecVersion FindRsrc Open ParseRsrc"},
    {&VisaComLibTables, L"IResourceManager3", 12, L"ParseRsrcEx"},
    {&VisaComLibTables, L"IVisaSession", 3,
     L"get:ComponentVersion get:SpecVersion get:HardwareInterfaceName "
     L"get:HardwareInterfaceNumber get:HardwareInterfaceType get:LockState get:OptionString "
     L"get:ProgID get:ResourceName get:SessionType get:SoftwareManufacturerID "
     L"get:SoftwareManufacturerName get:Timeout put:Timeout get:LastStatus GetAttribute "
     L"SetAttribute LockRsrc UnlockRsrc Init Close"},
    {&VisaComLibTables, L"IBaseMessage", 24,
     L"get:IOProtocol put:IOProtocol get:SendEndEnabled put:SendEndEnabled "
     L"get:TerminationCharacter put:TerminationCharacter get:TerminationCharacterEnabled "
     L"put:TerminationCharacterEnabled AssertTrigger Clear ReadSTB"},
    {&VisaComLibTables, L"IMessage", 35, L"Read ReadString Write WriteString"},
    {&VisaComLibTables, L"IGpib", 24,
     L"get:PrimaryAddress get:RENState get:RepeatAddressingEnabled "
     L"put:RepeatAddressingEnabled get:SecondaryAddress get:UnaddressingEnabled "
     L"put:UnaddressingEnabled ControlREN"},
    {&VisaComLibTables, L"IEventManager", 24,
     L"get:MaximumQueueLength put:MaximumQueueLength EnableEvent DisableEvent DiscardEvents "
     L"WaitOnEvent InstallHandler UninstallHandler"},
    {&VisaComLibTables, L"IEventHandler", 3, L"HandleEvent"},
    {&VisaComLibTables, L"IEvent", 3,
     L"get:Type get:CustomEventTypeNumber GetAttribute SetAttribute Close"},
    {&VisaComLibTables, L"IEventIOCompletion", 8,
     L"get:IOStatus get:jobId get:ReturnCount get:ReadBuffer get:ReadBufferAsString"},
    {&VisaComLibTables, L"IFormattedIO488", 3,
     L"get:IO putref:IO get:InstrumentBigEndian put:InstrumentBigEndian WriteString "
     L"WriteNumber WriteList WriteIEEEBlock ReadString ReadNumber ReadList ReadIEEEBlock "
     L"FlushWrite FlushRead SetBufferSize"},
};

// For each published layout, checks the names, kinds and order of the members, the slot of the
// first own member, and that the total slot count leaves no gap or extra slot after the last
// member.
TEST(PublishedInterfaces, MembersSitInThePublishedSlots) {
    for (const PublishedLayout& row : kPublishedLayouts) {
        SCOPED_TRACE(row.interfaceName);
        const TlbType* type = FindType(*row.lib, row.interfaceName);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(Layout(*row.lib, *type), row.members);
        // Guards the funcs[firstFunc] read below, which for an interface without functions would
        // land on another type's function.
        ASSERT_GT(type->funcCount, 0);
        // Only the first own member's slot is read directly. The later slots are pinned together
        // by the total count check that follows.
        const USHORT first = row.lib->funcs[type->firstFunc].vtableSlot;
        EXPECT_EQ(first, row.firstSlot);
        // vtableSlots counts every slot, inherited ones included: IResourceManager starts at 3
        // with 9 members and so must report 12, the slot where IResourceManager3's ParseRsrcEx
        // sits.
        EXPECT_EQ(type->vtableSlots, first + type->funcCount);
    }
}

// Every interface in the three published libraries must be automation-compatible and not dual, not
// just the interfaces listed in the layouts above; classes, enums and other type kinds are
// skipped.
TEST(PublishedInterfaces, InterfacesAreCustomAutomationInterfaces) {
    // The braced list deduces std::initializer_list<const TypeLibTables*>, so the loop visits the
    // three libraries' tables in turn.
    for (const TypeLibTables* lib : {&IviDriverLibTables, &IviSpecAnLibTables, &VisaComLibTables}) {
        // Walks the type table by index up to typeCount, covering every type each library defines.
        for (std::uint32_t i = 0; i < lib->typeCount; ++i) {
            const TlbType& type = lib->types[i];
            if (type.kind != TKIND_INTERFACE)
                continue;
            // Labels each failure with the interface's name, since the loop otherwise gives no
            // hint of which type failed.
            SCOPED_TRACE(type.name);
            EXPECT_NE(type.flags & TYPEFLAG_FOLEAUTOMATION, 0);
            EXPECT_EQ(type.flags & TYPEFLAG_FDUAL, 0);
        }
    }
}

}  // namespace
}  // namespace norvanesa::idl::test
