/*
 * Local calendar time through the Windows runtime, whose localtime_s takes the output first and
 * returns zero on success.
 */
#include "common/local_time.h"

namespace quenby::common {

void LoadTimeZone() { _tzset(); }

bool ToLocalTime(std::int64_t seconds, std::tm* out) {
    std::time_t time = static_cast<std::time_t>(seconds);
    return localtime_s(out, &time) == 0;
}

}  // namespace quenby::common
