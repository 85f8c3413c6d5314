/*
 * Takes both figures from this process's entries under /proc.
 */
#include "bench/process_stats.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quenby::bench {

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        // Dropping the rest of the line puts the next key first; a line "VmRSS: 5120 kB" returns
        // 5120.
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

int OpenDescriptors() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        // The descriptor opened for this listing is counted too.
        ++n;
    }
    return n;
}

}  // namespace quenby::bench
