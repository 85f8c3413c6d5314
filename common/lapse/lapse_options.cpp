/*
 * Parses an --until text and holds a run's settings to their bounds. ParseUntilTime moves one
 * index through the text by way of Digits and Expect, then has Valid judge the numbers. Each Check
 * function answers with words for a problem or an empty string, and CheckOptions calls them in a
 * fixed order, stopping at the first that has words. SecondsText is separate and only formats.
 */
#include "common/lapse/lapse_options.h"

#include "common/lapse/frame_name.h"
#include "common/narrow_path.h"

#include <filesystem>

namespace quenby::lapse {
namespace {

namespace fs = std::filesystem;

// Names on Windows are the same whatever the case of their letters.
#if defined(_WIN32)
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads minDigits to maxDigits digits at `i`.
bool Digits(const std::string& text, std::size_t& i, std::size_t minDigits, std::size_t maxDigits, int* out) {
    // Callers ask for at most four digits, so the value cannot overflow. On failure the index may
    // already have moved, which is harmless because the parse is then given up.
    std::size_t start = i;
    int value = 0;
    while (i < text.size() && IsDigit(text[i]) && i - start < maxDigits) value = value * 10 + (text[i++] - '0');
    *out = value;
    return i - start >= minDigits;
}

bool Expect(const std::string& text, std::size_t& i, char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
}

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must be 1 to 12 here; Valid tests that before it calls this.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A day and a time there are (the day when it has one).
bool Valid(const UntilTime& t) {
    // Without a date the zero year, month and day are not looked at.
    if (t.hasDate &&
        (t.year < 1970 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month))) {
        return false;
    }
    return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// A path as compared with another: absolute, without "." and ".." parts
// (no field of a pattern expands to either), in the system's separators.
std::string Comparable(const std::string& path) {
    std::error_code ec;
    // If the absolute path cannot be had, the path is compared as given, only normalized.
    fs::path whole = fs::absolute(fs::path(path), ec);
    return common::NarrowPath((ec ? fs::path(path) : whole).lexically_normal());
}

}  // namespace

bool ParseUntilTime(const std::string& text, UntilTime* until) {
    UntilTime t;
    std::size_t i = 0;
    // "HH:MM:SS" is 8 characters, so only something longer can hold a date; the length test also
    // keeps text[4] in range.
    if (text.size() > 8 && text[4] == '-') {
        t.hasDate = true;
        bool date = Digits(text, i, 4, 4, &t.year) && Expect(text, i, '-') && Digits(text, i, 2, 2, &t.month) &&
                    Expect(text, i, '-') && Digits(text, i, 2, 2, &t.day);
        // A failed Expect leaves the index where it was, so "T" is tried on the same character.
        if (!date || !(Expect(text, i, ' ') || Expect(text, i, 'T'))) return false;
    }
    // "6:05" passes, "6:5" does not: minutes need both digits.
    if (!Digits(text, i, 1, 2, &t.hour) || !Expect(text, i, ':') || !Digits(text, i, 2, 2, &t.minute)) return false;
    if (i < text.size() && (!Expect(text, i, ':') || !Digits(text, i, 2, 2, &t.second))) return false;
    // Trailing characters are refused, and the caller's value is written only once everything has
    // passed.
    if (i != text.size() || !Valid(t)) return false;
    *until = t;
    return true;
}

std::string CheckEvery(std::int64_t everyMs) {
    return everyMs < kShortestEveryMs || everyMs > kLongestEveryMs ? "needs 0.1 to 86400 seconds" : "";
}

std::string CheckFrames(std::int64_t frames) {
    return frames < 1 || frames > kMostFrames ? "needs a whole number from 1 to 1000000000" : "";
}

std::string CheckWaitForHost(std::int64_t ms) {
    return ms < 0 || ms > kLongestHostWaitMs ? "needs seconds from 0 to 86400" : "";
}

std::string CheckMaxHooks(std::int64_t count) {
    return count < 1 || count > kMostHooksAtOnce ? "needs a whole number from 1 to 100" : "";
}

std::string CheckLatest(const std::string& pattern, const std::string& latest) {
    return CouldBeFiledAs(Comparable(pattern), Comparable(latest), kNamesIgnoreCase)
               ? "is a name a frame could be filed under"
               : "";
}

std::optional<OptionsProblem> CheckOptions(const Options& o) {
    std::string words;
    if (!(words = CheckEvery(o.everyMs)).empty()) return OptionsProblem{Setting::Every, words};
    // The frame count matters only when the run ends by it; otherwise its default of 0 would be
    // refused.
    if (o.end == End::Frames && !(words = CheckFrames(o.frames)).empty()) {
        return OptionsProblem{Setting::Frames, words};
    }
    // The time arrives already split into fields, so it is checked again here, not parsed.
    if (o.end == End::Until && !Valid(o.until)) {
        return OptionsProblem{Setting::Until, std::string("needs a local time as ") + kUntilForms};
    }
    if (!(words = CheckPattern(o.pattern)).empty()) return OptionsProblem{Setting::Pattern, words};
    if (!o.latest.empty() && !(words = CheckLatest(o.pattern, o.latest)).empty()) {
        return OptionsProblem{Setting::Latest, words};
    }
    if (!(words = CheckWaitForHost(o.waitForHostMs)).empty()) return OptionsProblem{Setting::WaitForHost, words};
    if (!(words = CheckMaxHooks(o.maxHooks)).empty()) return OptionsProblem{Setting::MaxHooks, words};
    return std::nullopt;
}

std::string SecondsText(std::int64_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps leading zeros: 1050 ms leaves 50, "1050" becomes "050", then "05",
        // giving "1.05".
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

}  // namespace quenby::lapse
