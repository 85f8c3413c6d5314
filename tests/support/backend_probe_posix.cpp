/*
 * Answers the probe from the file system: a block is a file in the namespace directory.
 */
#include "tests/support/backend_probe.h"

#include "base/private_namespace.h"

namespace quenby::testing {

namespace fs = std::filesystem;

fs::path NamespaceDir() { return base::posix::NamespacePath(); }

bool BlockExists(const char* name) { return fs::exists(NamespaceDir() / base::posix::BlockLeaf(name)); }

std::vector<std::string> NamespaceEntries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec given, a directory that cannot be opened, such as a missing one, gives an empty list
    // instead of throwing.
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    return names;
}

bool DeadProcessesLeaveObjects() { return true; }

bool BroadcastReportsAnswers() { return true; }

int LimitsAHungHostCosts() { return 1; }

}  // namespace quenby::testing
