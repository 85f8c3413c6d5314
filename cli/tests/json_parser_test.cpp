// The checking reader must itself be strict, or the checks of --json
// output that rely on it would let faults through.
#include "cli/tests/json_parser.h"

#include <gtest/gtest.h>

namespace quenby::testing {
namespace {

TEST(JsonParser, ReadsValuesOfEveryKind) {
    auto value = ParseJson(" {\"a\":[1,-2.5e1,true,false,null],\"b\":{\"c\":\"x\"} ,\"d\":\"\"}\n");
    ASSERT_TRUE(value);
    ASSERT_EQ(value->type, JsonValue::Type::Object);
    const JsonValue* a = value->Find("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->array.size(), 5u);
    EXPECT_EQ(a->array[0].number, 1);
    EXPECT_EQ(a->array[1].number, -25);
    EXPECT_TRUE(a->array[2].boolean);
    EXPECT_EQ(a->array[3].type, JsonValue::Type::Bool);
    EXPECT_FALSE(a->array[3].boolean);
    EXPECT_TRUE(a->array[4].IsNull());
    EXPECT_EQ(value->Find("b")->Find("c")->string, "x");
    EXPECT_EQ(value->Find("d")->string, "");
    EXPECT_EQ(value->Find("e"), nullptr);
}

TEST(JsonParser, DecodesEscapes) {
    struct Case {
        const char* json;
        std::string text;
    };
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0000")", std::string(1, '\0')},
        {R"("\u00e9\u00C9")", "\xC3\xA9\xC3\x89"},
        {R"("\u20ac")", "\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a surrogate pair: U+1F600
        {R"("\uFFFD")", "\xEF\xBF\xBD"},
        {"\"\xF4\x8F\xBF\xBF\"", "\xF4\x8F\xBF\xBF"},  // raw U+10FFFF
    };
    for (const Case& c : cases) {
        auto value = ParseJson(c.json);
        ASSERT_TRUE(value) << c.json;
        EXPECT_EQ(value->string, c.text) << c.json;
    }
}

TEST(JsonParser, RejectsWhatIsNotJson) {
    const std::string bad[] = {
        "",
        "{} x",
        "{}{}",
        "{\"a\":1,}",
        "[1,]",
        "{\"a\" 1}",
        "{a:1}",
        "{\"a\":1,\"a\":2}",
        "\"unterminated",
        "\"tab\tinside\"",
        "\"\\x41\"",
        "\"\\u12\"",
        "\"\\ud83d\"",         // high surrogate alone
        "\"\\ude00\"",         // low surrogate alone
        "\"\\ud83d\\u0041\"",  // high surrogate with no low one after it
        "\"\xFF\"",
        "\"\xC3\"",
        "\"\xC0\xAF\"",          // overlong '/'
        "\"\xED\xA0\x80\"",      // a surrogate written as UTF-8
        "\"\xF4\x90\x80\x80\"",  // above U+10FFFF
        "01",
        "1.",
        "-",
        "+1",
        ".5",
        "1e",
        "tru",
        "nul",
        "'a'",
        std::string(100, '['),
    };
    for (const std::string& text : bad) {
        std::string error;
        EXPECT_FALSE(ParseJson(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
}  // namespace quenby::testing
