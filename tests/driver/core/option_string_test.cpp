// The option string of Initialize: settings, option values and DriverSetup, and the errors
// for unknown names and values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/core/option_string.h"
#include "driver/module/norvanesa_object.h"
#include "platform/com/bstr.h"
#include "platform/com/text.h"
#include "tests/support/error_capture.h"
#include "tests/support/temp_registry.h"

namespace norvanesa::driver {
namespace {

using test::CaptureError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Packs the six settings into a string of '0' and '1' in the order given by OptionCase::flags, so
// a row states them all in one literal; the defaults read "100100", with only cache and rangeCheck
// on.
std::string Flags(const OperationSettings& s) {
    std::string flags;
    for (bool flag : {s.cache, s.interchangeCheck, s.queryInstrumentStatus, s.rangeCheck,
                      s.recordCoercions, s.simulate})
        flags.push_back(flag ? '1' : '0');
    return flags;
}

// One row: the option string passed to ParseOptionString and what the session and the thread's
// error information must hold afterwards.
struct OptionCase {
    const wchar_t* options;
    std::uint32_t result;
    const char* description;  // of the error, "" for none
    const char* flags;        // cache, interchange, status, range, coercions, simulate
    // Options as recorded in session_.optionValues: lower-cased names and normalised values, so
    // "RangeCheck=0" is stored as rangecheck -> false.
    TextMap values;
    const char* driverSetup;
};

// The rows trace the parser's rules: a null or empty string keeps the defaults; a name without "="
// ("Cache", "Bogus") is skipped; names are trimmed of spaces, tabs and line breaks; a repeated
// name sets the flag by its last value while the map keeps the first; an unknown value gives
// 0x8004704C and an unknown name 0x8004704B, after earlier options were applied and before any
// later one; the quoted text keeps its surrounding spaces; DriverSetup takes the text up to the
// next comma, trimmed and lower-cased, and its inner Simulate leaves the simulate flag alone.
const OptionCase kOptionCases[] = {
    {nullptr, 0, "", "100100", {}, ""},
    {L"", 0, "", "100100", {}, ""},
    {L"Simulate=True, RangeCheck=0",
     0,
     "",
     "100001",
     {{"rangecheck", "false"}, {"simulate", "true"}},
     ""},
    {L"Cache", 0, "", "100100", {}, ""},
    {L"Cache=false, Bogus", 0, "", "000100", {{"cache", "false"}}, ""},
    {L" QueryInstrStatus = 1 ,InterchangeCheck=\tTRUE\r\n,RecordCoercions=0",
     0,
     "",
     "111100",
     {{"interchangecheck", "true"}, {"queryinstrstatus", "true"}, {"recordcoercions", "false"}},
     ""},
    {L"Cache=false, Cache=true", 0, "", "100100", {{"cache", "false"}}, ""},
    {L"Cache=yes",
     0x8004704C,
     "NorvaneSa: The yes value in the option string is unknown.\r",
     "100100",
     {},
     ""},
    {L"RangeCheck=0, Cache= Yes ",
     0x8004704C,
     "NorvaneSa: The  Yes  value in the option string is unknown.\r",
     "100000",
     {{"rangecheck", "false"}},
     ""},
    {L"Foo=1",
     0x8004704B,
     "NorvaneSa: The Foo name in the option string is unknown.\r",
     "100100",
     {},
     ""},
    {L"RangeCheck=false, Foo=1, Cache=false",
     0x8004704B,
     "NorvaneSa: The  Foo name in the option string is unknown.\r",
     "100000",
     {{"rangecheck", "false"}},
     ""},
    {L"Simulate=true, DriverSetup=Model=MQ630A, Trace=false",
     0x8004704B,
     "NorvaneSa: The  Trace name in the option string is unknown.\r",
     "100101",
     {{"driversetup", "model=mq630a"}, {"simulate", "true"}},
     "model=mq630a"},
    {L"DriverSetup= Simulate=MyEntry;Model=MQ630A ",
     0,
     "",
     "100100",
     {{"driversetup", "simulate=myentry;model=mq630a"}},
     "simulate=myentry;model=mq630a"},
};

// session_ is a reference into the object held by driver_, so it must stay declared after driver_
// to be bound once that object exists.
class OptionStringTest : public test::RegistryTest {
protected:
    com::ComPtr<NorvaneSaObject> driver_ = com::MakeComObject<NorvaneSaObject>();
    SessionState& session_ = driver_->Session();
};

TEST_F(OptionStringTest, AppliesOptionsInOrderAndStopsAtTheFirstUnknown) {
    for (const OptionCase& c : kOptionCases) {
        SCOPED_TRACE(c.options ? com::WideToUtf8(c.options) : "(null)");
        // One driver serves every row, so each iteration resets the state by hand; the stale entry
        // shows that a parse replaces optionValues instead of adding to it, even for a null or
        // failing string.
        session_.settings.ResetToDefaults();
        session_.driverSetup.clear();
        session_.optionValues = {{"stale", "entry"}};
        // CaptureError keeps the HRESULT together with the thread's error information; rows
        // without an error expect an empty description.
        const auto error = CaptureError(ParseOptionString(*driver_, c.options));
        EXPECT_EQ(static_cast<std::uint32_t>(error.hr), c.result);
        EXPECT_EQ(error.Description(), c.description);
        EXPECT_EQ(Flags(session_.settings), c.flags);
        EXPECT_EQ(session_.optionValues, c.values);
        EXPECT_EQ(session_.driverSetup, c.driverSetup);
    }
}

// The first parse stores the DriverSetup text lower-cased; the second, which names no DriverSetup,
// leaves it in place.
TEST_F(OptionStringTest, OptionStringWithoutDriverSetupKeepsThePreviousOne) {
    ASSERT_EQ(ParseOptionString(*driver_, L"DriverSetup=Model=MQ650A"), S_OK);
    ASSERT_EQ(ParseOptionString(*driver_, L"Cache=0"), S_OK);
    EXPECT_EQ(session_.driverSetup, "model=mq650a");
}

// Lookups return wide strings in the stored lower case, and nullopt for a key that does not occur.
TEST_F(OptionStringTest, DriverSetupValuesAreFoundByKey) {
    ASSERT_EQ(ParseOptionString(*driver_, L"DriverSetup=simulate=MyEntry;model=mq630a"), S_OK);
    EXPECT_EQ(GetDriverSetupValue(session_, "simulate"), L"myentry");
    EXPECT_EQ(GetDriverSetupValue(session_, "model"), L"mq630a");
    EXPECT_EQ(GetDriverSetupValue(session_, "trace"), std::nullopt);

    // Values end at a semicolon or a double quote and are trimmed; a key needs its "=".
    session_.driverSetup = "model = mq650a \"x\";simulate";
    EXPECT_EQ(GetDriverSetupValue(session_, "model"), L"mq650a");
    EXPECT_EQ(GetDriverSetupValue(session_, "simulate"), std::nullopt);
    // The search is a plain substring search: the first occurrence wins.
    session_.driverSetup = "mymodel=a;model=b";
    // The key "model" first matches inside "mymodel", so the answer is "a", not "b".
    EXPECT_EQ(GetDriverSetupValue(session_, "model"), L"a");
}

TEST_F(OptionStringTest, OptionValuesAreLookedUpByLowerCasedName) {
    // GetOptionValue lower-cases the name, so "CACHE" finds "cache", and returns the stored
    // normalised "true" rather than the "1" given.
    ASSERT_EQ(ParseOptionString(*driver_, L"Cache=1"), S_OK);
    com::Bstr name(L"CACHE");
    com::Bstr value;
    EXPECT_EQ(GetOptionValue(*driver_, name.Get(), value.Out()), S_OK);
    EXPECT_EQ(value.Str(), L"true");

    com::Bstr unknown(L"Simulate");
    // A name that was never given fails with E_FAIL and no error information, and the out string,
    // which held "true", is left null.
    const auto missing = CaptureError(GetOptionValue(*driver_, unknown.Get(), value.Out()));
    EXPECT_EQ(missing.hr, E_FAIL);
    EXPECT_FALSE(missing.present);
    EXPECT_TRUE(value.IsNull());

    // A null name is reported as an invalid value and a null out pointer as a null pointer; both
    // descriptions name the method and the parameter.
    const auto nullName = CaptureError(GetOptionValue(*driver_, nullptr, value.Out()));
    EXPECT_EQ(nullName.Description(),
              "NorvaneSa: Invalid value (0) for method GetOptionValue, parameter bsrName.\r");
    const auto nullOut = CaptureError(GetOptionValue(*driver_, name.Get(), nullptr));
    EXPECT_EQ(nullOut.Description(),
              "NorvaneSa: Null pointer passed for method GetOptionValue, parameter "
              "pbstrOption.\r");
}

TEST_F(OptionStringTest, NullNameOrValueOfAnOptionIsAnInvalidValue) {
    // ProcessInitOption handles one name/value pair; either argument null fails with 0x80047010
    // before anything is stored, so optionValues stays empty.
    const auto name = CaptureError(ProcessInitOption(*driver_, nullptr, "1"));
    EXPECT_EQ(static_cast<std::uint32_t>(name.hr), 0x80047010u);
    EXPECT_EQ(name.Description(),
              "NorvaneSa: Invalid value (0) for method ProcessInitOption, parameter pszName.\r");
    const auto value = CaptureError(ProcessInitOption(*driver_, "cache", nullptr));
    EXPECT_EQ(value.Description(),
              "NorvaneSa: Invalid value (0) for method ProcessInitOption, parameter pszValue.\r");
    EXPECT_THAT(session_.optionValues, IsEmpty());
}

}  // namespace
}  // namespace norvanesa::driver
