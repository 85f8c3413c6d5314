// Calendar time, local time and sleep for the webcam schedule, behind a
// seam so that schedules can be checked with a fake clock.
#pragma once

#include <cstdint>
#include <string>

namespace quenby::tool {

class ToolClock {
public:
    virtual ~ToolClock() = default;
    virtual std::int64_t Now() = 0;  // calendar time, whole seconds
    virtual void SleepMilliseconds(std::uint32_t ms) = 0;
};

class SystemToolClock final : public ToolClock {
public:
    std::int64_t Now() override;
    void SleepMilliseconds(std::uint32_t ms) override;
};

// Loads the time-zone settings from the environment.
void LoadTimeZone();

// The clock's current local time of day as "%H:%M:%S".
std::string FormatTimestamp(ToolClock& clock);

}  // namespace quenby::tool
