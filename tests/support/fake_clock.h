// A clock that moves only when told to or when something sleeps on it: the
// release wait and the tools' schedules are checked with it, instantly and
// exactly.
#pragma once

#include "base/clock.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace quenby::testing {

class FakeClock final : public base::Clock {
public:
    std::int64_t MonotonicMs() override {
        ++reads;
        if (onRead) onRead(reads);
        return ms;
    }
    void SleepUntil(std::int64_t deadlineMs) override {
        std::int64_t span = std::max<std::int64_t>(deadlineMs - ms, 0);
        sleeps.push_back(span);
        targets.push_back(deadlineMs - kStartMs);
        sleptMs += span;
        ms += span;
        if (onSleep) onSleep(static_cast<int>(sleeps.size()));
    }
    std::int64_t CalendarSeconds() override { return calendarAtStart + FloorDiv(ms - kStartMs, 1000) + wallShift; }

    // Time passes: both clocks move on.
    void Advance(std::int64_t spanMs) { ms += spanMs; }
    // The wall clock is set: only the calendar moves.
    void SetWallBy(std::int64_t seconds) { wallShift += seconds; }

    static constexpr std::int64_t kStartMs = 1'000'000;
    std::int64_t ms = kStartMs;
    std::int64_t calendarAtStart = 1'700'000'000;  // 22:13:20 UTC
    std::int64_t wallShift = 0;
    std::vector<std::int64_t> sleeps;   // each sleep's span in milliseconds
    std::vector<std::int64_t> targets;  // each sleep's point in time, milliseconds from the start
    std::int64_t sleptMs = 0;
    int reads = 0;
    std::function<void(int sleep)> onSleep;
    std::function<void(int read)> onRead;

private:
    static std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
};

}  // namespace quenby::testing
