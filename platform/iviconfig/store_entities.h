// The entries of the configuration store: published APIs, software modules, hardware
// assets, driver sessions with their virtual names, and logical names.
//
// Entries are shared objects: the store's lists and any object-model wrapper handed to a
// client hold the same entry, so a change made through either is the store's change.
// Cross-references (a session's software module and hardware asset, a logical name's
// session) are `Ref`s: they point at the entry object and so follow renames. A reference
// read from a file whose target the file does not contain keeps the name it gave and is
// reported as dangling instead of being dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/iviconfig/data_component.h"

namespace norvanesa::iviconfig {

// A reference from one store entry to another.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(std::shared_ptr<T> target) : target_(std::move(target)) {}
    // A reference to an entry that could not be found: only its name is known.
    static Ref Dangling(std::string name) {
        Ref ref;
        ref.danglingName_ = std::move(name);
        return ref;
    }

    const std::shared_ptr<T>& Target() const noexcept { return target_; }
    // The name of the entry referred to, empty when the reference is not set.
    std::string Name() const { return target_ ? target_->name : danglingName_; }
    bool IsSet() const noexcept { return target_ || !danglingName_.empty(); }
    bool IsDangling() const noexcept { return !target_ && !danglingName_.empty(); }

private:
    std::shared_ptr<T> target_;
    std::string danglingName_;
};

// The identity of a published API: name, version and type ("IVI-COM", "IVI-C", ...).
struct PublishedApi {
    std::string name;
    std::string description;
    std::int32_t majorVersion = 0;
    std::int32_t minorVersion = 0;
    std::string type;

    bool SameKey(const PublishedApi& other) const {
        return name == other.name && majorVersion == other.majorVersion &&
               minorVersion == other.minorVersion && type == other.type;
    }
    // "IviDriver 1.0 IVI-COM": how messages name the API.
    std::string Label() const;
};
using PublishedApiPtr = std::shared_ptr<PublishedApi>;

struct SoftwareModule {
    std::string name;
    std::string description;
    std::string modulePath;
    std::string modulePath32;
    std::string modulePath64;
    std::string prefix;
    std::string progId;
    // Comma-separated model names.
    std::string supportedInstrumentModels;
    std::string assemblyQualifiedClassName;
    // The published APIs the module implements; entries of the store's global list.
    std::vector<PublishedApiPtr> publishedApis;
    DataComponentList dataComponents;
};
using SoftwareModulePtr = std::shared_ptr<SoftwareModule>;

struct HardwareAsset {
    std::string name;
    std::string description;
    std::string ioResourceDescriptor;
    DataComponentList dataComponents;
};
using HardwareAssetPtr = std::shared_ptr<HardwareAsset>;

// A block of repeated-capability indices: virtual names Name+Min .. Name+Max map to
// physical names MapTo+StartingPhysicalIndex onwards.
struct VirtualRange {
    std::string name;
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int32_t startingPhysicalIndex = 0;
};
using VirtualRangePtr = std::shared_ptr<VirtualRange>;

// A session's name for a repeated capability and the physical name it stands for.
struct VirtualName {
    std::string name;
    std::string mapTo;
    std::vector<VirtualRangePtr> ranges;
};
using VirtualNamePtr = std::shared_ptr<VirtualName>;

struct DriverSession {
    std::string name;
    std::string description;
    Ref<SoftwareModule> softwareModule;
    Ref<HardwareAsset> hardwareAsset;
    bool cache = true;
    bool interchangeCheck = false;
    bool queryInstrStatus = false;
    bool rangeCheck = true;
    bool recordCoercions = false;
    bool simulate = false;
    std::string driverSetup;
    std::vector<VirtualNamePtr> virtualNames;
    DataComponentList dataComponents;

    // The virtual name called `name`, or null.
    VirtualNamePtr FindVirtualName(std::string_view name) const;
};
using DriverSessionPtr = std::shared_ptr<DriverSession>;

struct LogicalName {
    std::string name;
    std::string description;
    Ref<DriverSession> session;
};
using LogicalNamePtr = std::shared_ptr<LogicalName>;

// Name of the structure in which a software module offers settings its sessions can
// change, and from which the driver reads its playback set-up.
inline constexpr std::string_view kInitialSettingsName = "Configurable Initial Settings";

}  // namespace norvanesa::iviconfig
