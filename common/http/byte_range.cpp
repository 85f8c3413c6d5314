/*
 * Turns a Range header and a file length into the bytes to send, and formats the Content-Range
 * value for the answer. ReadRange trims and splits the header, has Number parse the bounds, and
 * falls back to a default Whole result when a piece cannot be read. ContentRange needs the same
 * length that ReadRange was given, since the bounds were clamped to it.
 */
#include "common/http/byte_range.h"

#include <cctype>
#include <optional>

namespace quenby::http {
namespace {

std::string Trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Digits only, and no more than a 64-bit count holds.
std::optional<std::uint64_t> Number(const std::string& text) {
    // Nineteen digits stay below 2^64, so the sum cannot wrap. Longer text counts as unreadable,
    // even if it is only leading zeros.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

ByteRange ReadRange(const std::string& header, std::uint64_t length) {
    ByteRange whole;
    std::string text = Trimmed(header);
    std::size_t equals = text.find('=');
    if (equals == std::string::npos) return whole;
    std::string unit = Trimmed(text.substr(0, equals));
    // Keeps the index into "bytes" below within its five letters.
    if (unit.size() != 5) return whole;
    for (std::size_t i = 0; i < 5; ++i) {
        if (std::tolower(static_cast<unsigned char>(unit[i])) != "bytes"[i]) return whole;
    }
    std::string spec = Trimmed(text.substr(equals + 1));
    if (spec.find(',') != std::string::npos) return whole;  // several: the whole file serves them all
    std::size_t dash = spec.find('-');
    if (dash == std::string::npos) return whole;
    std::string from = Trimmed(spec.substr(0, dash));
    std::string to = Trimmed(spec.substr(dash + 1));
    ByteRange range;
    range.kind = ByteRange::Part;
    if (from.empty()) {
        // The last N bytes.
        std::optional<std::uint64_t> suffix = Number(to);
        if (!suffix) return whole;
        if (*suffix == 0 || length == 0) return ByteRange{ByteRange::Unsatisfiable};
        // With length 1000, "-200" gives 800-999, and "-5000" asks for more than there is and
        // gives 0-999.
        range.first = *suffix >= length ? 0 : length - *suffix;
        range.last = length - 1;
        return range;
    }
    std::optional<std::uint64_t> first = Number(from);
    // An open end starts as the largest value and is clamped below: "500-" on 1000 bytes gives
    // 500-999.
    std::optional<std::uint64_t> last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : Number(to);
    if (!first || !last || *last < *first) return whole;
    // An empty file ends here as well, so length - 1 below cannot wrap.
    if (*first >= length) return ByteRange{ByteRange::Unsatisfiable};
    range.first = *first;
    range.last = *last >= length ? length - 1 : *last;
    return range;
}

std::string ContentRange(const ByteRange& range, std::uint64_t length) {
    if (range.kind != ByteRange::Part) return "bytes */" + std::to_string(length);
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(length);
}

}  // namespace quenby::http
