// The NorvaneSa object as a client meets it before Initialize: the interfaces it answers,
// the unguarded members that work without a connection, the guarded ones that refuse, and
// the error information of every refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "idl/IviDriverTypeLib.h"
#include "idl/IviSpecAnTypeLib.h"
#include "idl/NorvaneSaFramework.h"
#include "idl/NorvaneSaLib.h"
#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/text.h"
#include "platform/com/typeinfo.h"
#include "tests/support/driver_environment.h"
#include "tests/support/error_capture.h"

namespace norvanesa::driver {
namespace {

using com::Bstr;
using com::ComPtr;
using test::CaptureError;

// The base class supplies env_. SetUp creates one driver through it and queries the operation,
// identity and utility interfaces from that object, so every test starts with four pointers to the
// same uninitialized object. If any step fails, the ASSERT stops the test before its body runs.
class NorvaneSaObjectTest : public test::DriverTest {
protected:
    void SetUp() override {
        driver_ = env_.CreateDriver<IIviDriver>();
        ASSERT_TRUE(driver_);
        ASSERT_EQ(driver_->QueryInterface(IID_PPV_ARGS(operation_.GetAddressOf())), S_OK);
        ASSERT_EQ(driver_->QueryInterface(IID_PPV_ARGS(identity_.GetAddressOf())), S_OK);
        ASSERT_EQ(driver_->QueryInterface(IID_PPV_ARGS(utility_.GetAddressOf())), S_OK);
    }

    ComPtr<IIviDriver> driver_;
    ComPtr<IIviDriverOperation> operation_;
    ComPtr<IIviDriverIdentity> identity_;
    ComPtr<IIviDriverUtility> utility_;
};

// COM requires that a query for IUnknown returns the same pointer from every interface of one
// object. Comparing these pointers therefore shows whether two interfaces belong to one object. A
// failed query is recorded, and the helper then returns a null pointer.
ComPtr<IUnknown> Identity(IUnknown* object) {
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(unknown.GetAddressOf())), S_OK);
    return unknown;
}

TEST_F(NorvaneSaObjectTest, AnswersItsInterfacesAsOneObject) {
    const ComPtr<IUnknown> self = Identity(driver_.Get());
    // The list holds the ten interfaces the object must answer, including the base interfaces
    // IIviComponentIdentity and IUnknown.
    const IID answered[] = {IUnknown::iid,           ISupportErrorInfo::iid,
                            IProvideClassInfo::iid,  IProvideClassInfo2::iid,
                            IDirectIO::iid,          IIviComponentIdentity::iid,
                            IIviDriverIdentity::iid, IIviDriverOperation::iid,
                            IIviDriverUtility::iid,  IIviDriver::iid};
    for (const IID& iid : answered) {
        ComPtr<IUnknown> part;
        // The IID comes from a loop variable, so IID_PPV_ARGS cannot be used and the out pointer
        // is cast by hand.
        ASSERT_EQ(driver_->QueryInterface(iid, reinterpret_cast<void**>(part.GetAddressOf())), S_OK)
            << com::GuidToString(iid);
        EXPECT_EQ(Identity(part.Get()).Get(), self.Get()) << com::GuidToString(iid);
    }
    // Interfaces of later parts of the driver are not answered yet.
    for (const IID& iid : {INorvaneSa::iid, INorvaneSa3::iid, IIviSpecAn::iid,
                           IApplicationHost::iid, ITraceSwitch::iid}) {
        void* none = nullptr;
        // For each of these interfaces the object must refuse with E_NOINTERFACE and leave the out
        // pointer null.
        EXPECT_EQ(driver_->QueryInterface(iid, &none), E_NOINTERFACE) << com::GuidToString(iid);
        EXPECT_EQ(none, nullptr);
    }

    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(driver_->QueryInterface(IID_PPV_ARGS(support.GetAddressOf())), S_OK);
    // S_OK means the methods of that interface set error information, and S_FALSE means they do
    // not. IUnknown and the unanswered IIviSpecAn give S_FALSE.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IIviDriverOperation::iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IDirectIO::iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IUnknown::iid), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IIviSpecAn::iid), S_FALSE);
}

TEST_F(NorvaneSaObjectTest, UnguardedMembersWorkBeforeInitialize) {
    // The value starts at VARIANT_TRUE, so the check shows that get_Initialized wrote
    // VARIANT_FALSE.
    VARIANT_BOOL initialized = VARIANT_TRUE;
    EXPECT_EQ(driver_->get_Initialized(&initialized), S_OK);
    EXPECT_EQ(initialized, VARIANT_FALSE);

    const struct {
        const char* name;
        // std::function lets lambdas that call different interface methods sit in one table.
        std::function<HRESULT(BSTR*)> get;
        const wchar_t* value;
    } texts[] = {
        {"Description", [&](BSTR* p) { return identity_->get_Description(p); },
         L"Norvane Technologies Signal Analyzer IVI-COM Driver"},
        {"Revision", [&](BSTR* p) { return identity_->get_Revision(p); }, L"4.0"},
        {"Vendor", [&](BSTR* p) { return identity_->get_Vendor(p); }, L"Norvane Technologies"},
        {"Identifier", [&](BSTR* p) { return identity_->get_Identifier(p); }, L"NorvaneSa"},
        {"SupportedInstrumentModels",
         [&](BSTR* p) { return identity_->get_SupportedInstrumentModels(p); },
         L"KV700A,TM310B,TM320B,TM330B,TM340B,TM350B,TM370B,TM380B,TM390B,TM510A,TM520A,"
         L"TM530A,TM540A,TM550A,MQ610A,MQ630A,MQ650A,MQ660A,MQ680A,NX200A,DZ100A"},
    };
    for (const auto& t : texts) {
        Bstr value;
        EXPECT_EQ(t.get(value.Out()), S_OK) << t.name;
        EXPECT_EQ(value.Str(), t.value) << t.name;
    }
    LONG major = 0;
    // The value starts at 7, so a minor version of 0 can only come from the call.
    LONG minor = 7;
    EXPECT_EQ(identity_->get_SpecificationMajorVersion(&major), S_OK);
    EXPECT_EQ(identity_->get_SpecificationMinorVersion(&minor), S_OK);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);

    ComPtr<IIviDriverOperation> operation;
    ComPtr<IIviDriverIdentity> identity;
    ComPtr<IIviDriverUtility> utility;
    ASSERT_EQ(driver_->get_DriverOperation(operation.GetAddressOf()), S_OK);
    ASSERT_EQ(driver_->get_Identity(identity.GetAddressOf()), S_OK);
    ASSERT_EQ(driver_->get_Utility(utility.GetAddressOf()), S_OK);
    // The getters must hand back the same interface pointers that QueryInterface gave in SetUp.
    EXPECT_EQ(operation.Get(), operation_.Get());
    EXPECT_EQ(identity.Get(), identity_.Get());
    EXPECT_EQ(utility.Get(), utility_.Get());
    // After these successful calls, the test expects CaptureError to find no error information
    // left behind.
    EXPECT_FALSE(CaptureError(S_OK).present);
}

// Every null out pointer gives 0x80047058, and the description names the method and the parameter.
// The guid is the interface that declares the method, not the one it was called through. For
// example, get_Description reached through identity_ reports IIviComponentIdentity. The expected
// description keeps the message's carriage return but not its line feed, and the source is the
// versioned ProgID.
TEST_F(NorvaneSaObjectTest, NullOutPointersNameMethodAndParameter) {
    const struct {
        std::function<HRESULT()> call;
        const char* text;
        IID iid;
    } cases[] = {
        {[&] { return driver_->get_Initialized(nullptr); },
         "get_Initialized, parameter pbInitialized", IIviDriver::iid},
        {[&] { return driver_->get_DriverOperation(nullptr); },
         "get_DriverOperation, parameter pVal", IIviDriver::iid},
        {[&] { return driver_->get_Identity(nullptr); }, "get_Identity, parameter pVal",
         IIviDriver::iid},
        {[&] { return driver_->get_Utility(nullptr); }, "get_Utility, parameter pVal",
         IIviDriver::iid},
        {[&] { return identity_->get_Description(nullptr); }, "get_Description, parameter pbstr",
         IIviComponentIdentity::iid},
        {[&] { return identity_->get_Revision(nullptr); }, "get_Revision, parameter pbstr",
         IIviComponentIdentity::iid},
        {[&] { return identity_->get_Vendor(nullptr); }, "get_Vendor, parameter pbstr",
         IIviComponentIdentity::iid},
        {[&] { return identity_->get_Identifier(nullptr); }, "get_Identifier, parameter pVal",
         IIviDriverIdentity::iid},
        {[&] { return identity_->get_SupportedInstrumentModels(nullptr); },
         "get_SupportedInstrumentModels, parameter pbstr", IIviDriverIdentity::iid},
        {[&] { return identity_->get_SpecificationMajorVersion(nullptr); },
         "get_SpecificationMajorVersion, parameter plVer", IIviDriverIdentity::iid},
        {[&] { return identity_->get_SpecificationMinorVersion(nullptr); },
         "get_SpecificationMinorVersion, parameter plVer", IIviDriverIdentity::iid},
    };
    for (const auto& c : cases) {
        const auto error = CaptureError(c.call());
        // The HRESULT is cast to unsigned so it can be compared with the literal code.
        EXPECT_EQ(static_cast<std::uint32_t>(error.hr), 0x80047058u) << c.text;
        EXPECT_EQ(error.Description(),
                  std::string("NorvaneSa: Null pointer passed for method ") + c.text + ".\r");
        EXPECT_EQ(error.guid, c.iid) << c.text;
        EXPECT_EQ(error.Source(), "NorvaneSa.NorvaneSa.4");
    }
}

// Each guarded member gives 0x8004701D before Initialize. GroupCapabilities and ErrorQuery receive
// null pointers here and still give the connection error, not the null-pointer error. The
// connection check therefore comes before the argument checks.
TEST_F(NorvaneSaObjectTest, GuardedMembersRefuseBeforeInitialize) {
    // The BSTR and the flag are shared by all the lambdas in the table, which capture them by
    // reference.
    Bstr text;
    VARIANT_BOOL flag = VARIANT_FALSE;
    const struct {
        const char* name;
        std::function<HRESULT()> call;
        IID iid;
    } cases[] = {
        {"Close", [&] { return driver_->Close(); }, IIviDriver::iid},
        {"InstrumentModel", [&] { return identity_->get_InstrumentModel(text.Out()); },
         IIviDriverIdentity::iid},
        {"GroupCapabilities", [&] { return identity_->get_GroupCapabilities(nullptr); },
         IIviDriverIdentity::iid},
        {"get_Cache", [&] { return operation_->get_Cache(&flag); }, IIviDriverOperation::iid},
        {"put_Simulate", [&] { return operation_->put_Simulate(VARIANT_FALSE); },
         IIviDriverOperation::iid},
        {"Disable", [&] { return utility_->Disable(); }, IIviDriverUtility::iid},
        {"ErrorQuery", [&] { return utility_->ErrorQuery(nullptr, nullptr); },
         IIviDriverUtility::iid},
    };
    for (const auto& c : cases) {
        const auto error = CaptureError(c.call());
        EXPECT_EQ(static_cast<std::uint32_t>(error.hr), 0x8004701Du) << c.name;
        EXPECT_EQ(error.Description(),
                  "NorvaneSa: A connection to the instrument has not been established.\r")
            << c.name;
        EXPECT_EQ(error.guid, c.iid) << c.name;
        EXPECT_EQ(error.Source(), "NorvaneSa.NorvaneSa.4") << c.name;
    }
}

// A null resource is reported as the invalid value 0 for bstrResourceDescriptor. An option name
// that is not known is reported through message 0x14 with the name inserted, and after that
// failure the object is still not initialized.
TEST_F(NorvaneSaObjectTest, InitializeRefusesANullResourceAndUnknownOptions) {
    const auto null =
        CaptureError(driver_->Initialize(nullptr, VARIANT_FALSE, VARIANT_FALSE, nullptr));
    EXPECT_EQ(static_cast<std::uint32_t>(null.hr), 0x80047010u);
    EXPECT_EQ(null.Description(),
              "NorvaneSa: Invalid value (0) for method Initialize, parameter "
              "bstrResourceDescriptor.\r");
    EXPECT_EQ(null.guid, IIviDriver::iid);

    Bstr resource(L"GPIB::1::INSTR");
    Bstr options(L"Foo=1");
    const auto unknown = CaptureError(
        driver_->Initialize(resource.Get(), VARIANT_FALSE, VARIANT_FALSE, options.Get()));
    EXPECT_EQ(static_cast<std::uint32_t>(unknown.hr), 0x8004704Bu);
    EXPECT_EQ(unknown.Description(), "NorvaneSa: The Foo name in the option string is unknown.\r");
    VARIANT_BOOL initialized = VARIANT_TRUE;
    EXPECT_EQ(driver_->get_Initialized(&initialized), S_OK);
    EXPECT_EQ(initialized, VARIANT_FALSE);
}

TEST_F(NorvaneSaObjectTest, DirectIoNeedsAConnection) {
    ComPtr<IDirectIO> direct;
    ASSERT_EQ(driver_->QueryInterface(IID_PPV_ARGS(direct.GetAddressOf())), S_OK);
    ComPtr<IUnknown> message;
    // With no connection, get_Message gives E_FAIL, sets no error information and leaves the
    // message null.
    const auto closed = CaptureError(direct->get_Message(message.GetAddressOf()));
    EXPECT_EQ(closed.hr, E_FAIL);
    EXPECT_FALSE(closed.present);
    EXPECT_FALSE(message);
    // A null out pointer still gives the usual null-pointer error, reported under the IDirectIO
    // guid.
    const auto null = CaptureError(direct->get_Message(nullptr));
    EXPECT_EQ(null.Description(),
              "NorvaneSa: Null pointer passed for method get_Message, parameter ppVal.\r");
    EXPECT_EQ(null.guid, IDirectIO::iid);
}

}  // namespace
}  // namespace norvanesa::driver
