// VXI-11 (TCP/IP instrument protocol) programs, procedures, flags, codes and the argument
// and result structures of its three RPC channels, in wire order.
//
//   core      program 0x0607AF v1, served by the instrument, port from the portmapper
//   abort     program 0x0607B0 v1, served by the instrument on the port create_link returns
//   interrupt program 0x0607B1 v1, served by the controller; the instrument calls it
//
// Device_WriteParms, Device_ReadParms and Device_DocmdParms carry io_timeout before
// lock_timeout; Device_GenericParms carries lock_timeout first. Timeouts are milliseconds.
#pragma once

#include <cstdint>

#include "platform/oncrpc/xdr.h"

namespace norvanesa::oncrpc::vxi11 {

inline constexpr std::uint32_t kCoreProgram = 0x0607AF;
inline constexpr std::uint32_t kAbortProgram = 0x0607B0;
inline constexpr std::uint32_t kInterruptProgram = 0x0607B1;
inline constexpr std::uint32_t kVersion = 1;

enum Procedure : std::uint32_t {
    kNull = 0,
    kCreateLink = 10,
    kDeviceWrite = 11,
    kDeviceRead = 12,
    kDeviceReadStb = 13,
    kDeviceTrigger = 14,
    kDeviceClear = 15,
    kDeviceRemote = 16,
    kDeviceLocal = 17,
    kDeviceLock = 18,
    kDeviceUnlock = 19,
    kDeviceEnableSrq = 20,
    kDeviceDocmd = 22,
    kDestroyLink = 23,
    kCreateIntrChan = 25,
    kDestroyIntrChan = 26,
    kDeviceAbort = 1,     // abort program
    kDeviceIntrSrq = 30,  // interrupt program
};

// Device_Flags
inline constexpr std::int32_t kFlagWaitLock = 0x01;
inline constexpr std::int32_t kFlagEnd = 0x08;
inline constexpr std::int32_t kFlagTermCharSet = 0x80;

// device_read reasons (several may be set)
inline constexpr std::int32_t kReasonRequestCount = 0x01;
inline constexpr std::int32_t kReasonTermChar = 0x02;
inline constexpr std::int32_t kReasonEnd = 0x04;

// Device_ErrorCode
enum ErrorCode : std::int32_t {
    kNoError = 0,
    kSyntaxError = 1,
    kDeviceNotAccessible = 3,
    kInvalidLinkIdentifier = 4,
    kParameterError = 5,
    kChannelNotEstablished = 6,
    kOperationNotSupported = 8,
    kOutOfResources = 9,
    kDeviceLockedByAnotherLink = 11,
    kNoLockHeldByThisLink = 12,
    kIoTimeout = 15,
    kIoError = 17,
    kInvalidAddress = 21,
    kAbort = 23,
    kChannelAlreadyEstablished = 29,
};

/// Text for a Device_ErrorCode, e.g. "device locked by another link".
const char* ErrorText(std::int32_t error);

// Device_AddrFamily of create_intr_chan
inline constexpr std::int32_t kFamilyTcp = 0;
inline constexpr std::int32_t kFamilyUdp = 1;

/// The longest device name a server takes in create_link.
inline constexpr std::uint32_t kMaxDeviceName = 256;
/// The service-request handle of device_enable_srq.
inline constexpr std::uint32_t kMaxSrqHandle = 40;

struct DeviceLink {
    std::int32_t lid = 0;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.lid);
    }
};

struct DeviceError {
    std::int32_t error = kNoError;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.error);
    }
};

struct CreateLinkParms {
    std::int32_t clientId = 0;
    bool lockDevice = false;
    std::uint32_t lockTimeout = 0;
    String<kMaxDeviceName> device;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.clientId) && x(s.lockDevice) && x(s.lockTimeout) && x(s.device);
    }
};

struct CreateLinkResp {
    std::int32_t error = kNoError;
    std::int32_t lid = 0;
    std::uint16_t abortPort = 0;
    std::uint32_t maxRecvSize = 0;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.error) && x(s.lid) && x(s.abortPort) && x(s.maxRecvSize);
    }
};

struct DeviceWriteParms {
    std::int32_t lid = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t flags = 0;
    Opaque<> data;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.lid) && x(s.ioTimeout) && x(s.lockTimeout) && x(s.flags) && x(s.data);
    }
};

struct DeviceWriteResp {
    std::int32_t error = kNoError;
    std::uint32_t size = 0;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.error) && x(s.size);
    }
};

struct DeviceReadParms {
    std::int32_t lid = 0;
    std::uint32_t requestSize = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t flags = 0;
    std::uint8_t termChar = 0;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.lid) && x(s.requestSize) && x(s.ioTimeout) && x(s.lockTimeout) && x(s.flags) &&
               x(s.termChar);
    }
};

/// Results of device_read.
struct DeviceReadResp {
    std::int32_t error = kNoError;
    std::int32_t reason = 0;
    Opaque<> data;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.error) && x(s.reason) && x(s.data);
    }
};

struct DeviceReadStbResp {
    std::int32_t error = kNoError;
    std::uint8_t stb = 0;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.error) && x(s.stb);
    }
};

struct DeviceGenericParms {
    std::int32_t lid = 0;
    std::int32_t flags = 0;
    std::uint32_t lockTimeout = 0;
    std::uint32_t ioTimeout = 0;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.lid) && x(s.flags) && x(s.lockTimeout) && x(s.ioTimeout);
    }
};

struct DeviceLockParms {
    std::int32_t lid = 0;
    std::int32_t flags = 0;
    std::uint32_t lockTimeout = 0;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.lid) && x(s.flags) && x(s.lockTimeout);
    }
};

struct DeviceEnableSrqParms {
    std::int32_t lid = 0;
    bool enable = false;
    Opaque<kMaxSrqHandle> handle;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.lid) && x(s.enable) && x(s.handle);
    }
};

/// create_intr_chan: where the controller's interrupt server listens. `hostAddr` is the
/// IPv4 address as a number (127.0.0.1 = 0x7F000001).
struct DeviceRemoteFunc {
    std::uint32_t hostAddr = 0;
    std::uint32_t hostPort = 0;
    std::uint32_t progNum = kInterruptProgram;
    std::uint32_t progVers = kVersion;
    std::int32_t progFamily = kFamilyTcp;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.hostAddr) && x(s.hostPort) && x(s.progNum) && x(s.progVers) && x(s.progFamily);
    }
};

struct DeviceDocmdParms {
    std::int32_t lid = 0;
    std::int32_t flags = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t cmd = 0;
    bool networkOrder = false;
    std::int32_t dataSize = 0;
    Opaque<> dataIn;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.lid) && x(s.flags) && x(s.ioTimeout) && x(s.lockTimeout) && x(s.cmd) &&
               x(s.networkOrder) && x(s.dataSize) && x(s.dataIn);
    }
};

struct DeviceDocmdResp {
    std::int32_t error = kNoError;
    Opaque<> dataOut;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.error) && x(s.dataOut);
    }
};

struct DeviceSrqParms {
    Opaque<kMaxSrqHandle> handle;
    template <class X, class Self>
    static bool Visit(X& x, Self& s) {
        return x(s.handle);
    }
};

}  // namespace norvanesa::oncrpc::vxi11
