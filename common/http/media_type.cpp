/*
 * Scans the field from left to right, blanks, type, slash, subtype, and compares the two names
 * only once that shape holds. Parameters are not read beyond the semicolon that starts them.
 */
#include "common/http/media_type.h"

#include <cctype>

namespace quenby::http {
namespace {

// RFC 9110's tchar: what a type or subtype is made of.
bool IsTokenChar(unsigned char c) {
    return std::isalnum(c) != 0 || (c != 0 && std::string("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string::npos);
}

// Compares text[from, to) with `expected`, which must be lowercase because only the text is
// folded. Both must end together: "jsonx" runs past "json" and "jso" stops short, so neither
// matches.
bool SameLetters(const std::string& text, std::size_t from, std::size_t to, const char* expected) {
    std::size_t i = from;
    for (; i < to && *expected != '\0'; ++i, ++expected) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != *expected) return false;
    }
    return i == to && *expected == '\0';
}

}  // namespace

bool IsJsonMediaType(const std::string& contentType) {
    const std::string& t = contentType;
    std::size_t at = t.find_first_not_of(" \t");
    if (at == std::string::npos) return false;
    std::size_t typeEnd = at;
    while (typeEnd < t.size() && IsTokenChar(static_cast<unsigned char>(t[typeEnd]))) ++typeEnd;
    // For "application/json" `typeEnd` is 11, the slash; an empty type or a blank before the slash
    // fails.
    if (typeEnd == at || typeEnd >= t.size() || t[typeEnd] != '/') return false;
    std::size_t subStart = typeEnd + 1;
    std::size_t subEnd = subStart;
    while (subEnd < t.size() && IsTokenChar(static_cast<unsigned char>(t[subEnd]))) ++subEnd;
    if (subEnd == subStart) return false;
    if (!SameLetters(t, at, typeEnd, "application") || !SameLetters(t, subStart, subEnd, "json")) return false;
    // What follows may be blanks and parameters only: ";" starts them.
    std::size_t rest = t.find_first_not_of(" \t", subEnd);
    // "application/json x" fails here, as x is no semicolon.
    return rest == std::string::npos || t[rest] == ';';
}

}  // namespace quenby::http
