#include "rig/node/wall_clock.h"

#include "rig/node/wall_clock_sleep.h"

#include <chrono>

namespace quenby::rig::node {

namespace {

// A stop is seen within this while waiting for a shot's time.
constexpr double kSliceMs = 50.0;

}  // namespace

double SystemWallClock::NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

bool SystemWallClock::SleepUntil(double wallMs, const std::atomic<bool>& cut) {
    // Each sleep is measured again against the wall clock, so that a clock
    // that is slewed or stepped meanwhile is followed.
    const double spinFrom = wallMs - SpinLeadMs();
    for (;;) {
        double now = NowMs();
        if (now >= wallMs) return true;
        if (cut.load()) return false;
        if (now >= spinFrom) break;
        SleepTowards(spinFrom, kSliceMs);
    }
    while (NowMs() < wallMs) {
        if (cut.load()) return false;
    }
    return true;
}

}  // namespace quenby::rig::node
