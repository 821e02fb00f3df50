// The virtual name and virtual range classes: a session's own names for the instrument's
// repeated capabilities, with numbered ranges.
#include "platform/com/class_factory.h"
#include "platform/iviconfig/server/class_objects.h"
#include "platform/iviconfig/server/collection_object.h"

namespace norvanesa::iviconfig::server {

namespace {

// COM class over one VirtualRange entry; Min, Max and StartingPhysicalIndex pass through GetNumber
// and PutNumber unchanged, LONG and std::int32_t both being 32-bit on Windows.
class VirtualRangeObject final
    : public EntryObject<VirtualRangeObject, IIviVirtualRange, VirtualRange> {
public:
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviVirtualRange";
    // A range made here has an empty name and all three numbers 0, from VirtualRange's member
    // initializers.
    VirtualRangeObject() : EntryObject(std::make_shared<VirtualRange>()) {}
    explicit VirtualRangeObject(VirtualRangePtr range) : EntryObject(std::move(range)) {}

    HRESULT get_Name(BSTR* pVal) override { return GetText(pVal, &VirtualRange::name); }
    HRESULT put_Name(BSTR Val) override { return PutText(Val, &VirtualRange::name); }
    HRESULT get_Min(LONG* pVal) override { return GetNumber(pVal, &VirtualRange::min); }
    HRESULT put_Min(LONG Val) override { return PutNumber(Val, &VirtualRange::min); }
    HRESULT get_Max(LONG* pVal) override { return GetNumber(pVal, &VirtualRange::max); }
    HRESULT put_Max(LONG Val) override { return PutNumber(Val, &VirtualRange::max); }
    HRESULT get_StartingPhysicalIndex(LONG* pVal) override {
        return GetNumber(pVal, &VirtualRange::startingPhysicalIndex);
    }
    HRESULT put_StartingPhysicalIndex(LONG Val) override {
        return PutNumber(Val, &VirtualRange::startingPhysicalIndex);
    }
};

// The ranges of a virtual name. Range names are optional and need not be unique; Item
// and Remove by name take the first range of that name.
struct RangesPolicy {
    // Same source text as VirtualNameObject, since this collection is reached through a virtual
    // name.
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviVirtualName";
    static constexpr const char* kKind = "virtual range";
    // Shared pointer to the virtual name whose ranges list this policy reads and edits in place;
    // holding it keeps that name alive as long as the policy lives.
    VirtualNamePtr owner;

    // Returns the live list, not a copy, so the collection sees ranges added or removed through
    // any holder of the same virtual name.
    const std::vector<VirtualRangePtr>& Items() const { return owner->ranges; }
    com::ComPtr<IIviVirtualRange> Wrap(const VirtualRangePtr& range) const {
        return WrapVirtualRange(range);
    }
    VirtualRangePtr Unwrap(IIviVirtualRange* object) const { return UnwrapVirtualRange(object); }
    // Duplicates are judged by pointer identity: adding the same range object twice throws
    // ALREADY_EXIST, while a second range object with an equal name is accepted.
    void Add(VirtualRangePtr range) {
        if (std::find(owner->ranges.begin(), owner->ranges.end(), range) != owner->ranges.end())
            throw StoreError(kErrAlreadyExist,
                             "The virtual name \"" + owner->name + "\" already has this range.");
        owner->ranges.push_back(std::move(range));
    }
    void Remove(const std::string& name) {
        // Searches by exact, case-sensitive name and erases only the first match; with two ranges
        // named "CH", one Remove("CH") leaves the second in place.
        auto it = std::find_if(owner->ranges.begin(), owner->ranges.end(),
                               [&](const VirtualRangePtr& r) { return r->name == name; });
        if (it == owner->ranges.end())
            throw StoreError(kErrNotExist, "The virtual name \"" + owner->name +
                                               "\" has no range named \"" + name + "\".");
        owner->ranges.erase(it);
    }
};

// COM class over one VirtualName entry: Name and MapTo are text properties of the entry, and
// VirtualRanges edits the entry's own ranges list.
class VirtualNameObject final
    : public EntryObject<VirtualNameObject, IIviVirtualName, VirtualName> {
public:
    static constexpr const wchar_t* kSource = L"IviConfigServer.IviVirtualName";
    VirtualNameObject() : EntryObject(std::make_shared<VirtualName>()) {}
    explicit VirtualNameObject(VirtualNamePtr name) : EntryObject(std::move(name)) {}

    HRESULT get_Name(BSTR* pVal) override { return GetText(pVal, &VirtualName::name); }
    HRESULT put_Name(BSTR Val) override { return PutText(Val, &VirtualName::name); }
    HRESULT get_MapTo(BSTR* pVal) override { return GetText(pVal, &VirtualName::mapTo); }
    HRESULT put_MapTo(BSTR Val) override { return PutText(Val, &VirtualName::mapTo); }
    HRESULT get_VirtualRanges(IIviVirtualRangeCollection** pVal) override {
        return Call([&] {
            RequireOut(pVal, "get_VirtualRanges", "pVal");
            *pVal = nullptr;
            // RangesPolicy{entity} copies the shared pointer, so the collection edits this name's
            // ranges; a new collection is built on every call.
            return HandOut(
                MakeCollection<IIviVirtualRangeCollection, IIviVirtualRange>(RangesPolicy{entity}),
                pVal);
        });
    }
};

}  // namespace

// Each call wraps the entry in a new COM object; the entry itself is shared, not copied.
com::ComPtr<IIviVirtualName> WrapVirtualName(const VirtualNamePtr& virtualName) {
    return com::ComPtr<IIviVirtualName>(com::MakeComObject<VirtualNameObject>(virtualName).Get());
}

VirtualNamePtr UnwrapVirtualName(IIviVirtualName* object) {
    return UnwrapEntity<VirtualName>(object, "virtual name");
}

com::ComPtr<IIviVirtualRange> WrapVirtualRange(const VirtualRangePtr& range) {
    return com::ComPtr<IIviVirtualRange>(com::MakeComObject<VirtualRangeObject>(range).Get());
}

// Gives back the shared entry behind a client's interface pointer, as RangesPolicy::Unwrap uses
// it.
VirtualRangePtr UnwrapVirtualRange(IIviVirtualRange* object) {
    return UnwrapEntity<VirtualRange>(object, "virtual range");
}

// Class factory for clients that create virtual names directly.
HRESULT GetVirtualNameClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<VirtualNameObject>(riid, ppv);
}

HRESULT GetVirtualRangeClassObject(REFIID riid, void** ppv) {
    return com::CreateClassFactory<VirtualRangeObject>(riid, ppv);
}

}  // namespace norvanesa::iviconfig::server
