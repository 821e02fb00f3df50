/*
 * Builds compact JSON text in one growing string. Callers make calls in document order, and each
 * value call first runs BeforeValue to decide whether a comma is needed. Begin calls push a "has a
 * value yet" flag for the new container, and End calls pop it. Key writes the key string and a
 * colon, then sets afterKey_ so that the next value adds no comma of its own. Text returns
 * everything written so far.
 */
#include "platform/iviconfig/cli/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace norvanesa::iviconfig::cli {

// Example: BeginObject, Key("a"), String("x"), Key("b"). The flag is false at "a", so no comma is
// written and the flag becomes true. The afterKey_ check makes "x" skip the flag. At "b" the flag
// is true, so a comma is written, giving {"a":"x","b":.
void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // At top level no container is open, so nothing is tracked. Several top-level values would be
    // written with no separator.
    if (!hasValue_.empty()) {
        if (hasValue_.back())
            text_ += ',';
        hasValue_.back() = true;
    }
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    text_ += '{';
    hasValue_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    text_ += '}';
    hasValue_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    text_ += '[';
    hasValue_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    text_ += ']';
    hasValue_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
    String(key);
    text_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
    BeforeValue();
    text_ += '"';
    // Bytes are copied one by one, so multibyte UTF-8 passes through unchanged. Only the quote,
    // the backslash and control bytes are escaped.
    for (char c : value) {
        switch (c) {
            case '"':
                text_ += "\\\"";
                break;
            case '\\':
                text_ += "\\\\";
                break;
            case '\n':
                text_ += "\\n";
                break;
            case '\r':
                text_ += "\\r";
                break;
            case '\t':
                text_ += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    text_ += escape;
                } else {
                    text_ += c;
                }
        }
    }
    text_ += '"';
    return *this;
}

JsonWriter& JsonWriter::Number(std::int64_t value) {
    BeforeValue();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Number(double value) {
    if (!std::isfinite(value))
        return Null();  // JSON has no infinities or NaN
    BeforeValue();
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, ec == std::errc() ? end : buffer);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    text_ += "null";
    return *this;
}

}  // namespace norvanesa::iviconfig::cli
