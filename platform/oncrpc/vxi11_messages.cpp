/*
 * Maps VXI-11 Device_ErrorCode numbers to short English phrases for messages. The returned strings
 * are literals, so the pointer stays valid for the program's whole run.
 */
#include "platform/oncrpc/vxi11_messages.h"

namespace norvanesa::oncrpc::vxi11 {

const char* ErrorText(std::int32_t error) {
    switch (error) {
        case kNoError:
            return "no error";
        case kSyntaxError:
            return "syntax error";
        case kDeviceNotAccessible:
            return "device not accessible";
        case kInvalidLinkIdentifier:
            return "invalid link identifier";
        case kParameterError:
            return "parameter error";
        case kChannelNotEstablished:
            return "channel not established";
        case kOperationNotSupported:
            return "operation not supported";
        case kOutOfResources:
            return "out of resources";
        case kDeviceLockedByAnotherLink:
            return "device locked by another link";
        case kNoLockHeldByThisLink:
            return "no lock held by this link";
        case kIoTimeout:
            return "I/O timeout";
        case kIoError:
            return "I/O error";
        case kInvalidAddress:
            return "invalid address";
        case kAbort:
            return "abort";
        case kChannelAlreadyEstablished:
            return "channel already established";
        // Numbers with no case fall here, including negative ones and the gaps in the code list
        // such as 2, 7 and 10.
        default:
            return "unknown error";
    }
}

}  // namespace norvanesa::oncrpc::vxi11
