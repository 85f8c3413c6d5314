/*
 * Implements the clock on the system's time and sleep, and formats local time from whichever
 * ToolClock is passed in.
 */
#include "tool_clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace quenby::tool {

std::int64_t SystemToolClock::Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

void SystemToolClock::SleepMilliseconds(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void LoadTimeZone() {
#if defined(_WIN32)
    _tzset();
#else
    tzset();
#endif
}

std::string FormatTimestamp(ToolClock& clock) {
    std::time_t now = static_cast<std::time_t>(clock.Now());
    std::tm local{};
#if defined(_WIN32)
    // The two calls take their arguments in opposite order and report success differently.
    bool ok = localtime_s(&local, &now) == 0;
#else
    bool ok = localtime_r(&now, &local) != nullptr;
#endif
    char text[256] = "";
    // When the conversion fails, the text stays empty.
    if (ok) std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace quenby::tool
