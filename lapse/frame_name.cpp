#include "lapse/frame_name.h"

#include <cstdio>

namespace quenby::lapse {
namespace {

// The fields that take no width. 'n' is missing because CheckPattern handles it apart, and 'F'
// never reaches Field because Pieces replaces it.
constexpr char kFields[] = "YymdHIMSpjaAbBF";

const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// The width is a minimum: 7 at width 4 gives "0007", 12345 at width 4 stays "12345", and width 0
// adds no zeros.
std::string Padded(long long value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, value);
    return text;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string Field(char field, const std::tm& t) {
    switch (field) {
        case 'Y': return Padded(t.tm_year + 1900LL, 4);
        case 'y': return Padded((t.tm_year + 1900LL) % 100, 2);
        case 'm': return Padded(t.tm_mon + 1, 2);
        case 'd': return Padded(t.tm_mday, 2);
        case 'H': return Padded(t.tm_hour, 2);
        case 'I': return Padded(t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12, 2);
        case 'M': return Padded(t.tm_min, 2);
        case 'S': return Padded(t.tm_sec, 2);
        case 'p': return t.tm_hour < 12 ? "AM" : "PM";
        case 'j': return Padded(t.tm_yday + 1, 3);
        case 'a': return std::string(kDays[t.tm_wday % 7]).substr(0, 3);
        case 'A': return kDays[t.tm_wday % 7];
        case 'b': return std::string(kMonths[t.tm_mon % 12]).substr(0, 3);
        case 'B': return kMonths[t.tm_mon % 12];
        case 'F': return Field('Y', t) + "-" + Field('m', t) + "-" + Field('d', t);
    }
    return {};
}

}  // namespace

std::string CheckPattern(const std::string& pattern) {
    if (pattern.empty()) return "the pattern is empty";
    if (IsSeparator(pattern.back())) return "the pattern names a folder, not a file";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        std::size_t start = i;
        if (++i == pattern.size()) return "the pattern ends in a lone %";
        if (pattern[i] == '%') continue;
        std::size_t digits = 0;
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') ++i, ++digits;
        if (i == pattern.size()) return "the pattern ends in an unfinished field " + pattern.substr(start);
        char field = pattern[i];
        std::string written = pattern.substr(start, i + 1 - start);
        if (field == 'n') {
            std::string width = pattern.substr(start + 1, digits);
            bool zero = width.find_first_not_of('0') == std::string::npos;
            // At most two digits are allowed, so "%04n" passes while "%00n", "%10n" and "%004n"
            // are refused. The length is tested before stoi, which would throw on a very long
            // number.
            if (digits > 0 && (zero || digits > 2 || std::stoi(width) > 9)) {
                return "the width of " + written + " must be 1 to 9";
            }
        } else if (std::string(kFields).find(field) == std::string::npos) {
            return "unknown field " + written;
        } else if (digits > 0) {
            return "only %n takes a width, not " + written;
        }
    }
    return {};
}

std::string ExpandPattern(const std::string& pattern, const std::tm& local, std::int64_t number) {
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            name += pattern[i];
            continue;
        }
        int width = 0;
        while (pattern[++i] >= '0' && pattern[i] <= '9') width = width * 10 + (pattern[i] - '0');
        char field = pattern[i];
        if (field == '%') {
            name += '%';
        } else if (field == 'n') {
            name += Padded(number, width);
        } else {
            name += Field(field, local);
        }
    }
    return name;
}

std::string NumberedName(const std::string& name, int n) {
    std::size_t base = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (IsSeparator(name[i])) base = i + 1;
    }
    std::size_t dot = name.rfind('.');
    // A dot that starts the last part ("a/.hidden") begins no extension.
    if (dot == std::string::npos || dot <= base) dot = name.size();
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

}  // namespace quenby::lapse
