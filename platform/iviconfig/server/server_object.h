// The bases of the configuration server's classes.
//
// ServerObject: reference counting, QueryInterface and the module's lock count
// (ComObject), and ISupportErrorInfo for the class's interface.
// EntryObject: a ServerObject that shows one store entry of type T, with the property
// accessors most members are made of. Derived classes name their programmatic identifier
// as `static constexpr const wchar_t* kSource`.
#pragma once

#include <utility>

#include "idl/IviConfigServer.h"
#include "platform/com/com_object.h"
#include "platform/com/errorinfo.h"
#include "platform/iviconfig/server/automation_values.h"
#include "platform/iviconfig/server/object_model.h"
#include "platform/iviconfig/server/server_call.h"

namespace norvanesa::iviconfig::server {

template <class Derived, class Interface>
class ServerObject : public com::ComObject<Derived, Interface, ISupportErrorInfo> {
public:
    // Errors of the class's methods come with error information.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == Interface::iid ? S_OK : S_FALSE;
    }
};

template <class Derived, class Interface, class T>
class EntryObject : public ServerObject<Derived, Interface>, public EntityHolder<T> {
public:
    explicit EntryObject(std::shared_ptr<T> entry) { this->entity = std::move(entry); }

protected:
    // Runs a member's body in the server's call frame.
    template <class Body>
    HRESULT Call(Body&& body) {
        return ServerCall(Derived::kSource, Interface::iid, std::forward<Body>(body));
    }

    HRESULT GetText(BSTR* pVal, std::string T::*field) {
        return Call([&] {
            RequireOut(pVal, "a property getter", "pVal");
            *pVal = ToBstr(this->entity.get()->*field);
            return S_OK;
        });
    }
    HRESULT PutText(BSTR value, std::string T::*field) {
        return Call([&] {
            this->entity.get()->*field = FromBstr(value);
            return S_OK;
        });
    }
    HRESULT GetFlag(VARIANT_BOOL* pVal, bool T::*field) {
        return Call([&] {
            RequireOut(pVal, "a property getter", "pVal");
            *pVal = ToVariantBool(this->entity.get()->*field);
            return S_OK;
        });
    }
    HRESULT PutFlag(VARIANT_BOOL value, bool T::*field) {
        return Call([&] {
            this->entity.get()->*field = value != VARIANT_FALSE;
            return S_OK;
        });
    }
    HRESULT GetNumber(LONG* pVal, std::int32_t T::*field) {
        return Call([&] {
            RequireOut(pVal, "a property getter", "pVal");
            *pVal = this->entity.get()->*field;
            return S_OK;
        });
    }
    HRESULT PutNumber(LONG value, std::int32_t T::*field) {
        return Call([&] {
            this->entity.get()->*field = value;
            return S_OK;
        });
    }
};

}  // namespace norvanesa::iviconfig::server
