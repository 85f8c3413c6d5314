// The signal dispositions and mask a program was started with. A program
// takes some signals over for itself (the stop signals, SIGPIPE); what it
// was started with still holds for what it starts, so that `nohup`, or the
// ignored Ctrl+C of a script's background job, reaches its children too.
#pragma once

#include <algorithm>
#include <vector>

namespace quenby::common {

class InheritedSignals {
public:
    // This process's, as they are now: taken before it changes any.
    static InheritedSignals OfThisProcess();

    // Of SIGINT, SIGTERM, SIGHUP and SIGPIPE (the ones the programs change),
    // those that were ignored, and those left at their default action.
    const std::vector<int>& Ignored() const { return ignored_; }
    const std::vector<int>& Defaulted() const { return defaulted_; }
    bool WasIgnored(int signal) const {
        return std::find(ignored_.begin(), ignored_.end(), signal) != ignored_.end();
    }
    // Every signal that was blocked.
    const std::vector<int>& Blocked() const { return blocked_; }

private:
    // Windows has none of this: a console's Ctrl+C, ignored or not, passes
    // to child processes by itself.
    std::vector<int> ignored_;
    std::vector<int> defaulted_;
    std::vector<int> blocked_;
};

}  // namespace quenby::common
