// Time for deadlines, waits and what is printed. Deadlines and waits use a
// monotonic clock, so that setting the wall clock neither stalls nor cuts
// them; the calendar is only for what a person reads.
#pragma once

#include <cstdint>

namespace quenby::base {

// Milliseconds on a clock that changes of the wall clock do not move.
std::int64_t MonotonicMs();
// Returns once MonotonicMs() has reached `deadlineMs`. Sleeping to a point
// in time, not for a span, keeps signals from shortening or stretching it.
void SleepUntil(std::int64_t deadlineMs);
// Calendar time in whole seconds.
std::int64_t CalendarSeconds();

// The same three behind a seam, so that schedules can be checked with a
// fake clock, quickly and exactly.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t MonotonicMs() = 0;
    virtual void SleepUntil(std::int64_t deadlineMs) = 0;
    virtual std::int64_t CalendarSeconds() = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t MonotonicMs() override { return base::MonotonicMs(); }
    void SleepUntil(std::int64_t deadlineMs) override { base::SleepUntil(deadlineMs); }
    std::int64_t CalendarSeconds() override { return base::CalendarSeconds(); }
};

}  // namespace quenby::base
