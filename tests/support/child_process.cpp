/*
 * Holds what both systems share: the destructor's clean-up, and waits built on the captured output
 * and the per-system Reap.
 */
#include "tests/support/child_process.h"

#include <chrono>

namespace quenby::testing {

ChildProcess::~ChildProcess() {
    // Kill also joins the output readers, so no thread still reads when the handles are closed.
    Kill();
    CloseHandles();
}

std::optional<std::string> ChildProcess::ReadLine(int timeoutMs) { return out_.NextLine(timeoutMs); }

std::optional<std::string> ChildProcess::WaitForLine(const std::string& needle, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The deadline covers the whole search, so each read gets only what is left; at 0, lines
        // already captured are still taken.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        std::optional<std::string> line = out_.NextLine(timeoutMs < 0 ? kForever : static_cast<int>(left > 0 ? left : 0));
        if (!line || line->find(needle) != std::string::npos) return line;
    }
}

int ChildProcess::Wait(int timeoutMs) {
    Reap(timeoutMs);
    return ended_ ? status_ : kStillRunning;
}

std::filesystem::path OwnDirectory() { return OwnProgram().parent_path(); }

}  // namespace quenby::testing
