// JsonWriter: builds compact JSON text for the tool's --json output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvanesa::iviconfig::cli {

// Writes JSON values in order; commas and nesting are tracked, keys must be given inside
// objects. Text is expected to be UTF-8 and is written with the escapes JSON requires.
class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view key);
    JsonWriter& String(std::string_view value);
    JsonWriter& Number(std::int64_t value);
    JsonWriter& Number(double value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    const std::string& Text() const noexcept { return text_; }

private:
    void BeforeValue();

    std::string text_;
    // One entry per open container: true once it holds a value.
    std::vector<bool> hasValue_;
    bool afterKey_ = false;
};

}  // namespace norvanesa::iviconfig::cli
