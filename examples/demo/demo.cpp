// norvanesa-demo: a small client of the NorvaneSa driver, written the way a test program
// uses an IVI-COM driver. Copy it as the start of your own program.
//
//   norvanesa-demo [--live-only] RESOURCE
//
// It runs two sessions, each one object of the class "NorvaneSa.NorvaneSa":
//
//   1. Live: Initialize against RESOURCE (for the simulator, TCPIP::127.0.0.1::<port>::SOCKET)
//      with identity query and reset, print the instrument's and the driver's identity,
//      run the self-test and a reset with the instrument status checked after every
//      command, read the instrument's error queue once, Close.
//   2. Simulated: the same with the option string "Simulate=true". The driver then talks to
//      no instrument: it reads the resource descriptor of its playback file from the
//      configuration store (the "simulate" initial setting of its software module) and
//      answers from that file. --live-only skips this session.
//
// The registry and the configuration store are the machine's, or those named by
// NORVANESA_REGISTRY and NORVANESA_IVI_CONFIG_STORE.
//
// Every failing call prints its HRESULT with the description and source of the error
// information the driver left on the thread. Exit status: 0 when every call succeeded,
// 1 when a call failed, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "idl/IviDriverTypeLib.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/text.h"

using norvanesa::com::Bstr;
using norvanesa::com::ComPtr;

namespace {

constexpr int kSuccess = 0;
constexpr int kCallFailed = 1;
constexpr int kUsage = 2;

// Thrown by Check after it has printed the failure.
struct CallFailed {};

// Wide text of the driver as UTF-8, without the line end the driver's messages carry.
std::string Narrow(std::wstring_view text) {
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n'))
        text.remove_suffix(1);
    return norvanesa::com::WideToUtf8(text);
}

// Reports a failed call: its HRESULT and the thread's error information. Must run right
// after the call, before another call replaces the error information.
void Check(HRESULT hr, const char* call) {
    if (SUCCEEDED(hr))
        return;
    std::fprintf(stderr, "norvanesa-demo: %s failed: HRESULT 0x%08X\n", call,
                 static_cast<unsigned>(hr));
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
        Bstr description;
        Bstr source;
        info->GetDescription(description.Out());
        info->GetSource(source.Out());
        std::fprintf(stderr, "  description: %s\n  source:      %s\n",
                     Narrow(description.View()).c_str(), Narrow(source.View()).c_str());
    } else {
        std::fprintf(stderr, "  (no error information)\n");
    }
    throw CallFailed{};
}

void PrintField(const char* name, std::wstring_view value) {
    std::printf("  %-19s %s\n", name, Narrow(value).c_str());
}

ComPtr<IIviDriver> CreateDriver() {
    CLSID clsid{};
    Check(CLSIDFromProgID(L"NorvaneSa.NorvaneSa", &clsid), "CLSIDFromProgID(NorvaneSa.NorvaneSa)");
    ComPtr<IIviDriver> driver;
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IIviDriver::iid,
                           reinterpret_cast<void**>(driver.GetAddressOf())),
          "CoCreateInstance(NorvaneSa.NorvaneSa)");
    return driver;
}

// The instrument's identity (read from the instrument by the identity query of
// Initialize) and the list of models the driver supports.
void PrintInstrumentIdentity(IIviDriver* driver) {
    ComPtr<IIviDriverIdentity> identity;
    Check(driver->get_Identity(identity.GetAddressOf()), "IIviDriver.Identity");
    Bstr text;
    Check(identity->get_InstrumentManufacturer(text.Out()), "InstrumentManufacturer");
    PrintField("Manufacturer", text.View());
    Check(identity->get_InstrumentModel(text.Out()), "InstrumentModel");
    PrintField("Model", text.View());
    Check(identity->get_InstrumentFirmwareRevision(text.Out()), "InstrumentFirmwareRevision");
    PrintField("Firmware revision", text.View());
    Check(identity->get_SupportedInstrumentModels(text.Out()), "SupportedInstrumentModels");
    PrintField("Supported models", text.View());
}

// The driver's own identity, through the component identity every IVI component offers.
void PrintDriverIdentity(IIviDriver* driver) {
    ComPtr<IIviComponentIdentity> component;
    Check(driver->QueryInterface(IIviComponentIdentity::iid,
                                 reinterpret_cast<void**>(component.GetAddressOf())),
          "QueryInterface(IIviComponentIdentity)");
    Bstr text;
    Check(component->get_Description(text.Out()), "Description");
    PrintField("Driver", text.View());
    Check(component->get_Vendor(text.Out()), "Vendor");
    PrintField("Driver vendor", text.View());
    Check(component->get_Revision(text.Out()), "Revision");
    PrintField("Driver revision", text.View());
}

// Where the session's I/O went: the address, or the playback file when simulating.
void PrintResourceDescriptor(IIviDriver* driver) {
    ComPtr<IIviDriverOperation> operation;
    Check(driver->get_DriverOperation(operation.GetAddressOf()), "IIviDriver.DriverOperation");
    Bstr descriptor;
    Check(operation->get_IoResourceDescriptor(descriptor.Out()), "IoResourceDescriptor");
    PrintField("I/O resource", descriptor.View());
}

// The instrument's self-test, then a reset with the status check on: from then on the
// driver follows every command with "*ESR?" and turns an instrument error into a failure
// of the call that caused it.
void PrintSelfTestAndCheckedReset(IIviDriver* driver) {
    ComPtr<IIviDriverUtility> utility;
    ComPtr<IIviDriverOperation> operation;
    Check(driver->get_Utility(utility.GetAddressOf()), "IIviDriver.Utility");
    Check(driver->get_DriverOperation(operation.GetAddressOf()), "IIviDriver.DriverOperation");
    LONG result = 0;
    Bstr message;
    Check(utility->SelfTest(&result, message.Out()), "SelfTest");
    const std::string line = std::to_string(result) + ", \"" + Narrow(message.View()) + "\"";
    std::printf("  %-19s %s\n", "Self-test", line.c_str());
    Check(operation->put_QueryInstrumentStatus(VARIANT_TRUE), "QueryInstrumentStatus");
    Check(utility->Reset(), "Reset");
    std::printf("  %-19s %s\n", "Reset", "done, instrument status checked");
}

// One entry of the instrument's error queue.
void PrintErrorQuery(IIviDriver* driver) {
    ComPtr<IIviDriverUtility> utility;
    Check(driver->get_Utility(utility.GetAddressOf()), "IIviDriver.Utility");
    LONG code = 0;
    Bstr message;
    Check(utility->ErrorQuery(&code, message.Out()), "ErrorQuery");
    const std::string line = std::to_string(code) + ", \"" + Narrow(message.View()) + "\"";
    std::printf("  %-19s %s\n", "Error query", line.c_str());
}

// Opens a session with identity query and reset, prints what it learns, and closes it.
// A failure after Initialize still closes the session before the failure is passed on.
void RunSession(const char* title, const std::wstring& resource, const wchar_t* options) {
    std::printf("%s\n", title);
    ComPtr<IIviDriver> driver = CreateDriver();
    Bstr resourceName(resource);
    Bstr optionString(options);
    const VARIANT_BOOL idQuery = VARIANT_TRUE;  // check the instrument's model
    const VARIANT_BOOL reset = VARIANT_TRUE;    // reset it (a simulated session sends no reset)
    try {
        Check(driver->Initialize(resourceName.Get(), idQuery, reset, optionString.Get()),
              "Initialize");
        PrintResourceDescriptor(driver.Get());
        PrintInstrumentIdentity(driver.Get());
        PrintDriverIdentity(driver.Get());
        PrintSelfTestAndCheckedReset(driver.Get());
        PrintErrorQuery(driver.Get());
    } catch (const CallFailed&) {
        VARIANT_BOOL initialized = VARIANT_FALSE;
        if (SUCCEEDED(driver->get_Initialized(&initialized)) && initialized != VARIANT_FALSE)
            driver->Close();
        throw;
    }
    Check(driver->Close(), "Close");
    std::printf("  %-19s %s\n", "Closed", "yes");
}

int Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: norvanesa-demo [--live-only] RESOURCE\n"
                 "  Initializes the NorvaneSa driver against RESOURCE (for the simulator:\n"
                 "  TCPIP::127.0.0.1::<port>::SOCKET), prints the identities and the error\n"
                 "  queue, then does the same in simulation from the driver's playback file.\n"
                 "  --live-only   skip the simulated session\n");
    return out == stdout ? kSuccess : kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    bool liveOnly = false;
    const char* resource = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return Usage(stdout);
        if (std::strcmp(argv[i], "--live-only") == 0)
            liveOnly = true;
        else if (argv[i][0] == '-' || resource != nullptr)
            return Usage(stderr);
        else
            resource = argv[i];
    }
    if (resource == nullptr)
        return Usage(stderr);

    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "norvanesa-demo: CoInitializeEx failed\n");
        return kCallFailed;
    }
    int status = kSuccess;
    try {
        const std::wstring resourceName = norvanesa::com::Utf8ToWide(resource);
        RunSession("Live instrument", resourceName, L"");
        if (!liveOnly)
            RunSession("Simulated instrument (Simulate=true)", resourceName, L"Simulate=true");
    } catch (const CallFailed&) {
        status = kCallFailed;
    }
    CoUninitialize();
    return status;
}
