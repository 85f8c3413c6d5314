#include "rig/controller/command_wait.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quenby::rig::controller {

CommandWait::CommandWait(std::string id, Result::Type type, const std::vector<std::string>& targets,
                         std::int64_t deadlineMs)
    : id_(std::move(id)), type_(type), deadlineMs_(deadlineMs) {
    for (const std::string& node : targets) {
        if (Find(node) != nullptr) continue;
        Target target;
        target.node = node;
        targets_.push_back(std::move(target));
    }
}

Target* CommandWait::Find(const std::string& node) {
    for (Target& target : targets_) {
        if (target.node == node) return &target;
    }
    return nullptr;
}

bool CommandWait::Take(const Result& result) {
    if (result.type != type_) return false;
    const std::string& id = type_ == Result::Type::Fire ? result.fire.id : result.set.id;
    const std::string& node = type_ == Result::Type::Fire ? result.fire.node : result.set.node;
    if (id != id_) return false;
    Target* target = Find(node);
    if (target == nullptr || target->state == TargetState::Answered) return false;
    // Past the deadline the table is closed: what was said then stands.
    if (target->state == TargetState::Missing && closed_) return false;
    target->state = TargetState::Answered;
    target->result = result;
    target->missing.clear();
    return true;
}

void CommandWait::Name(Target& target, std::string why, std::int64_t nowMs) {
    target.state = TargetState::Missing;
    target.missing = std::move(why);
    target.missingAtMs = nowMs;
}

void CommandWait::Offline(const std::string& node, std::int64_t nowMs, bool hold) {
    Target* target = Find(node);
    if (target == nullptr || target->state != TargetState::Waiting || willsDoubted_) return;
    Name(*target, "offline", nowMs);
    if (hold) heldUntilMs_ = std::max(heldUntilMs_, nowMs + kOfflineHoldMs);
}

void CommandWait::Silent(const std::string& node, std::int64_t silentMs, std::int64_t nowMs) {
    Target* target = Find(node);
    if (target == nullptr || target->state != TargetState::Waiting || willsDoubted_) return;
    char words[64];
    std::snprintf(words, sizeof words, "silent for %.1f s", static_cast<double>(silentMs) / 1000.0);
    Name(*target, words, nowMs);
}

void CommandWait::ConnectionLost() {
    if (closed_) return;
    willsDoubted_ = true;
    // Before the deadline, every one missing was named offline or silent.
    for (Target& target : targets_) {
        if (target.state != TargetState::Missing) continue;
        target.state = TargetState::Waiting;
        target.missing.clear();
    }
    heldUntilMs_ = 0;
}

void CommandWait::Expire(std::int64_t nowMs, const std::string& why) {
    if (nowMs < deadlineMs_) return;
    closed_ = true;
    for (Target& target : targets_) {
        if (target.state == TargetState::Waiting) Name(target, why, nowMs);
    }
}

bool CommandWait::Settled() const {
    return std::none_of(targets_.begin(), targets_.end(),
                        [](const Target& target) { return target.state == TargetState::Waiting; });
}

bool CommandWait::Done(std::int64_t nowMs) const {
    return Settled() && (closed_ || nowMs >= heldUntilMs_ || nowMs >= deadlineMs_);
}

std::int64_t CommandWait::RemainingMs(std::int64_t nowMs) const {
    if (closed_) return 0;
    std::int64_t until = Settled() ? std::min(deadlineMs_, heldUntilMs_) : deadlineMs_;
    return std::max<std::int64_t>(until - nowMs, 0);
}

bool Succeeded(const Target& target) {
    if (target.state != TargetState::Answered) return false;
    if (target.result.type == Result::Type::Fire) return target.result.fire.outcome == FireOutcome::Saved;
    return target.result.set.failed.empty() && target.result.set.result == 0;
}

int StatusOver(const std::vector<bool>& succeeded) {
    std::size_t good = static_cast<std::size_t>(std::count(succeeded.begin(), succeeded.end(), true));
    if (good == succeeded.size() && good > 0) return 0;
    return good == 0 ? kNoneSucceededStatus : kSomeFailedStatus;
}

}  // namespace quenby::rig::controller
