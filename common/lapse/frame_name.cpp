/*
 * Turns patterns into file names and tells whether a name could have come from a pattern.
 * CheckPattern comes first: Pieces, which the other pattern functions build on, relies on the
 * syntax it accepted. ExpandPattern joins the pieces to a name, while Matcher runs them against a
 * given name, trying the lengths each field could have. CouldBeFiledAs also undoes the "-n" that
 * NumberedName adds. A new field letter needs a place in kFields, Field and Matcher::Fits alike.
 */
#include "common/lapse/frame_name.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace quenby::lapse {
namespace {

// The letters CheckPattern accepts besides %n, which is tested apart because it alone takes a
// width. F has no case in Field or Fits, as Pieces splits it up.
constexpr char kFields[] = "YymdHIMSpjaAbBF";
// Fields of the run's start rather than the frame's, until the next "}".
constexpr char kStartField[] = "%{start:";
constexpr std::size_t kStartFieldLength = sizeof kStartField - 1;

const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

std::string Padded(long long value, int width) {
    char text[32];
    // The width is a minimum: 7 at width 4 gives "0007", 12345 stays "12345", and width 0 adds
    // nothing.
    std::snprintf(text, sizeof text, "%0*lld", width, value);
    return text;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the extension of the last part of `name` starts; its end when it
// has none. A dot that starts the last part ("a/.hidden") begins none.
std::size_t ExtensionAt(const std::string& name) {
    std::size_t base = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (IsSeparator(name[i])) base = i + 1;
    }
    std::size_t dot = name.rfind('.');
    // A dot at or before the start of the last part is no extension: in "a.b/c" the dot is at 1
    // and the last part starts at 4, so the end of the name is returned.
    return dot == std::string::npos || dot <= base ? name.size() : dot;
}

// A pattern as read: each character as written, or a field (%F as the
// fields it stands for), of the frame's start or the run's.
struct Piece {
    char field = 0;  // 0 for a character as written
    char literal = 0;
    int width = 0;  // of %n
    bool runStart = false;
};

// Expects a pattern that CheckPattern passed. The digit loop below has no bound of its own and
// counts on a field letter after the digits.
std::vector<Piece> Pieces(const std::string& pattern) {
    std::vector<Piece> pieces;
    bool runStart = false;
    auto literal = [&pieces](char c) { pieces.push_back({0, c, 0, false}); };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Closes a %{start:...} and gives no piece; outside of one, "}" is an ordinary character.
        if (runStart && pattern[i] == '}') {
            runStart = false;
            continue;
        }
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            literal(pattern[i]);
            continue;
        }
        if (pattern.compare(i, kStartFieldLength, kStartField) == 0) {
            runStart = true;
            // One less than the prefix, because the loop's own ++i adds the last step.
            i += kStartFieldLength - 1;
            continue;
        }
        int width = 0;
        while (IsDigit(pattern[++i])) width = width * 10 + (pattern[i] - '0');
        char field = pattern[i];
        if (field == '%') {
            literal('%');
        } else if (field == 'F') {
            // %F becomes %Y-%m-%d, each field keeping `runStart`, so that expanding and matching
            // need no case for it.
            for (char part : {'Y', '-', 'm', '-', 'd'}) {
                if (part == '-') {
                    literal(part);
                } else {
                    pieces.push_back({part, 0, 0, runStart});
                }
            }
        } else {
            pieces.push_back({field, 0, width, runStart});
        }
    }
    return pieces;
}

std::string Field(char field, const std::tm& t) {
    switch (field) {
        case 'Y': return Padded(t.tm_year + 1900LL, 4);
        case 'y': return Padded((t.tm_year + 1900LL) % 100, 2);
        case 'm': return Padded(t.tm_mon + 1, 2);
        case 'd': return Padded(t.tm_mday, 2);
        case 'H': return Padded(t.tm_hour, 2);
        // The 12-hour clock has no 0: hours 0 and 12 both give "12", and 13 gives "01".
        case 'I': return Padded(t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12, 2);
        case 'M': return Padded(t.tm_min, 2);
        case 'S': return Padded(t.tm_sec, 2);
        case 'p': return t.tm_hour < 12 ? "AM" : "PM";
        // tm_yday counts from 0, so the first day of the year is "001".
        case 'j': return Padded(t.tm_yday + 1, 3);
        case 'a': return std::string(kDays[t.tm_wday % 7]).substr(0, 3);
        case 'A': return kDays[t.tm_wday % 7];
        case 'b': return std::string(kMonths[t.tm_mon % 12]).substr(0, 3);
        case 'B': return kMonths[t.tm_mon % 12];
    }
    return {};
}

// Folds the letters A to Z only, without the locale, so a comparison gives the same answer on
// every system.
char Folded(char c, bool ignoreCase) { return ignoreCase && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether a pattern's expansions include a name.
class Matcher {
public:
    Matcher(std::vector<Piece> pieces, bool ignoreCase) : pieces_(std::move(pieces)), ignoreCase_(ignoreCase) {}

    bool Matches(const std::string& name) {
        name_ = name;
        // Both the name and the table are set anew, so one Matcher can be asked about several
        // names, as CouldBeFiledAs does. The extra row and column are for the positions past the
        // last piece and character.
        failed_.assign((pieces_.size() + 1) * (name.size() + 1), false);
        return From(0, 0);
    }

private:
    // Whether the pieces from `piece` on can give the name from `at` on.
    // What failed once fails again: no pattern takes more than
    // pieces x characters x characters steps.
    bool From(std::size_t piece, std::size_t at) {
        if (piece == pieces_.size()) return at == name_.size();
        // One row per piece, one column per position: for a name of 5 characters, piece 2 at
        // position 3 is entry 2 * 6 + 3 = 15. The reference stays valid through the recursion
        // because the table is not resized there.
        std::vector<bool>::reference failed = failed_[piece * (name_.size() + 1) + at];
        if (failed) return false;
        const Piece& p = pieces_[piece];
        if (p.field == 0) {
            bool same = at < name_.size() && Folded(name_[at], ignoreCase_) == Folded(p.literal, ignoreCase_);
            if (same && From(piece + 1, at + 1)) return true;
        } else {
            // %n and %Y vary in length, so shorter readings are tried first and given up when the
            // rest does not fit. With "%n%d" and "1203", "1" leaves "203", which is no day; then
            // "12" leaves "03", which matches.
            for (std::size_t length = 1; at + length <= name_.size(); ++length) {
                if (Fits(p, name_.substr(at, length)) && From(piece + 1, at + length)) return true;
            }
        }
        // Marked only after each length was tried. A match needs no mark, as it returns through
        // all levels at once.
        failed = true;
        return false;
    }

    bool Same(const std::string& a, const std::string& b) const {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (Folded(a[i], ignoreCase_) != Folded(b[i], ignoreCase_)) return false;
        }
        return true;
    }

    // Whether the field can expand to `text`.
    bool Fits(const Piece& p, const std::string& text) const {
        bool digits = text.find_first_not_of("0123456789") == std::string::npos;
        // 18 digits fit a long long, so stoll cannot overflow. Other text gets -1, which is below
        // the lower bound of each numeric range.
        long long value = digits && text.size() <= 18 ? std::stoll(text) : -1;
        auto number = [&](std::size_t width, long long low, long long high) {
            return text.size() == width && value >= low && value <= high;
        };
        auto named = [&](const char* const* names, std::size_t count, std::size_t letters) {
            for (std::size_t i = 0; i < count; ++i) {
                if (Same(text, std::string(names[i]).substr(0, letters))) return true;
            }
            return false;
        };
        switch (p.field) {
            // The counterpart of padding to four: "0987" and "12026" fit, "02026" does not, since
            // Padded adds no zero to a longer year.
            case 'Y': return digits && (text.size() == 4 || (text.size() > 4 && text[0] != '0'));
            case 'y': return number(2, 0, 99);
            case 'm': return number(2, 1, 12);
            // Fields are judged singly, not as a date, so "02-31" fits %m-%d.
            case 'd': return number(2, 1, 31);
            case 'H': return number(2, 0, 23);
            case 'I': return number(2, 1, 12);
            case 'M': return number(2, 0, 59);
            // tm_sec can reach 60 in a leap second.
            case 'S': return number(2, 0, 60);
            case 'j': return number(3, 1, 366);
            case 'p': return Same(text, "AM") || Same(text, "PM");
            case 'a': return named(kDays, 7, 3);
            case 'A': return named(kDays, 7, std::string::npos);
            case 'b': return named(kMonths, 12, 3);
            case 'B': return named(kMonths, 12, std::string::npos);
            // At width 3, "007" and "1234" fit, but "07" is too short and "0123" has a zero that
            // padding would not give. Without a width, "12" fits and "012" does not.
            case 'n':
                // Padded to its width, or as many digits as it has.
                return value >= 1 && text.size() >= static_cast<std::size_t>(p.width) &&
                       (text.size() == static_cast<std::size_t>(p.width) || text[0] != '0');
        }
        return false;
    }

    std::vector<Piece> pieces_;
    bool ignoreCase_;
    std::string name_;
    std::vector<bool> failed_;
};

}  // namespace

std::string CheckPattern(const std::string& pattern) {
    if (pattern.empty()) return "the pattern is empty";
    if (IsSeparator(pattern.back())) return "the pattern names a folder, not a file";
    std::size_t runStartAt = std::string::npos;  // where the %{start:...} under way begins
    int runStartFields = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (runStartAt != std::string::npos && pattern[i] == '}') {
            // Plain text and %% do not count as fields, so "%{start:abc}" is refused.
            if (runStartFields == 0) return pattern.substr(runStartAt, i + 1 - runStartAt) + " names no time field";
            runStartAt = std::string::npos;
            continue;
        }
        if (pattern[i] != '%') continue;
        std::size_t start = i;
        if (++i == pattern.size()) return "the pattern ends in a lone %";
        if (pattern[i] == '%') continue;
        if (pattern[i] == '{') {
            if (runStartAt != std::string::npos) return "a %{start:...} field cannot hold another";
            if (pattern.compare(start, kStartFieldLength, kStartField) != 0) {
                std::size_t close = pattern.find('}', start);
                // Quotes up to the closing brace, or the rest of the pattern when there is none.
                return "unknown field " + pattern.substr(start, close == std::string::npos ? close : close + 1 - start);
            }
            runStartAt = start;
            runStartFields = 0;
            i = start + kStartFieldLength - 1;
            continue;
        }
        std::size_t digits = 0;
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') ++i, ++digits;
        if (i == pattern.size()) return "the pattern ends in an unfinished field " + pattern.substr(start);
        char field = pattern[i];
        std::string written = pattern.substr(start, i + 1 - start);
        if (field == 'n') {
            // The run started once: every frame would have the same number.
            if (runStartAt != std::string::npos) return "a %{start:...} field holds time fields only, not " + written;
            std::string width = pattern.substr(start + 1, digits);
            bool zero = width.find_first_not_of('0') == std::string::npos;
            // The length is tested before stoi, which so reads two digits at most. "%3n" and
            // "%03n" both mean width 3; "%0n", "%12n" and "%003n" are refused.
            if (digits > 0 && (zero || digits > 2 || std::stoi(width) > 9)) {
                return "the width of " + written + " must be 1 to 9";
            }
        } else if (std::string(kFields).find(field) == std::string::npos) {
            return "unknown field " + written;
        } else if (digits > 0) {
            return "only %n takes a width, not " + written;
        }
        // Also counts fields outside a %{start:...}, which does no harm as the count starts at 0
        // with each one opened.
        ++runStartFields;
    }
    if (runStartAt != std::string::npos) return "the pattern ends in an unfinished field " + pattern.substr(runStartAt);
    return {};
}

NumberAt WhereNumberIs(const std::string& pattern) {
    NumberAt at = NumberAt::Nowhere;
    for (const Piece& piece : Pieces(pattern)) {
        if (piece.field == 'n') {
            at = NumberAt::Name;
        } else if (piece.field == 0 && IsSeparator(piece.literal) && at == NumberAt::Name) {
            // A separator after a %n puts that number in a folder, whatever follows: "%n/%n.jpg"
            // is Folder, while "%Y/%n.jpg" ends as Name.
            return NumberAt::Folder;
        }
    }
    return at;
}

std::string CheckShotPattern(const std::string& pattern) {
    std::string problem = CheckPattern(pattern);
    // WhereNumberIs needs a pattern that passed, so it is asked only when CheckPattern found
    // nothing.
    if (problem.empty() && WhereNumberIs(pattern) == NumberAt::Folder) {
        problem = "%n counts the pictures of one folder, so it goes in the file's name, not a folder's";
    }
    return problem;
}

std::string ExpandPattern(const std::string& pattern, const std::tm& local, const std::tm& runStart,
                          std::int64_t number) {
    std::string name;
    // With "%{start:%H}-%H-%03n.jpg", a run begun at 22 hours and frame 7 begun at 1 hour give
    // "22-01-007.jpg".
    for (const Piece& piece : Pieces(pattern)) {
        if (piece.field == 0) {
            name += piece.literal;
        } else if (piece.field == 'n') {
            name += Padded(number, piece.width);
        } else {
            name += Field(piece.field, piece.runStart ? runStart : local);
        }
    }
    return name;
}

std::string NumberedName(const std::string& name, int n) {
    std::size_t dot = ExtensionAt(name);
    // Without an extension the number goes at the end: "a/b" gives "a/b-1", and "a/.hidden" gives
    // "a/.hidden-1".
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

bool CouldBeFiledAs(const std::string& pattern, const std::string& name, bool ignoreCase) {
    Matcher matcher(Pieces(pattern), ignoreCase);
    if (matcher.Matches(name)) return true;
    // A numbered name: "-n" before the extension of the last part.
    std::size_t dot = ExtensionAt(name);
    std::size_t digits = dot;
    while (digits > 0 && IsDigit(name[digits - 1])) --digits;
    // At most 4 digits, as 9999 is the highest number, with a "-" before them and something before
    // that. A leading zero is refused because NumberedName writes none.
    if (digits == dot || dot - digits > 4 || digits < 2 || name[digits - 1] != '-' || name[digits] == '0') {
        return false;
    }
    int n = std::stoi(name.substr(digits, dot - digits));
    // For "a/b-12.jpg" the digits start at 4 and the extension at 6, so n is 12 and the plain name
    // "a/b.jpg".
    std::string plain = name.substr(0, digits - 1) + name.substr(dot);
    // Numbering the plain name again must give back `name`. "a/-1.jpg" fails this: its plain name
    // "a/.jpg" has no extension and would be numbered "a/.jpg-1".
    return n <= kMostNumberedNames && NumberedName(plain, n) == name && matcher.Matches(plain);
}

}  // namespace quenby::lapse
