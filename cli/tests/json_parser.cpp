/*
 * Turns a JSON text into a tree of JsonValue by recursive descent over one offset that moves
 * forward. ParseJson makes a Reader for a single use; Document starts Value, which picks a method
 * by the next character, and Object and Array call Value again for what they hold. Failure is a
 * false result passed straight up, with the first reason kept in the Reader, so the offset still
 * marks where reading stopped when Document builds the error text.
 */
#include "cli/tests/json_parser.h"

#include <cstdint>
#include <cstdlib>

namespace quenby::testing {
namespace {

// Bounds the recursion, and so the stack, whatever the input. Value accepts depths 0 to 64: a
// hundred '[' in a row fail at offset 65, when the call for depth 65 is refused.
constexpr int kDeepest = 64;

// text_ is a view, so the text must outlive the Reader; pos_ and why_ are not reset, so one Reader
// reads one text.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // On success error is left as it was. For "{} x" the value ends at offset 2, the space is
    // skipped, and the error reads: text after the value at offset 3.
    std::optional<JsonValue> Document(std::string* error) {
        JsonValue value;
        bool ok = Value(value, 0);
        if (ok) {
            SkipSpace();
            if (pos_ != text_.size()) ok = Fail("text after the value");
        }
        if (!ok) {
            if (error != nullptr) *error = why_ + " at offset " + std::to_string(pos_);
            return std::nullopt;
        }
        return value;
    }

private:
    bool Fail(const char* why) {
        if (why_.empty()) why_ = why;
        return false;
    }

    bool AtEnd() const { return pos_ >= text_.size(); }
    // The '\0' at the end matches no character the grammar looks for, so callers can test Peek
    // without an AtEnd check first.
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
    }

    // substr stops at the end of the text, so "tru" compares unequal instead of reading past it.
    // In "nullx" the word matches, and the caller then rejects the x.
    bool Literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return Fail("unknown word");
        pos_ += word.size();
        return true;
    }

    // value must be freshly made: String appends to it, and Object and Array add to its members.
    bool Value(JsonValue& value, int depth) {
        if (depth > kDeepest) return Fail("nested too deeply");
        SkipSpace();
        switch (Peek()) {
            case '{': return Object(value, depth);
            case '[': return Array(value, depth);
            case '"': value.type = JsonValue::Type::String; return String(value.string);
            case 't': value.type = JsonValue::Type::Bool; value.boolean = true; return Literal("true");
            case 'f': value.type = JsonValue::Type::Bool; value.boolean = false; return Literal("false");
            case 'n': value.type = JsonValue::Type::Null; return Literal("null");
            // Everything else lands here, the end of the text too, and Number answers with
            // "expected a value".
            default: value.type = JsonValue::Type::Number; return Number(value.number);
        }
    }

    bool Object(JsonValue& value, int depth) {
        value.type = JsonValue::Type::Object;
        ++pos_;
        SkipSpace();
        if (Peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (Peek() != '"') return Fail("expected a member name");
            std::string name;
            if (!String(name)) return false;
            if (value.Find(name) != nullptr) return Fail("duplicate member name");
            SkipSpace();
            if (Peek() != ':') return Fail("expected ':'");
            ++pos_;
            JsonValue member;
            if (!Value(member, depth + 1)) return false;
            value.object.emplace_back(std::move(name), std::move(member));
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                // Back to the top, where a name is required: this is what rejects {"a":1,}.
                continue;
            }
            if (Peek() == '}') {
                ++pos_;
                return true;
            }
            return Fail("expected ',' or '}'");
        }
    }

    bool Array(JsonValue& value, int depth) {
        value.type = JsonValue::Type::Array;
        ++pos_;
        SkipSpace();
        if (Peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            JsonValue element;
            if (!Value(element, depth + 1)) return false;
            value.array.push_back(std::move(element));
            SkipSpace();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == ']') {
                ++pos_;
                return true;
            }
            return Fail("expected ',' or ']'");
        }
    }

    bool Digits() {
        std::size_t start = pos_;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
        return pos_ > start;
    }

    // Walks the JSON grammar itself, because strtod alone would also take "+1", ".5", hex and
    // "inf". In "01" it stops after the 0, and the caller rejects the 1.
    bool Number(double& number) {
        std::size_t start = pos_;
        if (Peek() == '-') ++pos_;
        if (Peek() == '0') {
            ++pos_;
        } else if (!Digits()) {
            return Fail("expected a value");
        }
        if (Peek() == '.') {
            ++pos_;
            if (!Digits()) return Fail("expected digits after '.'");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++pos_;
            if (Peek() == '+' || Peek() == '-') ++pos_;
            if (!Digits()) return Fail("expected digits in the exponent");
        }
        // strtod needs a terminated string, which a view does not promise. A number too large for
        // a double becomes HUGE_VAL and is no failure.
        number = std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr);
        return true;
    }

    bool Hex4(std::uint32_t& unit) {
        if (text_.size() - pos_ < 4) return Fail("short \\u escape");
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            unit <<= 4;
            if (c >= '0' && c <= '9') {
                unit |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                unit |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                unit |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return Fail("bad hex digit in \\u escape");
            }
        }
        return true;
    }

    // cp must be no surrogate and at most 0x10FFFF, which Escape ensures. U+20AC takes the
    // three-byte branch: 0xE0|0x02, 0x80|0x02 and 0x80|0x2C give E2 82 AC.
    static void Encode(std::uint32_t cp, std::string& out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool Escape(std::string& out) {
        char c = Peek();
        ++pos_;
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return Fail("unknown escape");
        }
        std::uint32_t unit = 0;
        if (!Hex4(unit)) return false;
        // A high surrogate takes its low half along below, so a low one met here has no partner.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return Fail("lone low surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return Fail("high surrogate without its low half");
            pos_ += 2;
            std::uint32_t low = 0;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("high surrogate without its low half");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        Encode(unit, out);
        return true;
    }

    // Decodes one raw UTF-8 character and checks it by its value: the
    // shortest form, no surrogate, at most U+10FFFF.
    bool RawCharacter(std::string& out) {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
        unsigned char lead = byte(pos_);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || text_.size() - pos_ < length) return Fail("invalid UTF-8");
        // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
        // 4.
        std::uint32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t i = 1; i < length; ++i) {
            if ((byte(pos_ + i) & 0xC0) != 0x80) return Fail("invalid UTF-8");
            cp = (cp << 6) | (byte(pos_ + i) & 0x3F);
        }
        // Indexed by length. The overlong C0 AF decodes to 0x2F, below the 0x80 that two bytes
        // must reach, and is refused.
        static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return Fail("invalid UTF-8");
        }
        out.append(text_.substr(pos_, length));
        pos_ += length;
        return true;
    }

    bool String(std::string& out) {
        ++pos_;  // the opening quote
        for (;;) {
            if (AtEnd()) return Fail("unterminated string");
            // Unsigned, since a signed char from 0x80 up would be negative and pass for a control
            // character below 0x20.
            unsigned char c = static_cast<unsigned char>(Peek());
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return Fail("raw control character in a string");
            if (c == '\\') {
                ++pos_;
                if (AtEnd()) return Fail("unterminated string");
                if (!Escape(out)) return false;
            } else if (!RawCharacter(out)) {
                return false;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string why_;
};

}  // namespace

// A linear search; the pointer is into this value and holds while its object vector is unchanged.
const JsonValue* JsonValue::Find(const std::string& name) const {
    for (const auto& member : object) {
        if (member.first == name) return &member.second;
    }
    return nullptr;
}

std::optional<JsonValue> ParseJson(std::string_view text, std::string* error) { return Reader(text).Document(error); }

}  // namespace quenby::testing
