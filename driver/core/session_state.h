// SessionState: the one record per driver object that every interface of the object works
// on: the instrument connection, the operation settings, the identity cache, the
// configuration-store objects, the option values and name maps, and the locks.
//
// Fields marked "any thread" are read by call frames before they enter the critical
// section and are atomic; everything else is read and written only inside
// `criticalSection`.
//
// The interface whose method is running is not kept here: it belongs to each call and is
// held per thread (current_interface.h), so that two threads calling at once each report
// under their own interface.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "driver/core/operation_settings.h"
#include "driver/core/session_lock.h"
#include "driver/io/instrument_io.h"
#include "idl/IviConfigServer.h"
#include "platform/com/com_ptr.h"

namespace norvanesa::driver {

class DriverCore;
class CallTraceSink;

// Ordered text maps (narrow text, unique keys; the first entry for a key stays).
using TextMap = std::map<std::string, std::string>;

struct SessionState {
    explicit SessionState(IoOwner& owner) noexcept : io(owner) {}
    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

    InstrumentIo io;
    OperationSettings settings;
    bool initialized = false;
    bool identityQueried = false;

    std::string logicalName;
    std::string ioResourceDescriptor;
    std::string driverSetup;  // lower case
    std::string instrumentManufacturer;
    std::string instrumentModel;
    std::string instrumentSerialNumber;
    std::string instrumentFirmwareRevision;

    com::ComPtr<IIviConfigStore> configStore;
    com::ComPtr<IIviDriverSession> driverSession;
    com::ComPtr<IIviHardwareAsset> hardwareAsset;
    com::ComPtr<IIviSoftwareModule> softwareModule;

    TextMap optionValues;
    TextMap virtualToPhysical;
    TextMap physicalToVirtual;

    SessionLock lock;  // any thread
    // Serialises the method bodies of the driver object; re-entered by nested calls.
    std::recursive_mutex criticalSection;

    // The driver object while a connection exists (set by the post-connection step of
    // Initialize, cleared by Close). Not a counted reference: the object outlives every
    // call that uses it. Any thread.
    std::atomic<DriverCore*> connectedDriver{nullptr};
    VARIANT_BOOL asyncEventsEnabled = VARIANT_FALSE;
    // The call-trace switch and the sink that receives the trace lines (none until the
    // call-trace log installs one). Any thread.
    std::atomic<bool> traceEnabled{false};
    std::atomic<CallTraceSink*> traceSink{nullptr};
};

}  // namespace norvanesa::driver
