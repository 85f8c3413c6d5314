// JSON strings from arbitrary bytes: exact text for each kind of input, and
// a strict reader must accept every result and read back valid UTF-8 as it was.
#include "cli/tests/json_parser.h"
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace quenby::common {
namespace {

using quenby::testing::JsonValue;
using quenby::testing::ParseJson;

const std::string kReplacement = "\xEF\xBF\xBD";

std::string Replacements(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += kReplacement;
    return text;
}

std::string Hex(const std::string& bytes) {
    std::string hex;
    char digits[4];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", c);
        hex += digits;
    }
    return hex;
}

struct EscapeCase {
    std::string bytes;
    std::string literal;  // what JsonString gives, without the quotes
    bool valid;
};

const EscapeCase kEscapeCases[] = {
    {"", "", true},
    {"plain text / slash", "plain text / slash", true},
    {"say \"hi\"", "say \\\"hi\\\"", true},
    {"C:\\pictures\\", "C:\\\\pictures\\\\", true},
    {std::string("a\0b", 3), "a\\u0000b", true},
    {"\n\t\r\b\f\x01\x1F", "\\u000a\\u0009\\u000d\\u0008\\u000c\\u0001\\u001f", true},
    {"\x7F", "\\u007f", true},
    {"\xC2\x80\xC2\x9F", "\\u0080\\u009f", true},  // C1 controls, validly encoded
    {"\xC2\xA0", "\xC2\xA0", true},                // U+00A0 is no control
    {"caf\xC3\xA9", "caf\xC3\xA9", true},
    {"\xE2\x82\xAC", "\xE2\x82\xAC", true},
    {"\xED\x9F\xBF", "\xED\x9F\xBF", true},  // U+D7FF, just below the surrogates
    {"\xEE\x80\x80", "\xEE\x80\x80", true},  // U+E000, just above them
    {"\xEF\xBF\xBD", "\xEF\xBF\xBD", true},  // U+FFFD itself
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
    {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", true},  // U+10FFFF
    // Every byte that is not part of a valid sequence becomes one U+FFFD.
    {"\xFF", Replacements(1), false},
    {"a\x80z", "a" + Replacements(1) + "z", false},     // a lone continuation byte
    {"\xC3", Replacements(1), false},                   // cut off at the end
    {"\xE2\x82", Replacements(2), false},               // cut off at the end
    {"\xE2\x82" "A", Replacements(2) + "A", false},     // cut off by an ASCII letter
    {"\xF0\x9F\x98", Replacements(3), false},           // cut off at the end
    {"\xC3\xC3\xA9", Replacements(1) + "\xC3\xA9", false},
    {"\xC0\xAF", Replacements(2), false},               // overlong '/'
    {"\xC1\xBF", Replacements(2), false},               // overlong U+007F
    {"\xE0\x80\xAF", Replacements(3), false},           // overlong '/' in three bytes
    {"\xE0\x9F\xBF", Replacements(3), false},           // overlong U+07FF
    {"\xF0\x80\x80\xAF", Replacements(4), false},       // overlong '/' in four bytes
    {"\xF0\x8F\xBF\xBF", Replacements(4), false},       // overlong U+FFFF
    {"\xED\xA0\x80", Replacements(3), false},           // U+D800, a surrogate
    {"\xED\xBF\xBF", Replacements(3), false},           // U+DFFF
    {"\xED\xA0\xBD\xED\xB8\x80", Replacements(6), false},  // a surrogate pair, CESU-8 style
    {"\xF4\x90\x80\x80", Replacements(4), false},       // U+110000
    {"\xF5\x80\x80\x80", Replacements(4), false},
    {"\xF8\x88\x80\x80\x80", Replacements(5), false},   // old five-byte form
    {"\xFE\xFF", Replacements(2), false},
    {"\"\xFF\\", "\\\"" + Replacements(1) + "\\\\", false},
};

TEST(JsonWriter, EscapesEveryKindOfByte) {
    for (const EscapeCase& c : kEscapeCases) {
        SCOPED_TRACE(Hex(c.bytes));
        std::string literal = JsonString(c.bytes);
        EXPECT_EQ(literal, "\"" + c.literal + "\"");
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
        std::string error;
        auto read = ParseJson(literal, &error);
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(read->type, JsonValue::Type::String);
        // Valid text comes back unchanged; the rest keeps its good parts.
        if (c.valid) {
            EXPECT_EQ(read->string, c.bytes);
        }
        EXPECT_TRUE(IsValidUtf8(read->string));
    }
}

TEST(JsonWriter, AllSingleAndPairedBytesGiveValidJson) {
    // Beyond the table: no byte, alone or after any other, makes an
    // unreadable string.
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            std::string bytes{static_cast<char>(first), static_cast<char>(second)};
            auto read = ParseJson(JsonString(bytes));
            ASSERT_TRUE(read) << Hex(bytes);
            if (IsValidUtf8(bytes)) {
                ASSERT_EQ(read->string, bytes) << Hex(bytes);
            }
        }
    }
}

TEST(JsonWriter, HexBytesAreLowercasePairs) {
    EXPECT_EQ(HexBytes(""), "");
    EXPECT_EQ(HexBytes(std::string("\x00\xFF" "A\x0A", 4)), "00ff410a");
}

TEST(JsonWriter, ObjectFieldsInOrder) {
    JsonObject json;
    json.Number("result", -3).Null("code").String("s", "x\"y").StringList("list", {"a", "b\\"}).StringList("none", {});
    EXPECT_EQ(json.Text(), R"({"result":-3,"code":null,"s":"x\"y","list":["a","b\\"],"none":[]})");
    EXPECT_EQ(JsonObject().Text(), "{}");
}

TEST(JsonWriter, HostTextAddsItsBytesOnlyWhenNotUtf8) {
    JsonObject good;
    good.HostText("path", "/pictures/caf\xC3\xA9.jpg");
    EXPECT_EQ(good.Text(), "{\"path\":\"/pictures/caf\xC3\xA9.jpg\"}");

    JsonObject latin1;
    latin1.HostText("path", "/caf\xE9.jpg");
    auto read = ParseJson(latin1.Text());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Find("path")->string, "/caf" + kReplacement + ".jpg");
    EXPECT_EQ(read->Find("path_bytes")->string, "2f636166e92e6a7067");
}

}  // namespace
}  // namespace quenby::common
