#include "wait_clock.h"

#include <thread>

namespace quenby::cli {

WaitClock::TimePoint SteadyWaitClock::Now() { return std::chrono::steady_clock::now(); }

// To an absolute time: an early wake-up sleeps on, and the schedule does
// not drift by the length of the calls between the sleeps.
void SteadyWaitClock::SleepUntil(TimePoint until) { std::this_thread::sleep_until(until); }

}  // namespace quenby::cli
