// Resource names: the VISA address strings that say which instrument a session talks to,
// parsed case-insensitively by the VISA grammar, with its defaults filled in.
//
//   TCPIP[board]::host::port::SOCKET                      raw SCPI socket
//   TCPIP[board]::host[::LAN device name][::INSTR]        VXI-11 (inst0, gpib0,5) or HiSLIP
//   (hislip0[,port]) USB[board]::vendor::product::serial[::interface][::INSTR|::RAW]
//   ASRL<n>[::INSTR], ASRL/dev/ttyUSB0[::INSTR]           serial port, by number or device path
//   GPIB[board]::primary[::secondary][::INSTR], GPIB[board]::INTFC
//   PBKSIM::<playback file>::<resource>                   answers from a playback file
//
// Hosts may be IPv6 addresses in brackets ("[::1]"). A prefix registered as private (the
// scripted test transport) is accepted as "<PREFIX>::<address>[::INSTR]" only when the
// caller passes it in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/visa/status.h"

namespace norvanesa::visa {

enum class ResourceKind {
    TcpipInstr,
    TcpipSocket,
    UsbInstr,
    UsbRaw,
    AsrlInstr,
    GpibInstr,
    GpibIntfc,
    Private,
};

// VISA-COM HardwareInterfaceType values.
enum class InterfaceType : std::int16_t {
    Gpib = 1,
    Vxi = 2,
    GpibVxi = 3,
    Asrl = 4,
    Tcpip = 6,
    Usb = 7,
    // Not a VISA value: private transports report it.
    Private = 0,
};

inline constexpr std::uint16_t kHislipDefaultPort = 4880;

struct ResourceName {
    ResourceKind kind = ResourceKind::TcpipInstr;
    unsigned board = 0;  // TCPIP, USB, GPIB board; ASRL port number

    std::string host;        // TCPIP
    std::uint16_t port = 0;  // SOCKET port
    std::string lanDevice;   // TCPIP INSTR: "inst0", "hislip0", "hislip0,4881", "gpib0,5"

    std::uint16_t vendorId = 0;  // USB
    std::uint16_t productId = 0;
    std::string serialNumber;
    unsigned usbInterface = 0;

    std::string serialDevice;  // ASRL given by device path; empty when given by number

    int primaryAddress = -1;  // GPIB
    int secondaryAddress = -1;

    std::string playbackFile;  // PBKSIM: the file as written; the fields above describe
                               // the recorded instrument's resource

    std::string privatePrefix;  // Private: the prefix as registered (upper case)
    std::string privateAddress;

    bool IsPlayback() const { return !playbackFile.empty(); }
    bool IsHislip() const;
    // HiSLIP port: the one given after the device name, else 4880.
    std::uint16_t HislipPort() const;

    // The canonical form with every default spelt out, e.g. "TCPIP0::127.0.0.1::inst0::INSTR".
    std::string Canonical() const;
    // Name of the transport that serves this resource in the transport registry:
    // "socket", "hislip", "vxi11", "usbtmc", "usbraw", "serial", "gpib", "playback",
    // or the private prefix.
    std::string TransportName() const;
    // "INSTR", "SOCKET", "INTFC" or "RAW".
    std::string SessionType() const;
    // "TCPIP0", "USB0", "ASRL1", "GPIB0", or the private prefix.
    std::string InterfaceName() const;
    InterfaceType HardwareInterfaceType() const;
};

// Parses `text` into `out`. Keywords are case-insensitive; hosts, serial numbers, device
// names and file names keep their case. Leading and trailing blanks are ignored.
// `privatePrefixes` lists extra interface prefixes (upper case) that are accepted in the
// form "<PREFIX>::<address>[::INSTR]".
// Returns kErrorInvalidResourceName with a description of what is wrong; `out` is then
// unspecified.
Status ParseResourceName(std::string_view text, ResourceName& out,
                         std::span<const std::string> privatePrefixes = {});

}  // namespace norvanesa::visa
