#include "rig/node/wall_clock_sleep.h"

#include <cmath>
#include <time.h>

namespace quenby::rig::node {

namespace {

timespec AtMs(double ms) {
    double seconds = std::floor(ms / 1000.0);
    timespec at{};
    at.tv_sec = static_cast<time_t>(seconds);
    at.tv_nsec = static_cast<long>((ms - seconds * 1000.0) * 1e6);
    if (at.tv_nsec >= 1000000000L) {
        ++at.tv_sec;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

double RealtimeMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

// A timer on the wall clock itself wakes within tens of microseconds
// (the kernel's high-resolution timers, the thread's timer slack), so a
// fifth of a millisecond of spin covers the wake-up.
double SpinLeadMs() { return 0.2; }

void SleepTowards(double wallMs, double sliceMs) {
    // An absolute timer on CLOCK_REALTIME follows the clock when it is
    // stepped meanwhile; the slice bounds the sleep all the same.
    double until = wallMs;
    double sliceEnd = RealtimeMs() + sliceMs;
    if (sliceEnd < until) until = sliceEnd;
    timespec at = AtMs(until);
    clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr);
}

}  // namespace quenby::rig::node
