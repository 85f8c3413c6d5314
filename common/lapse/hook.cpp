/*
 * Turns a hook's command line and its job into the argument words and the environment block that
 * each platform's Start hands to the new process. HookEnvironment drops inherited entries that
 * HookVariables is about to set, so the child sees each of those names once. Running reads the
 * child list in the order Start filled it.
 */
#include "common/lapse/hook.h"

namespace quenby::lapse {
namespace {

// HookVariables picks these by index, so their order matters. The "=" makes the prefix test match
// whole names: "QUENBY_PATHS=x" is kept.
const char* const kNames[] = {"QUENBY_PATH=", "QUENBY_FRAME=", "QUENBY_RESULT=", "QUENBY_HOST_PATH="};

}  // namespace

std::vector<std::string> SplitCommand(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    // The added space flushes the last word. Quotes group nothing here.
    for (char c : command + ' ') {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

std::vector<std::string> HookVariables(const HookJob& job) {
    return {kNames[0] + job.path, kNames[1] + std::to_string(job.frame), kNames[2] + std::to_string(job.result),
            kNames[3] + job.hostPath};
}

std::vector<std::string> HookEnvironment(const std::vector<std::string>& environment, const HookJob& job) {
    std::vector<std::string> all;
    for (const std::string& entry : environment) {
        bool ours = false;
        for (const char* name : kNames) ours = ours || entry.rfind(name, 0) == 0;
        if (!ours) all.push_back(entry);
    }
    for (std::string& variable : HookVariables(job)) all.push_back(std::move(variable));
    return all;
}

std::vector<std::int64_t> ProcessHooks::Running() const {
    std::vector<std::int64_t> frames;
    for (const Child& child : children_) frames.push_back(child.frame);
    return frames;
}

}  // namespace quenby::lapse
