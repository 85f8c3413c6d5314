/*
 * Formats the clock's seconds as local time of day; a time that cannot be converted gives an empty
 * string.
 */
#include "common/local_time.h"

namespace quenby::common {

std::string FormatTimestamp(base::Clock& clock) {
    std::tm local{};
    char text[256] = "";
    if (ToLocalTime(clock.CalendarSeconds(), &local)) std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace quenby::common
