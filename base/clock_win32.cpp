#include "base/clock.h"
#include "base/win32.h"

#include <algorithm>
#include <ctime>

namespace quenby::base {

std::int64_t MonotonicMs() { return static_cast<std::int64_t>(GetTickCount64()); }

void SleepUntil(std::int64_t deadlineMs) {
    // Sleep may end early by a tick; take the rest, in pieces a DWORD holds.
    constexpr std::int64_t kLongestPieceMs = 3'600'000;
    for (std::int64_t now = MonotonicMs(); now < deadlineMs; now = MonotonicMs()) {
        Sleep(static_cast<DWORD>(std::min(deadlineMs - now, kLongestPieceMs)));
    }
}

std::int64_t CalendarSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace quenby::base
