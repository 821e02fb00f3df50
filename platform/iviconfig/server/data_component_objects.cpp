// The data component classes: IviStructure, IviString, IviBoolean, IviInteger, IviReal.
#include "platform/com/class_factory.h"
#include "platform/iviconfig/server/class_objects.h"
#include "platform/iviconfig/server/collection_object.h"

namespace norvanesa::iviconfig::server {

namespace {

// Members every data component shares (IIviDataComponent), for a class whose interface
// is `Interface` (derived from IIviDataComponent).
template <class Derived, class Interface>
class DataComponentObject : public EntryObject<Derived, Interface, DataComponent> {
public:
    using AlsoAnswers = com::InterfaceList<com::AnswerAs<IIviDataComponent, Interface>>;
    using Base = EntryObject<Derived, Interface, DataComponent>;
    using Base::Base;

    // Rich error information is offered for both the class's own interface and IIviDataComponent,
    // because a caller may reach the object through either. Any other IID gets S_FALSE.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == Interface::iid || riid == IID_IIviDataComponent ? S_OK : S_FALSE;
    }

    // The shared properties delegate to the EntryObject helpers with a pointer to the
    // DataComponent member. The this-> is required because those helpers live in a dependent base
    // class of this template.
    HRESULT get_Name(BSTR* pVal) override { return this->GetText(pVal, &DataComponent::name); }
    HRESULT put_Name(BSTR Val) override { return this->PutText(Val, &DataComponent::name); }
    HRESULT get_Description(BSTR* pVal) override {
        return this->GetText(pVal, &DataComponent::description);
    }
    HRESULT put_Description(BSTR Val) override {
        return this->PutText(Val, &DataComponent::description);
    }
    HRESULT get_HelpContextID(LONG* pVal) override {
        return this->GetNumber(pVal, &DataComponent::helpContextId);
    }
    HRESULT put_HelpContextID(LONG Val) override {
        return this->PutNumber(Val, &DataComponent::helpContextId);
    }
    HRESULT get_HelpFilePath(BSTR* pVal) override {
        return this->GetText(pVal, &DataComponent::helpFilePath);
    }
    HRESULT put_HelpFilePath(BSTR Val) override {
        return this->PutText(Val, &DataComponent::helpFilePath);
    }
    HRESULT get_ReadOnly(VARIANT_BOOL* pVal) override {
        return this->GetFlag(pVal, &DataComponent::readOnly);
    }
    HRESULT put_ReadOnly(VARIANT_BOOL Val) override {
        return this->PutFlag(Val, &DataComponent::readOnly);
    }
    HRESULT get_SoftwareModuleKey(BSTR* pVal) override {
        return this->GetText(pVal, &DataComponent::softwareModuleKey);
    }
    HRESULT put_SoftwareModuleKey(BSTR Val) override {
        return this->PutText(Val, &DataComponent::softwareModuleKey);
    }
    // Read-only: the text comes from the component's DataType through DataTypeName, and no setter
    // for the type exists here.
    HRESULT get_Type(BSTR* pVal) override {
        return this->Call([&] {
            RequireOut(pVal, "get_Type", "pVal");
            *pVal = ToBstr(DataTypeName(this->entity->type));
            return S_OK;
        });
    }
    HRESULT get_UsedInSession(BSTR* pVal) override {
        return this->GetText(pVal, &DataComponent::usedInSession);
    }
    HRESULT put_UsedInSession(BSTR Val) override {
        return this->PutText(Val, &DataComponent::usedInSession);
    }
};

// The data components nested in a structure.
struct StructureComponentsPolicy {
    // Errors from a structure's nested collection name the structure class, the same identifier as
    // StructureObject::kSource.
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviStructure";
    static constexpr const char* kKind = "data component";
    DataComponentPtr structure;

    const std::vector<DataComponentPtr>& Items() const { return structure->children.Items(); }
    com::ComPtr<IIviDataComponent> Wrap(const DataComponentPtr& c) const {
        return WrapDataComponent(c);
    }
    DataComponentPtr Unwrap(IIviDataComponent* object) const { return UnwrapDataComponent(object); }
    // Unlike the entry policies, Add passes the structure itself to the children list along with
    // the new component.
    void Add(DataComponentPtr c) { structure->children.Add(std::move(c), structure.get()); }
    void Remove(const std::string& name) { structure->children.Remove(name); }
};

class StructureObject final : public DataComponentObject<StructureObject, IIviStructure> {
public:
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviStructure";
    // A structure made by the class factory is a new component of its own type with an empty name.
    // The other constructor wraps an existing component, so edits change it in place.
    StructureObject() : StructureObject(DataComponent::Make(DataType::Structure, "")) {}
    explicit StructureObject(DataComponentPtr c) : DataComponentObject(std::move(c)) {}

    HRESULT get_DataComponents(IIviDataComponentCollection** pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_DataComponents", "pVal");
            *pVal = nullptr;
            // The policy holds the structure's DataComponentPtr. The collection therefore edits
            // this object's children list and keeps the structure alive.
            return HandOut(MakeCollection<IIviDataComponentCollection, IIviDataComponent>(
                               StructureComponentsPolicy{entity}),
                           pVal);
        });
    }
};

class StringObject final : public DataComponentObject<StringObject, IIviString> {
public:
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviString";
    StringObject() : StringObject(DataComponent::Make(DataType::String, "")) {}
    explicit StringObject(DataComponentPtr c) : DataComponentObject(std::move(c)) {}

    // No this-> is needed here: StringObject is not a template, so ordinary lookup finds GetText
    // and PutText in its bases.
    HRESULT get_Value(BSTR* pVal) override { return GetText(pVal, &DataComponent::stringValue); }
    HRESULT put_Value(BSTR Val) override { return PutText(Val, &DataComponent::stringValue); }
};

class BooleanObject final : public DataComponentObject<BooleanObject, IIviBoolean> {
public:
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviBoolean";
    BooleanObject() : BooleanObject(DataComponent::Make(DataType::Boolean, "")) {}
    explicit BooleanObject(DataComponentPtr c) : DataComponentObject(std::move(c)) {}

    HRESULT get_Value(VARIANT_BOOL* pVal) override {
        return GetFlag(pVal, &DataComponent::booleanValue);
    }
    HRESULT put_Value(VARIANT_BOOL Val) override {
        return PutFlag(Val, &DataComponent::booleanValue);
    }
};

class IntegerObject final : public DataComponentObject<IntegerObject, IIviInteger> {
public:
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviInteger";
    IntegerObject() : IntegerObject(DataComponent::Make(DataType::Integer, "")) {}
    explicit IntegerObject(DataComponentPtr c) : DataComponentObject(std::move(c)) {}

    HRESULT get_Value(LONG* pVal) override { return GetNumber(pVal, &DataComponent::integerValue); }
    HRESULT put_Value(LONG Val) override { return PutNumber(Val, &DataComponent::integerValue); }
    HRESULT get_Units(BSTR* pVal) override { return GetText(pVal, &DataComponent::units); }
    HRESULT put_Units(BSTR Val) override { return PutText(Val, &DataComponent::units); }
};

class RealObject final : public DataComponentObject<RealObject, IIviReal> {
public:
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviReal";
    RealObject() : RealObject(DataComponent::Make(DataType::Real, "")) {}
    explicit RealObject(DataComponentPtr c) : DataComponentObject(std::move(c)) {}

    // The double is read and written directly on the component, with no conversion or check.
    HRESULT get_Value(double* pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_Value", "pVal");
            *pVal = entity->realValue;
            return S_OK;
        });
    }
    HRESULT put_Value(double Val) override {
        return Call([&] {
            entity->realValue = Val;
            return S_OK;
        });
    }
    HRESULT get_Units(BSTR* pVal) override { return GetText(pVal, &DataComponent::units); }
    HRESULT put_Units(BSTR Val) override { return PutText(Val, &DataComponent::units); }
};

// Creates the COM object for a component and returns it as IIviDataComponent. The cast goes
// through Interface so that the conversion to IIviDataComponent follows that single base path.
template <class Object, class Interface>
com::ComPtr<IIviDataComponent> Make(const DataComponentPtr& component) {
    auto object = com::MakeComObject<Object>(component);
    return com::ComPtr<IIviDataComponent>(static_cast<Interface*>(object.Get()));
}

}  // namespace

// Picks the wrapper class from the component's DataType. For example, an Integer component comes
// back as an IntegerObject, which also answers to IIviInteger.
com::ComPtr<IIviDataComponent> WrapDataComponent(const DataComponentPtr& component) {
    switch (component->type) {
        case DataType::Structure:
            return Make<StructureObject, IIviStructure>(component);
        case DataType::String:
            return Make<StringObject, IIviString>(component);
        case DataType::Boolean:
            return Make<BooleanObject, IIviBoolean>(component);
        case DataType::Integer:
            return Make<IntegerObject, IIviInteger>(component);
        case DataType::Real:
            return Make<RealObject, IIviReal>(component);
    }
    // Reached only for a type value outside the five cases above, and then the caller receives a
    // null pointer.
    return nullptr;
}

// Recovers the shared DataComponent behind a COM object. The kind text is passed to UnwrapEntity
// for its messages.
DataComponentPtr UnwrapDataComponent(IIviDataComponent* object) {
    return UnwrapEntity<DataComponent>(object, "data component");
}

// Each factory builds its object with the default constructor. A created component is therefore
// new and belongs to no collection until it is added.
HRESULT GetStructureClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<StructureObject>(riid, ppv);
}
HRESULT GetStringClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<StringObject>(riid, ppv);
}
HRESULT GetBooleanClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<BooleanObject>(riid, ppv);
}
HRESULT GetIntegerClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<IntegerObject>(riid, ppv);
}
HRESULT GetRealClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<RealObject>(riid, ppv);
}

}  // namespace norvanesa::iviconfig::server
