// A strict JSON reader for checking what `quenby --json` prints by value:
// RFC 8259 and nothing more (no trailing commas, no comments, no lone
// surrogates, no invalid UTF-8, no duplicate names, nothing after the value).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenby::testing {

struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;  // UTF-8
    std::vector<JsonValue> array;
    std::vector<std::pair<std::string, JsonValue>> object;  // in the order read

    // The member of that name, or nullptr (also when this is no object).
    const JsonValue* Find(const std::string& name) const;
    bool IsNull() const { return type == Type::Null; }
};

// The value, or nothing with `error` saying where the text went wrong.
std::optional<JsonValue> ParseJson(std::string_view text, std::string* error = nullptr);

}  // namespace quenby::testing
