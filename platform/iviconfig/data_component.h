// Data components: the typed, named values that software modules, hardware assets and
// driver sessions carry (Boolean, Integer, Real, String, and Structure which nests more
// components).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvanesa::iviconfig {

enum class DataType { Boolean, Integer, Real, String, Structure };

// The type's name as the store writes it and as the `Type` property reports it
// ("Boolean", "Integer", "Real", "String", "Structure").
const char* DataTypeName(DataType type) noexcept;

// The type named by text, or nothing for an unknown name (names are case-sensitive).
std::optional<DataType> DataTypeFromName(std::string_view name) noexcept;

struct DataComponent;
using DataComponentPtr = std::shared_ptr<DataComponent>;

// An ordered list of data components with unique names.
class DataComponentList {
public:
    std::size_t Count() const noexcept { return items_.size(); }
    const std::vector<DataComponentPtr>& Items() const noexcept { return items_; }

    // The component named `name`, or null.
    DataComponentPtr Find(std::string_view name) const;

    // Appends a component. `owner` is the structure whose list this is (null for the list of
    // a software module, hardware asset or session). Throws StoreError (ALREADY_EXIST) when
    // the list already holds one of that name, (INVALID_DATA_COMPONENT) for a null
    // component, an empty name, or a structure that would come to contain itself.
    void Add(DataComponentPtr component, const DataComponent* owner = nullptr);

    // Removes the component named `name`; throws StoreError (NOT_EXIST) when absent.
    void Remove(std::string_view name);

    // A deep copy: every component and nested component is a new object.
    DataComponentList Clone() const;

private:
    std::vector<DataComponentPtr> items_;
};

struct DataComponent {
    DataType type = DataType::String;
    std::string name;
    std::string description;
    std::string helpFilePath;
    std::int32_t helpContextId = 0;
    bool readOnly = false;
    std::string softwareModuleKey;
    // "Required", "Optional" or "None": whether sessions of a software module carry it.
    std::string usedInSession = "Optional";
    // Value of the component's type; only the member of its type is meaningful.
    bool booleanValue = false;
    std::int32_t integerValue = 0;
    double realValue = 0.0;
    std::string stringValue;
    // Units of Integer and Real components.
    std::string units;
    // Nested components of a Structure.
    DataComponentList children;

    // A new component of the given type and name.
    static DataComponentPtr Make(DataType type, std::string name);

    // A deep copy.
    DataComponentPtr Clone() const;

    // True when `other` is this component or nested anywhere inside it.
    bool Contains(const DataComponent* other) const;
};

// Deepest nesting of structures the store accepts; deeper files are refused rather than
// risking unbounded recursion.
inline constexpr int kMaxStructureDepth = 32;

}  // namespace norvanesa::iviconfig
