/*
 * Reads the calling process's own memory and handle counts from Windows, afresh on each call.
 */
#include "bench/process_stats.h"

#include "base/win32.h"

#include <psapi.h>

namespace quenby::bench {

long ResidentKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    // Dividing before the cast matters as long has 32 bits here: 3 GiB in bytes overflows it,
    // 3145728 KiB fits.
    return static_cast<long>(counters.WorkingSetSize / 1024);
}

int OpenDescriptors() {
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    return static_cast<int>(handles);
}

}  // namespace quenby::bench
