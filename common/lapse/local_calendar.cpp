#include "common/lapse/local_calendar.h"

#include "common/local_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <tuple>

namespace quenby::lapse {
namespace {

// What the local clock reads, in the order of its readings.
using Reading = std::tuple<int, int, int, int, int, int>;

Reading Read(const std::tm& t) { return {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}; }

bool ReadingAt(std::time_t seconds, Reading* reading) {
    std::tm local{};
    if (!common::ToLocalTime(seconds, &local)) return false;
    *reading = Read(local);
    return true;
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
std::int64_t DaysFromEpoch(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The first moment the local clock reads `wanted` or later: of the two
// moments it reads a time twice (the hour it is set back) the first, and
// for a time it never reads (the hour it skips) the end of the gap. The
// C library alone picks either reading of the first kind as it likes, and
// moves one of the second kind on by the gap.
bool FirstReading(const std::tm& wanted, std::time_t* out) {
    const Reading target = Read(wanted);
    std::time_t low = std::numeric_limits<std::time_t>::max();
    std::time_t high = std::numeric_limits<std::time_t>::min();
    bool found = false;
    for (int isdst : {0, 1, -1}) {
        std::tm asked = wanted;
        asked.tm_isdst = isdst;
        std::time_t seconds = std::mktime(&asked);
        Reading reading;
        if (seconds == static_cast<std::time_t>(-1) || !ReadingAt(seconds, &reading)) continue;
        low = std::min(low, seconds);
        high = std::max(high, seconds);
        if (reading == target && (!found || seconds < *out)) {
            *out = seconds;
            found = true;
        }
    }
    if (found) return true;
    if (low > high) return false;
    // A time in a gap: the readings about it run forward, jumping past it.
    Reading reading;
    for (int hours = 0; ReadingAt(low, &reading) && reading >= target; ++hours) {
        if (hours == 48) return false;
        low -= 3600;
    }
    for (int hours = 0; ReadingAt(high, &reading) && reading < target; ++hours) {
        if (hours == 48) return false;
        high += 3600;
    }
    while (high - low > 1) {
        std::time_t middle = low + (high - low) / 2;
        if (!ReadingAt(middle, &reading)) return false;
        (reading < target ? low : high) = middle;
    }
    *out = high;
    return true;
}

}  // namespace

std::int64_t SecondsIntoDay(const std::tm& local) {
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

bool ResolveUntil(const UntilTime& until, std::int64_t nowSeconds, std::int64_t* out, std::string* error) {
    std::tm today{};
    if (!common::ToLocalTime(nowSeconds, &today)) {
        *error = "the local time is not known";
        return false;
    }
    // The day first, at noon, where no clock is changed: mktime puts a day
    // past the month's end in the next month.
    auto atDay = [&until](std::tm day, int later) {
        if (until.hasDate) {
            day.tm_year = until.year - 1900;
            day.tm_mon = until.month - 1;
            day.tm_mday = until.day;
        }
        day.tm_mday += later;
        day.tm_hour = 12;
        day.tm_min = day.tm_sec = 0;
        day.tm_isdst = -1;
        std::mktime(&day);
        day.tm_hour = until.hour;
        day.tm_min = until.minute;
        day.tm_sec = until.second;
        return day;
    };
    std::time_t seconds = static_cast<std::time_t>(-1);
    bool known = FirstReading(atDay(today, 0), &seconds);
    if (known && seconds <= nowSeconds && !until.hasDate) known = FirstReading(atDay(today, 1), &seconds);
    if (!known) {
        *error = "that time cannot be represented";
        return false;
    }
    if (seconds <= nowSeconds) {
        *error = "that time has passed (it is " + FormatLocal(nowSeconds) + ")";
        return false;
    }
    *out = static_cast<std::int64_t>(seconds);
    return true;
}

std::string FormatLocal(std::int64_t seconds) {
    std::tm local{};
    char text[64] = "";
    if (common::ToLocalTime(seconds, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string FormatLocalWithOffset(std::int64_t seconds) {
    std::tm local{};
    if (!common::ToLocalTime(seconds, &local)) return FormatLocal(seconds);
    // The clock's reading as if it were UTC, less the moment itself.
    const std::int64_t asUtc = DaysFromEpoch(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) * 86400 +
                               SecondsIntoDay(local);
    const std::int64_t offset = asUtc - seconds;
    const int minutes = static_cast<int>(std::llabs(offset) / 60 % (24 * 60));
    char text[16];
    std::snprintf(text, sizeof text, " %c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return FormatLocal(seconds) + text;
}

}  // namespace quenby::lapse
