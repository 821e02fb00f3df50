// NorvaneSaObject: the driver's main object (class NorvaneSa). One object carries every
// interface of the driver; all of them work on its one session (DriverCore).
//
// Each interface is implemented by a part class of its own (a class deriving from the
// interface, reaching the session through Core()), and the object lists the parts in the
// order of its interface table. To add an interface:
//   1. write its part in the folder of its subsystem (for example
//      driver/instrument/display_part.h), deriving from the interface and declaring
//      NV_DRIVER_PART_CORE();
//   2. add the part to the ComObject list below, at its place in the table; an interface
//      that is served by another part (as IIviComponentIdentity by IdentityPart, or
//      IIviDriver by the root part that extends it) goes into AlsoAnswers instead.
// Interfaces whose members share names and signatures (Enabled, Count, the root getters)
// stay apart because every interface has its own part: a part overrides only its own
// interface's slots.
#pragma once

#include "driver/core/driver_core.h"
#include "driver/core/ivi_driver_part.h"
#include "driver/inherent/identity_part.h"
#include "driver/inherent/operation_part.h"
#include "driver/inherent/utility_part.h"
#include "driver/io/direct_io_part.h"
#include "driver/module/class_info_part.h"
#include "driver/module/support_error_info_part.h"
#include "idl/NorvaneSaLib.h"
#include "platform/com/com_object.h"

// The object is internal to the module, as its ComObject base is.
#pragma GCC visibility push(hidden)
namespace norvanesa::driver {

class NorvaneSaObject final
    : public DriverCore,
      public com::ComObject<NorvaneSaObject,
                            SupportErrorInfoPart,  // IUnknown, ISupportErrorInfo
                            ClassInfoPart,         // IProvideClassInfo2 (and IProvideClassInfo)
                            DirectIoPart,          // IDirectIO
                            IdentityPart,          // IIviDriverIdentity (and component identity)
                            OperationPart,         // IIviDriverOperation
                            UtilityPart,           // IIviDriverUtility
                            IviDriverPart> {       // IIviDriver
public:
    using AlsoAnswers = com::InterfaceList<com::AnswerAs<IProvideClassInfo, ClassInfoPart>,
                                           com::AnswerAs<IIviComponentIdentity, IdentityPart>>;

    NorvaneSaObject() noexcept = default;
    ~NorvaneSaObject() override = default;

    const CLSID& ReportingClass() const noexcept override { return CLSID_NorvaneSa; }
    DriverCore& Core() noexcept override { return *this; }
    IIviDriver& OwnDriver() noexcept override { return static_cast<IviDriverPart&>(*this); }
    IIviDriverOperation& OwnOperation() noexcept override {
        return static_cast<OperationPart&>(*this);
    }
    IIviDriverIdentity& OwnIdentity() noexcept override {
        return static_cast<IdentityPart&>(*this);
    }
    IIviDriverUtility& OwnUtility() noexcept override { return static_cast<UtilityPart&>(*this); }
};

}  // namespace norvanesa::driver
#pragma GCC visibility pop
