#include "platform/visa/resource_name.h"
#include "platform/com/text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

namespace norvanesa::visa {

namespace {

char Upper(char c) {
    // ASCII-only uppercasing that does not depend on locale; all other bytes compare unchanged.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Upper(x) == Upper(y); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view s) {
    // An empty string counts as not all digits, so Decimal rejects "".
    return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
}

// Decimal number within [0, max]; nullopt for anything else (signs, blanks, overflow).
std::optional<unsigned> Decimal(std::string_view s, unsigned max) {
    // Refusing more than ten digits keeps the value inside unsigned long long before the max
    // check; "+5", " 5" and "" already fail AllDigits.
    if (!AllDigits(s) || s.size() > 10) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Decimal("65536", 65535) parses, then fails the max test.
    if (ec != std::errc() || end != s.data() + s.size() || value > max) {
        return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

// Decimal, or hexadecimal with a 0x prefix, within [0, max].
std::optional<unsigned> Number(std::string_view s, unsigned max) {
    // At least one character must follow the prefix, so "0x" alone goes to Decimal and fails on
    // the 'x'. "0x1234" parses its hex part to 4660.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        std::string_view hex = s.substr(2);
        // Eight hex digits fit in 32 bits; longer strings are refused before parsing.
        if (hex.size() > 8) {
            return std::nullopt;
        }
        unsigned long value = 0;
        auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
        if (ec != std::errc() || end != hex.data() + hex.size() || value > max) {
            return std::nullopt;
        }
        return static_cast<unsigned>(value);
    }
    return Decimal(s, max);
}

Status Invalid(std::string_view text, const std::string& reason) {
    // The message quotes the text that failed, followed by the reason, for example Invalid
    // resource name "X": it is empty.
    return Status(kErrorInvalidResourceName,
                  "Invalid resource name \"" + std::string(text) + "\": " + reason + ".");
}

// Splits on "::", keeping a field that starts with '[' (an IPv6 host) together up to its ']'.
std::vector<std::string_view> Tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    // depth only counts a '[' that opens a field, so a '[' in any other position is plain text.
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[' && i == start) {
            ++depth;
        } else if (text[i] == ']' && depth > 0) {
            --depth;
        } else if (depth == 0 && text[i] == ':' && i + 1 < text.size() && text[i + 1] == ':') {
            tokens.push_back(text.substr(start, i - start));
            start = i + 2;
            // Together with the loop's ++i, this steps over the second ':' of the separator.
            ++i;
        }
    }
    // The last field is always pushed, so "A::" yields "A" and an empty field, which
    // ParseInstrument rejects, and t is never empty.
    tokens.push_back(text.substr(start));
    return tokens;
}

std::string_view Trim(std::string_view s) {
    return com::TrimChars(s, com::kWhiteSpace);
}

// Splits "KEYWORD<board>" into its board; `rest` is the text after the keyword.
std::optional<unsigned> Board(std::string_view rest) {
    if (rest.empty()) {
        // No digits after the keyword means board 0, so "TCPIP" and "TCPIP0" name the same board.
        return 0u;
    }
    // Boards above 32767 are refused, which keeps them inside the SHORT that ParseRsrcEx returns.
    return Decimal(rest, 32767);
}

bool ValidHost(std::string_view host) {
    if (host.empty()) {
        return false;
    }
    if (host.front() == '[') {
        // "[]" fails the size test. Inside the brackets, digits, uppercase A to F, every lowercase
        // letter, ':', '.' and '%' are allowed.
        if (host.size() < 3 || host.back() != ']') {
            return false;
        }
        std::string_view inner = host.substr(1, host.size() - 2);
        return std::all_of(inner.begin(), inner.end(), [](char c) {
            return IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'F') || c == ':' || c == '.' ||
                   c == '%' || (c >= 'a' && c <= 'z');
        });
    }
    // An unbracketed host may hold only letters, digits, '.', '-' and '_'.
    return std::all_of(host.begin(), host.end(), [](char c) {
        return IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'Z') || c == '.' || c == '-' ||
               c == '_';
    });
}

bool ValidDeviceName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'Z') || c == ',' || c == '_' ||
               c == '.' || c == '-';
    });
}

// t is taken by value so that fields can be popped without touching the caller's vector.
Status ParseTcpip(std::string_view text, std::vector<std::string_view> t, ResourceName& out) {
    // t[0] is the host.
    if (!ValidHost(t[0])) {
        return Invalid(text,
                       "the host \"" + std::string(t[0]) + "\" is not a host name or address");
    }
    out.host = std::string(t[0]);
    // SOCKET must be the last field and the resource exactly host::port::SOCKET:
    // "TCPIP::h::5025::SOCKET" gives port 5025, while port 0 is refused.
    if (t.size() >= 2 && EqualsNoCase(t.back(), "SOCKET")) {
        if (t.size() != 3) {
            return Invalid(text, "a SOCKET resource needs a host and a port");
        }
        auto port = Decimal(t[1], 65535);
        if (!port || *port == 0) {
            return Invalid(
                text, "the port \"" + std::string(t[1]) + "\" is not a number from 1 to 65535");
        }
        out.kind = ResourceKind::TcpipSocket;
        out.port = static_cast<std::uint16_t>(*port);
        return {};
    }
    // A trailing INSTR is optional; once it is removed, at most the host and a device name may
    // remain.
    if (t.size() >= 2 && EqualsNoCase(t.back(), "INSTR")) {
        t.pop_back();
    }
    if (t.size() > 2) {
        return Invalid(text, "expected host[::device name][::INSTR] or host::port::SOCKET");
    }
    out.kind = ResourceKind::TcpipInstr;
    // Without a device name inst0 is assumed, so "TCPIP::h" and "TCPIP::h::INSTR" both give
    // lanDevice inst0.
    out.lanDevice = t.size() == 2 ? std::string(t[1]) : "inst0";
    if (!ValidDeviceName(out.lanDevice)) {
        return Invalid(text, "the LAN device name \"" + out.lanDevice + "\" is not valid");
    }
    if (out.IsHislip()) {
        // hislipN or hislipN,port
        std::string_view dev = out.lanDevice;
        // Six is the length of "hislip", the prefix that IsHislip matched without regard to case.
        std::string_view rest = dev.substr(6);
        auto comma = rest.find(',');
        std::string_view number = rest.substr(0, comma);
        // An empty number is allowed, so "hislip" alone and "hislip,4880" pass, while "hislipX"
        // fails.
        if (!number.empty() && !Decimal(number, 65535)) {
            return Invalid(
                text, "the HiSLIP device name \"" + out.lanDevice + "\" must be hislip<n>[,port]");
        }
        if (comma != std::string_view::npos) {
            auto port = Decimal(rest.substr(comma + 1), 65535);
            if (!port || *port == 0) {
                return Invalid(text, "the HiSLIP port in \"" + out.lanDevice +
                                         "\" is not a number from 1 to 65535");
            }
        }
    }
    return {};
}

Status ParseUsb(std::string_view text, std::vector<std::string_view> t, ResourceName& out) {
    out.kind = ResourceKind::UsbInstr;
    // A trailing RAW or INSTR sets the session kind; with neither, the resource is INSTR.
    if (!t.empty() && EqualsNoCase(t.back(), "RAW")) {
        out.kind = ResourceKind::UsbRaw;
        t.pop_back();
    } else if (!t.empty() && EqualsNoCase(t.back(), "INSTR")) {
        t.pop_back();
    }
    // After the suffix, "USB::0x0957::0x1796::ABC::INSTR" leaves three fields: vendor, product and
    // serial number.
    if (t.size() != 3 && t.size() != 4) {
        return Invalid(text,
                       "a USB resource needs vendor::product::serial number[::interface number]");
    }
    // Ids may be decimal or 0x hex, so 2391 and 0x0957 give the same vendor.
    auto vid = Number(t[0], 0xFFFF);
    auto pid = Number(t[1], 0xFFFF);
    if (!vid || !pid) {
        return Invalid(text, "the USB vendor and product ids must be numbers up to 0xFFFF");
    }
    if (t[2].empty()) {
        return Invalid(text, "the USB serial number is missing");
    }
    out.vendorId = static_cast<std::uint16_t>(*vid);
    out.productId = static_cast<std::uint16_t>(*pid);
    out.serialNumber = std::string(t[2]);
    if (t.size() == 4) {
        auto iface = Decimal(t[3], 255);
        if (!iface) {
            return Invalid(text, "the USB interface number \"" + std::string(t[3]) +
                                     "\" is not a number from 0 to 255");
        }
        out.usbInterface = *iface;
    }
    return {};
}

Status ParseGpib(std::string_view text, std::vector<std::string_view> t, ResourceName& out) {
    // INTFC is accepted only as the sole field, as in "GPIB0::INTFC".
    if (t.size() == 1 && EqualsNoCase(t[0], "INTFC")) {
        out.kind = ResourceKind::GpibIntfc;
        return {};
    }
    if (!t.empty() && EqualsNoCase(t.back(), "INSTR")) {
        t.pop_back();
    }
    if (t.size() != 1 && t.size() != 2) {
        return Invalid(text, "a GPIB resource needs a primary address and an optional secondary");
    }
    // Both addresses are limited to 0 to 30. "GPIB0::22::INSTR" gives primary 22, and
    // secondaryAddress is set only when a second field is present.
    auto primary = Decimal(t[0], 30);
    if (!primary) {
        return Invalid(text, "the GPIB primary address \"" + std::string(t[0]) +
                                 "\" is not a number from 0 to 30");
    }
    out.kind = ResourceKind::GpibInstr;
    out.primaryAddress = static_cast<int>(*primary);
    if (t.size() == 2) {
        auto secondary = Decimal(t[1], 30);
        if (!secondary) {
            return Invalid(text, "the GPIB secondary address \"" + std::string(t[1]) +
                                     "\" is not a number from 0 to 30");
        }
        out.secondaryAddress = static_cast<int>(*secondary);
    }
    return {};
}

Status ParseAsrl(std::string_view text, std::string_view board, std::vector<std::string_view> t,
                 ResourceName& out) {
    // board is the text after ASRL in the head, so "ASRL3::INSTR" gives "3" and
    // "ASRL/dev/ttyS0::INSTR" a device path.
    if (!t.empty() && EqualsNoCase(t.back(), "INSTR")) {
        t.pop_back();
    }
    if (!t.empty()) {
        return Invalid(text, "a serial resource is ASRL<n>[::INSTR] or ASRL<device path>[::INSTR]");
    }
    out.kind = ResourceKind::AsrlInstr;
    // A board starting with '/' is kept verbatim as the device path, and the board number is not
    // set.
    if (!board.empty() && board.front() == '/') {
        out.serialDevice = std::string(board);
        return {};
    }
    // Unlike Board, an empty remainder is not taken as 0: "ASRL::INSTR" fails here.
    auto number = Decimal(board, 32767);
    if (!number) {
        return Invalid(text, "the serial port \"" + std::string(board) +
                                 "\" is neither a number nor a device path");
    }
    out.board = *number;
    return {};
}

Status ParseInstrument(std::string_view text, std::string_view name, ResourceName& out,
                       std::span<const std::string> privatePrefixes) {
    for (char c : name) {
        // Only bytes from 0x21 to 0x7E pass, so any space, tab, control or non-ASCII byte fails;
        // blanks around the name were already trimmed by ParseResourceName.
        if (c < 0x21 || c > 0x7E) {
            return Invalid(text, "it holds a blank or a character that is not printable ASCII");
        }
    }
    std::vector<std::string_view> t = Tokens(name);
    for (std::string_view token : t) {
        if (token.empty()) {
            return Invalid(text, "it has an empty field");
        }
        bool bracketed = token.front() == '[' && token.back() == ']';
        // A ':' may stand only inside a bracketed field, so "TCPIP::h:5025" is refused.
        if (!bracketed && token.find(':') != std::string_view::npos) {
            return Invalid(text, "the field \"" + std::string(token) + "\" holds a ':'");
        }
    }
    std::string_view head = t.front();
    t.erase(t.begin());

    // Private prefixes are matched without regard to case and before the built-in heads, and the
    // registered spelling is the one stored.
    for (const std::string& prefix : privatePrefixes) {
        if (EqualsNoCase(head, prefix)) {
            // INSTR is dropped only when something precedes it, so "P::INSTR" takes INSTR as the
            // address.
            if (!t.empty() && t.size() > 1 && EqualsNoCase(t.back(), "INSTR")) {
                t.pop_back();
            }
            if (t.size() != 1) {
                return Invalid(text, "expected " + prefix + "::<name>[::INSTR]");
            }
            out.kind = ResourceKind::Private;
            out.privatePrefix = prefix;
            out.privateAddress = std::string(t[0]);
            return {};
        }
    }

    // Heads match by prefix, so "TCPIP12" is board 12 while "TCPIPX" fails in Board.
    if (StartsWithNoCase(head, "TCPIP")) {
        auto board = Board(head.substr(5));
        if (!board) {
            return Invalid(text, "the board number after TCPIP is not valid");
        }
        out.board = *board;
        if (t.empty()) {
            return Invalid(text, "the host is missing");
        }
        return ParseTcpip(text, std::move(t), out);
    }
    if (StartsWithNoCase(head, "USB")) {
        auto board = Board(head.substr(3));
        if (!board) {
            return Invalid(text, "the board number after USB is not valid");
        }
        out.board = *board;
        return ParseUsb(text, std::move(t), out);
    }
    // GPIB-VXI heads are excluded here and fall through to the final error.
    if (StartsWithNoCase(head, "GPIB") && !StartsWithNoCase(head, "GPIB-VXI")) {
        auto board = Board(head.substr(4));
        if (!board) {
            return Invalid(text, "the board number after GPIB is not valid");
        }
        out.board = *board;
        return ParseGpib(text, std::move(t), out);
    }
    if (StartsWithNoCase(head, "ASRL")) {
        // The remainder of the ASRL head is passed unparsed, because it may be a port number or a
        // device path.
        return ParseAsrl(text, head.substr(4), std::move(t), out);
    }
    return Invalid(text,
                   "it does not start with TCPIP, USB, ASRL, GPIB or PBKSIM followed by \"::\"");
}

}  // namespace

bool ResourceName::IsHislip() const {
    // The match ignores case, so "HISLIP0" also counts.
    return kind == ResourceKind::TcpipInstr && StartsWithNoCase(lanDevice, "hislip");
}

std::uint16_t ResourceName::HislipPort() const {
    auto comma = lanDevice.find(',');
    // A resource that is not HiSLIP, has no comma or has an unparsable port after the comma gets
    // kHislipDefaultPort; "hislip0,5000" gives 5000.
    if (!IsHislip() || comma == std::string::npos) {
        return kHislipDefaultPort;
    }
    auto port = Decimal(std::string_view(lanDevice).substr(comma + 1), 65535);
    return port ? static_cast<std::uint16_t>(*port) : kHislipDefaultPort;
}

std::string ResourceName::Canonical() const {
    std::string s;
    // A playback resource gets the prefix and then the recorded resource's own canonical form.
    if (IsPlayback()) {
        s = "PBKSIM::" + playbackFile + "::";
    }
    switch (kind) {
        case ResourceKind::TcpipInstr:
            s += InterfaceName() + "::" + host + "::" + lanDevice + "::INSTR";
            break;
        case ResourceKind::TcpipSocket:
            s += InterfaceName() + "::" + host + "::" + std::to_string(port) + "::SOCKET";
            break;
        case ResourceKind::UsbInstr:
        case ResourceKind::UsbRaw: {
            char ids[32];
            // Ids are always printed as 0x with four uppercase hex digits, so 2391 becomes
            // "0x0957", and the interface number and session type are always appended.
            std::snprintf(ids, sizeof ids, "0x%04X::0x%04X", vendorId, productId);
            s += InterfaceName() + "::" + ids + "::" + serialNumber +
                 "::" + std::to_string(usbInterface) + "::" + SessionType();
            break;
        }
        case ResourceKind::AsrlInstr:
            s += InterfaceName() + "::INSTR";
            break;
        case ResourceKind::GpibInstr:
            s += InterfaceName() + "::" + std::to_string(primaryAddress);
            // A negative secondary address means there is none, and the field is left out.
            if (secondaryAddress >= 0) {
                s += "::" + std::to_string(secondaryAddress);
            }
            s += "::INSTR";
            break;
        case ResourceKind::GpibIntfc:
            s += InterfaceName() + "::INTFC";
            break;
        case ResourceKind::Private:
            s += privatePrefix + "::" + privateAddress + "::INSTR";
            break;
    }
    return s;
}

std::string ResourceName::TransportName() const {
    // Playback overrides the kind, so a replayed USB resource still uses the playback transport.
    if (IsPlayback()) {
        return "playback";
    }
    switch (kind) {
        case ResourceKind::TcpipInstr:
            return IsHislip() ? "hislip" : "vxi11";
        case ResourceKind::TcpipSocket:
            return "socket";
        case ResourceKind::UsbInstr:
            return "usbtmc";
        case ResourceKind::UsbRaw:
            return "usbraw";
        case ResourceKind::AsrlInstr:
            return "serial";
        case ResourceKind::GpibInstr:
        case ResourceKind::GpibIntfc:
            return "gpib";
        case ResourceKind::Private:
            return privatePrefix;
    }
    // Reached only when kind holds a value outside the listed enumerators; an empty name is
    // returned.
    return {};
}

std::string ResourceName::SessionType() const {
    switch (kind) {
        case ResourceKind::TcpipSocket:
            return "SOCKET";
        case ResourceKind::GpibIntfc:
            return "INTFC";
        case ResourceKind::UsbRaw:
            return "RAW";
        default:
            return "INSTR";
    }
}

std::string ResourceName::InterfaceName() const {
    switch (kind) {
        case ResourceKind::TcpipInstr:
        case ResourceKind::TcpipSocket:
            return "TCPIP" + std::to_string(board);
        case ResourceKind::UsbInstr:
        case ResourceKind::UsbRaw:
            return "USB" + std::to_string(board);
        case ResourceKind::AsrlInstr:
            // A serial device path takes precedence over the board number.
            return serialDevice.empty() ? "ASRL" + std::to_string(board) : "ASRL" + serialDevice;
        case ResourceKind::GpibInstr:
        case ResourceKind::GpibIntfc:
            return "GPIB" + std::to_string(board);
        case ResourceKind::Private:
            return privatePrefix;
    }
    return {};
}

InterfaceType ResourceName::HardwareInterfaceType() const {
    switch (kind) {
        case ResourceKind::TcpipInstr:
        case ResourceKind::TcpipSocket:
            return InterfaceType::Tcpip;
        case ResourceKind::UsbInstr:
        case ResourceKind::UsbRaw:
            return InterfaceType::Usb;
        case ResourceKind::AsrlInstr:
            return InterfaceType::Asrl;
        case ResourceKind::GpibInstr:
        case ResourceKind::GpibIntfc:
            return InterfaceType::Gpib;
        case ResourceKind::Private:
            return InterfaceType::Private;
    }
    return InterfaceType::Private;
}

Status ParseResourceName(std::string_view input, ResourceName& out,
                         std::span<const std::string> privatePrefixes) {
    // out is reset first so that fields from an earlier parse never carry over.
    out = ResourceName{};
    std::string_view text = Trim(input);
    if (text.empty()) {
        // Only the empty case quotes the untrimmed input; every other error quotes the trimmed
        // text.
        return Invalid(input, "it is empty");
    }
    if (StartsWithNoCase(text, "PBKSIM::")) {
        // The file name may itself hold "::" in theory; the first split whose remainder is
        // an instrument resource wins.
        std::string_view rest = text.substr(8);
        Status last = Invalid(text, "expected PBKSIM::<playback file>::<instrument resource>");
        // Each "::" after the prefix is tried as the end of the file name, shortest first.
        // "PBKSIM::bench.txt::GPIB0::5::INSTR" splits at once into "bench.txt" and
        // "GPIB0::5::INSTR", which parses.
        for (std::size_t pos = rest.find("::"); pos != std::string_view::npos;
             pos = rest.find("::", pos + 1)) {
            std::string_view file = rest.substr(0, pos);
            std::string_view inner = rest.substr(pos + 2);
            // Empty file names and nested PBKSIM prefixes are skipped.
            if (file.empty() || StartsWithNoCase(inner, "PBKSIM::")) {
                continue;
            }
            ResourceName candidate;
            // No private prefixes are passed, so the recorded resource must be one of the built-in
            // kinds.
            Status status = ParseInstrument(inner, inner, candidate, {});
            if (status.ok()) {
                out = std::move(candidate);
                out.playbackFile = std::string(file);
                return {};
            }
            // Only the reason of the last failing split is kept for the returned error.
            last =
                Invalid(text, "the recorded resource is not valid (" + status.description() + ")");
        }
        // When no "::" follows the prefix, the generic message set before the loop is returned.
        return last;
    }
    return ParseInstrument(text, text, out, privatePrefixes);
}

}  // namespace norvanesa::visa
