#include "rig/node/wall_clock.h"

#include <chrono>
#include <thread>

namespace quenby::rig::node {

namespace {

// A sleep may oversleep by a scheduler's tick; the last stretch is spun
// instead, which costs a core for at most this long per shot.
constexpr double kSpinMs = 2.0;
// A stop is seen within this while waiting for a shot's time.
constexpr double kSliceMs = 50.0;

}  // namespace

double SystemWallClock::NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

bool SystemWallClock::SleepUntil(double wallMs, const std::atomic<bool>& cut) {
    // Sleeps are spans, re-measured against the wall clock each time, so
    // that a clock that is slewed or stepped meanwhile is followed.
    for (;;) {
        double left = wallMs - NowMs();
        if (left <= 0) return true;
        if (cut.load()) return false;
        if (left <= kSpinMs) break;
        double span = left - kSpinMs < kSliceMs ? left - kSpinMs : kSliceMs;
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(span));
    }
    while (NowMs() < wallMs) {
        if (cut.load()) return false;
    }
    return true;
}

}  // namespace quenby::rig::node
