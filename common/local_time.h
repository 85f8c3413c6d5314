// Local time, for what the programs print.
#pragma once

#include "base/clock.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace quenby::common {

// Loads the time-zone settings from the environment.
void LoadTimeZone();

// Calendar seconds as local time; false when they cannot be converted.
bool ToLocalTime(std::int64_t seconds, std::tm* out);

// The clock's current local time of day as "%H:%M:%S".
std::string FormatTimestamp(base::Clock& clock);

}  // namespace quenby::common
