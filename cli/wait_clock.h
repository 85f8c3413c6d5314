// The monotonic clock and the sleep of `shoot --wait-for-host`, behind a
// seam so that the retry schedule can be checked exactly with a fake.
#pragma once

#include <chrono>

namespace quenby::cli {

class WaitClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~WaitClock() = default;
    virtual TimePoint Now() = 0;
    // Returns at `until` or soon after.
    virtual void SleepUntil(TimePoint until) = 0;
};

class SteadyWaitClock final : public WaitClock {
public:
    TimePoint Now() override;
    void SleepUntil(TimePoint until) override;
};

}  // namespace quenby::cli
