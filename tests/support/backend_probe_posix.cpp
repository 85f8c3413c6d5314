#include "tests/support/backend_probe.h"

#include <cstdlib>

namespace quenby::testing {

namespace fs = std::filesystem;

bool BlockExists(const char* name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && fs::exists(fs::path(runtime) / "quenby-ipc" / (std::string("block.") + name));
}

std::vector<std::string> NamespaceEntries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    return names;
}

bool DeadProcessesLeaveObjects() { return true; }

bool BroadcastReportsAnswers() { return true; }

}  // namespace quenby::testing
