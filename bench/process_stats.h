// This process's resource figures, for the soak's before and after.
#pragma once

namespace quenby::bench {

// Resident memory (the working set on Windows) in KiB; -1 when unknown.
long ResidentKiB();
// Open file descriptors (handles on Windows).
int OpenDescriptors();

}  // namespace quenby::bench
