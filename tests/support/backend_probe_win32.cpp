/*
 * Answers the probe by opening named file mappings, so a listing holds the host's block or
 * nothing.
 */
#include "tests/support/backend_probe.h"

#include "lib/host_protocol.h"
#include "base/win32.h"

namespace quenby::testing {

std::filesystem::path NamespaceDir() { return {}; }

bool BlockExists(const char* name) {
    HANDLE block = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (block == nullptr) return false;
    // An open handle keeps the mapping alive, so without this a later probe would still find the
    // block.
    CloseHandle(block);
    return true;
}

std::vector<std::string> NamespaceEntries(const std::filesystem::path&) {
    std::vector<std::string> names;
    if (BlockExists(kBlockName)) names.push_back(kBlockName);
    return names;
}

bool DeadProcessesLeaveObjects() { return false; }

bool BroadcastReportsAnswers() { return false; }

int LimitsAHungHostCosts() { return 2; }

}  // namespace quenby::testing
