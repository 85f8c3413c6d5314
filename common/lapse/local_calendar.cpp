#include "common/lapse/local_calendar.h"

#include "common/local_time.h"

namespace quenby::lapse {

std::int64_t SecondsIntoDay(const std::tm& local) {
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

bool ResolveUntil(const UntilTime& until, std::int64_t nowSeconds, std::int64_t* out, std::string* error) {
    std::tm when{};
    if (!common::ToLocalTime(nowSeconds, &when)) {
        *error = "the local time is not known";
        return false;
    }
    if (until.hasDate) {
        when.tm_year = until.year - 1900;
        when.tm_mon = until.month - 1;
        when.tm_mday = until.day;
    }
    when.tm_hour = until.hour;
    when.tm_min = until.minute;
    when.tm_sec = until.second;
    when.tm_isdst = -1;  // whichever applies on that day
    std::tm asked = when;
    std::time_t seconds = std::mktime(&asked);
    if (seconds != static_cast<std::time_t>(-1) && seconds <= nowSeconds && !until.hasDate) {
        asked = when;
        asked.tm_mday += 1;
        seconds = std::mktime(&asked);
    }
    if (seconds == static_cast<std::time_t>(-1)) {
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

}  // namespace quenby::lapse
