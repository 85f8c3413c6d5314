#include "rig/node/wall_clock_sleep.h"

#include <chrono>
#include <thread>

namespace quenby::rig::node {

// A sleep may oversleep by the scheduler's tick (1 ms with a fine timer
// resolution, 15.6 ms without), so the last 2 ms are spun.
double SpinLeadMs() { return 2.0; }

void SleepTowards(double wallMs, double sliceMs) {
    using namespace std::chrono;
    double left = wallMs - duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
    double span = left < sliceMs ? left : sliceMs;
    if (span > 0) std::this_thread::sleep_for(duration<double, std::milli>(span));
}

}  // namespace quenby::rig::node
