/*
 * Checks the resource-name parser against a table of accepted names, a table of rejected ones and
 * a few field-level cases. Each accepted input must give the expected canonical string and
 * transport name, and that canonical string must parse back to itself, so the canonical form is a
 * fixed point of ParseResourceName. Every rejected input must fail with kErrorInvalidResourceName
 * and a description containing a phrase that points at the fault. Private prefixes are accepted
 * only when the caller passes them to the parser.
 */
#include <gtest/gtest.h>

#include "platform/visa/resource_name.h"

namespace norvanesa::visa {
namespace {

// One accepted name: the raw input, the exact string Canonical() must return, and the
// TransportName() it selects.
struct Good {
    const char* input;
    const char* canonical;
    const char* transport;
};

// Inputs and the canonical forms the VISA grammar and its defaults give.
const Good kGood[] = {
    {"TCPIP::127.0.0.1::INSTR", "TCPIP0::127.0.0.1::inst0::INSTR", "vxi11"},
    {"tcpip0::127.0.0.1::inst0::instr", "TCPIP0::127.0.0.1::inst0::INSTR", "vxi11"},
    {"TCPIP::analyzer.lab", "TCPIP0::analyzer.lab::inst0::INSTR", "vxi11"},
    {"TCPIP3::10.0.0.5::gpib0,5::INSTR", "TCPIP3::10.0.0.5::gpib0,5::INSTR", "vxi11"},
    {"TCPIP0::127.0.0.1::hislip0,4880::INSTR", "TCPIP0::127.0.0.1::hislip0,4880::INSTR", "hislip"},
    {"TCPIP::host::HiSLIP1", "TCPIP0::host::HiSLIP1::INSTR", "hislip"},
    {"TCPIP::[fe80::1]::hislip0::INSTR", "TCPIP0::[fe80::1]::hislip0::INSTR", "hislip"},
    {"TCPIP0::127.0.0.1::5025::SOCKET", "TCPIP0::127.0.0.1::5025::SOCKET", "socket"},
    {"tcpip::localhost::5025::socket", "TCPIP0::localhost::5025::SOCKET", "socket"},
    {"TCPIP::[::1]::5025::SOCKET", "TCPIP0::[::1]::5025::SOCKET", "socket"},
    {"  TCPIP::h::1::SOCKET \r\n", "TCPIP0::h::1::SOCKET", "socket"},
    {"USB::0x1234::0x5678::SN1::INSTR", "USB0::0x1234::0x5678::SN1::0::INSTR", "usbtmc"},
    {"usb1::4660::22136::sn1", "USB1::0x1234::0x5678::sn1::0::INSTR", "usbtmc"},
    {"USB::0xabcd::0x1::X::2::RAW", "USB0::0xABCD::0x0001::X::2::RAW", "usbraw"},
    {"ASRL1::INSTR", "ASRL1::INSTR", "serial"},
    {"asrl7", "ASRL7::INSTR", "serial"},
    {"ASRL/dev/ttyUSB0::INSTR", "ASRL/dev/ttyUSB0::INSTR", "serial"},
    {"GPIB::12::INSTR", "GPIB0::12::INSTR", "gpib"},
    {"gpib1::3::30", "GPIB1::3::30::INSTR", "gpib"},
    {"GPIB0::INTFC", "GPIB0::INTFC", "gpib"},
    {"PBKSIM::C:\\IVI\\Drivers\\NorvaneSa\\NorvaneSa.apr::GPIB::10::INSTR",
     "PBKSIM::C:\\IVI\\Drivers\\NorvaneSa\\NorvaneSa.apr::GPIB0::10::INSTR", "playback"},
    {"pbksim::/tmp/a.apr::TCPIP::h::5025::SOCKET", "PBKSIM::/tmp/a.apr::TCPIP0::h::5025::SOCKET",
     "playback"},
    {"PBKSIM::/opt/IVI Foundation/Drivers/x.apr::GPIB::1",
     "PBKSIM::/opt/IVI Foundation/Drivers/x.apr::GPIB0::1::INSTR", "playback"},
};

TEST(ResourceName, CanonicalFormsAndTransports) {
    for (const Good& row : kGood) {
        // A fresh ResourceName for each row, so no field set by an earlier row can carry into this
        // one.
        ResourceName name;
        Status status = ParseResourceName(row.input, name);
        // ASSERT stops the loop at the first failing row, and the streamed input names that row in
        // the failure message.
        ASSERT_TRUE(status.ok()) << row.input << ": " << status.description();
        EXPECT_EQ(name.Canonical(), row.canonical) << row.input;
        EXPECT_EQ(name.TransportName(), row.transport) << row.input;
        // The canonical form parses back to itself.
        ResourceName again;
        // Round trip: "asrl7" becomes "ASRL7::INSTR", and parsing that must give "ASRL7::INSTR"
        // again. A canonical form that added a default a second time, or changed case, would fail
        // here.
        ASSERT_TRUE(ParseResourceName(name.Canonical(), again).ok()) << name.Canonical();
        EXPECT_EQ(again.Canonical(), name.Canonical());
    }
}

TEST(ResourceName, FieldsAndDefaults) {
    ResourceName name;
    // The board number 2, the host and the port after the comma in "hislip0,4881" land in separate
    // fields. InterfaceName joins the upper-case prefix with the board number, giving "TCPIP2".
    ASSERT_TRUE(ParseResourceName("TCPIP2::10.1.2.3::hislip0,4881::INSTR", name).ok());
    EXPECT_EQ(name.board, 2u);
    EXPECT_EQ(name.host, "10.1.2.3");
    EXPECT_TRUE(name.IsHislip());
    EXPECT_EQ(name.HislipPort(), 4881);
    EXPECT_EQ(name.InterfaceName(), "TCPIP2");
    EXPECT_EQ(name.HardwareInterfaceType(), InterfaceType::Tcpip);

    // The same object is reused. With no ",port" after hislip3, HislipPort falls back to
    // kHislipDefaultPort, which shows the earlier 4881 does not survive a reparse.
    ASSERT_TRUE(ParseResourceName("TCPIP::h::hislip3", name).ok());
    EXPECT_EQ(name.HislipPort(), kHislipDefaultPort);

    // The playback file keeps its backslash as typed. The recorded GPIB resource fills the address
    // fields, and HardwareInterfaceType reports that recorded interface.
    ASSERT_TRUE(ParseResourceName("PBKSIM::dir\\f.apr::GPIB::10::INSTR", name).ok());
    EXPECT_EQ(name.playbackFile, "dir\\f.apr");
    EXPECT_EQ(name.primaryAddress, 10);
    // -1 marks that the name gave no secondary address.
    EXPECT_EQ(name.secondaryAddress, -1);
    EXPECT_EQ(name.HardwareInterfaceType(), InterfaceType::Gpib);
    EXPECT_EQ(name.SessionType(), "INSTR");
}

TEST(ResourceName, PrivatePrefixOnlyWhenRegistered) {
    ResourceName name;
    // With no prefix list, NVSCRIPT is not a known interface, so the name is refused.
    EXPECT_EQ(ParseResourceName("NVSCRIPT::dut", name).code(), kErrorInvalidResourceName);
    const std::string prefixes[] = {"NVSCRIPT"};
    // Prefix and session type match regardless of case: "nvscript" and "instr" are accepted. The
    // canonical form restores the registered spelling and INSTR, and keeps the address "dut" as
    // written.
    ASSERT_TRUE(ParseResourceName("nvscript::dut::instr", name, prefixes).ok());
    EXPECT_EQ(name.kind, ResourceKind::Private);
    EXPECT_EQ(name.privateAddress, "dut");
    EXPECT_EQ(name.Canonical(), "NVSCRIPT::dut::INSTR");
    // A private resource's transport name is the prefix itself.
    EXPECT_EQ(name.TransportName(), "NVSCRIPT");
    // A playback file's recorded resource is never a private one.
    EXPECT_FALSE(ParseResourceName("PBKSIM::f::NVSCRIPT::dut", name, prefixes).ok());
}

// One rejected name and a phrase its error description must contain.
struct Bad {
    const char* input;
    const char* mentions;  // part of the description a person needs to fix the name
};

// Descriptions are matched by substring, so each phrase only has to appear somewhere in the text.
// Quoted values such as "\"99999\"" check that the offending field is echoed back to the user.
const Bad kBad[] = {
    {"", "empty"},
    {"COM1", "does not start with"},
    {"TCPIP", "host is missing"},
    {"TCPIP0::::INSTR", "empty field"},
    {"TCPIP0::host::SOCKET", "host and a port"},
    {"TCPIP0::host::99999::SOCKET", "\"99999\""},
    {"TCPIP0::host::0::SOCKET", "from 1 to 65535"},
    {"TCPIP0::host::-5::SOCKET", "\"-5\""},
    {"TCPIPx::host", "board number"},
    {"TCPIP::bad host!::INSTR", "bad host!"},
    {"TCPIP::h::hislip0,0::INSTR", "HiSLIP port"},
    {"TCPIP::h::hislipx::INSTR", "hislip<n>"},
    {"TCPIP::h::inst0::INSTR::extra", "expected host"},
    {"USB::0x1234::SN1::INSTR", "vendor::product"},
    {"USB::0x12345::0x1::S::INSTR", "up to 0xFFFF"},
    {"USB::1::2::S::300::INSTR", "\"300\""},
    {"GPIB::31::INSTR", "from 0 to 30"},
    {"GPIB::1::31::INSTR", "secondary address"},
    {"GPIB::INSTR", "primary address"},
    {"ASRLx::INSTR", "neither a number nor a device path"},
    {"PBKSIM::file.apr", "PBKSIM::<playback file>"},
    {"PBKSIM::::GPIB::10::INSTR", "PBKSIM"},
    {"PBKSIM::f::COM1", "recorded resource"},
    {"TCPIP::my host::INSTR", "printable ASCII"},
    {"NVSCRIPT::d\xc3\xa9::INSTR", "printable ASCII"},
};

TEST(ResourceName, InvalidNamesSayWhatIsWrong) {
    for (const Bad& row : kBad) {
        ResourceName name;
        Status status = ParseResourceName(row.input, name);
        // Every row must fail with the same code; only the description tells the rows apart.
        EXPECT_EQ(status.code(), kErrorInvalidResourceName) << row.input;
        // find returning npos means the phrase is absent, which fails the row and prints the full
        // description.
        EXPECT_NE(status.description().find(row.mentions), std::string::npos)
            << row.input << " -> " << status.description();
    }
}

}  // namespace
}  // namespace norvanesa::visa
