// The clock and the sleep of the release wait, behind a seam so that the
// wait can be checked with a fake clock.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace quenby {

class ReleaseClock {
public:
    virtual ~ReleaseClock() = default;
    virtual std::int64_t NowSeconds() = 0;
    virtual void SleepMilliseconds(std::uint32_t ms) = 0;
};

class SystemClock final : public ReleaseClock {
public:
    std::int64_t NowSeconds() override { return platform::CalendarSeconds(); }
    void SleepMilliseconds(std::uint32_t ms) override { platform::SleepMilliseconds(ms); }
};

}  // namespace quenby
