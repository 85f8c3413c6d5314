/*
 * Builds a JSON object as text, member by member. Each adder calls Name, which puts in the
 * separating comma and the quoted key, then appends its value, so fields_ holds the members
 * without the outer braces. JsonString and IsValidUtf8 both walk their input with SequenceLength
 * and so agree on what is malformed.
 */
#include "common/json_writer.h"

#include <cstdio>

namespace quenby::common {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0
// when there is none. The ranges of the second byte rule out overlong
// forms, surrogates and code points above U+10FFFF.
std::size_t SequenceLength(std::string_view bytes, std::uint32_t* codePoint) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative.
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Read without a size check, so the caller must pass at least one byte; both loops test
    // empty() first.
    unsigned char lead = at(0);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Comes before any later byte is read, so a sequence cut off by the end of the text counts as
    // malformed.
    if (bytes.size() < length) return 0;
    if (at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    }
    // The mask keeps the lead byte's payload bits. For E2 82 AC it is 0x7F >> 3 = 0x0F, leaving 2;
    // the next bytes add six bits each, giving 0x20AC.
    std::uint32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (at(i) & 0x3F);
    *codePoint = value;
    return length;
}

bool IsControl(std::uint32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F); }

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        std::uint32_t codePoint = 0;
        std::size_t length = SequenceLength(bytes, &codePoint);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string JsonString(std::string_view bytes) {
    std::string out = "\"";
    while (!bytes.empty()) {
        std::uint32_t codePoint = 0;
        std::size_t length = SequenceLength(bytes, &codePoint);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            // Dropping just one byte keeps a valid character that follows a bad one: C3 41 becomes
            // U+FFFD, then A.
            bytes.remove_prefix(1);
            continue;
        }
        if (codePoint == '"' || codePoint == '\\') {
            out += '\\';
            out += static_cast<char>(codePoint);
        } else if (IsControl(codePoint)) {
            // Six characters and the terminator; control characters end at U+009F, so four hex
            // digits are enough.
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(codePoint));
            out += escape;
        } else {
            out.append(bytes.data(), length);
        }
        bytes.remove_prefix(length);
    }
    return out + "\"";
}

std::string HexBytes(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, so that c >> 4 stays within 0..15 as an index into the digits.
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0F];
    }
    return hex;
}

void JsonObject::Name(std::string_view name) {
    if (!fields_.empty()) fields_ += ',';
    fields_ += JsonString(name);
    fields_ += ':';
}

JsonObject& JsonObject::Number(std::string_view name, std::int64_t value) {
    Name(name);
    fields_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::String(std::string_view name, std::string_view value) {
    Name(name);
    fields_ += JsonString(value);
    return *this;
}

JsonObject& JsonObject::Null(std::string_view name) {
    Name(name);
    fields_ += "null";
    return *this;
}

JsonObject& JsonObject::Bool(std::string_view name, bool value) {
    Name(name);
    fields_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::StringList(std::string_view name, const std::vector<std::string>& values) {
    Name(name);
    fields_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) fields_ += ',';
        fields_ += JsonString(values[i]);
    }
    fields_ += ']';
    return *this;
}

JsonObject& JsonObject::HostText(std::string_view name, std::string_view bytes) {
    String(name, bytes);
    // With name "host" and bytes 61 FF, host holds "a" and U+FFFD, and host_bytes holds "61ff".
    if (!IsValidUtf8(bytes)) String(std::string(name) + "_bytes", HexBytes(bytes));
    return *this;
}

}  // namespace quenby::common
