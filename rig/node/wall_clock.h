// The wall clock a shot is timed by: every node fires at the same instant
// of the calendar, each by its own clock, so that the rig's cameras meet
// as closely as their clocks do. A seam, so that the timing is tested with
// a fake clock.
#pragma once

#include <atomic>

namespace quenby::rig::node {

class WallClock {
public:
    virtual ~WallClock() = default;
    // Milliseconds since 1970 with their fraction.
    virtual double NowMs() = 0;
    // Returns at `wallMs` (at once when that has passed), or as soon as
    // `cut` is set before it (false then). The real clock wakes well
    // within a millisecond of `wallMs`.
    virtual bool SleepUntil(double wallMs, const std::atomic<bool>& cut) = 0;
};

class SystemWallClock final : public WallClock {
public:
    double NowMs() override;
    bool SleepUntil(double wallMs, const std::atomic<bool>& cut) override;
};

}  // namespace quenby::rig::node
