// Just enough JSON writing for one flat object per line (quenby --json,
// quenby-lapse --json). Texts from the host are bytes, not necessarily UTF-8;
// JSON strings must be Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenby::common {

// Whether the bytes are well-formed UTF-8: shortest forms only, no
// surrogates (ED A0..BF), nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// A JSON string literal, quotes included. Valid UTF-8 sequences pass
// through; '"' and '\' are escaped; control characters (U+0000..U+001F,
// U+007F..U+009F) become \u00xx; every byte that is not part of a valid
// sequence becomes one U+FFFD.
std::string JsonString(std::string_view bytes);

// Two lowercase hex digits a byte.
std::string HexBytes(std::string_view bytes);

// Fields in the order they are added; each name is added once.
class JsonObject {
public:
    JsonObject& Number(std::string_view name, std::int64_t value);
    JsonObject& String(std::string_view name, std::string_view value);
    JsonObject& Null(std::string_view name);
    JsonObject& Bool(std::string_view name, bool value);
    JsonObject& StringList(std::string_view name, const std::vector<std::string>& values);
    // A text that came from the host: the string, and when it is not valid
    // UTF-8 also "<name>_bytes" with its exact bytes in hex, so that a
    // script can still recover the real name.
    JsonObject& HostText(std::string_view name, std::string_view bytes);

    // The object on one line, without a newline.
    std::string Text() const { return "{" + fields_ + "}"; }

private:
    void Name(std::string_view name);
    std::string fields_;
};

}  // namespace quenby::common
