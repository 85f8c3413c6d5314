#include "base/clock.h"
#include "rig/controller/link.h"

#include <chrono>

namespace quenby::rig::controller {

std::int64_t SystemTime::MonotonicMs() {
    return base::MonotonicMs();
}

std::int64_t SystemTime::WallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SystemTime::SleepUntil(std::int64_t ms) {
    base::SleepUntil(ms);
}

}  // namespace quenby::rig::controller
