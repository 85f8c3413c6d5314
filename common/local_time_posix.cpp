/*
 * Local calendar time from epoch seconds; localtime_r need not read TZ itself, so LoadTimeZone
 * comes first.
 */
#include "common/local_time.h"

namespace quenby::common {

void LoadTimeZone() { tzset(); }

bool ToLocalTime(std::int64_t seconds, std::tm* out) {
    std::time_t time = static_cast<std::time_t>(seconds);
    return localtime_r(&time, out) != nullptr;
}

}  // namespace quenby::common
