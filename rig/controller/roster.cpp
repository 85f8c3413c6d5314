#include "rig/controller/roster.h"

#include <algorithm>

namespace quenby::rig::controller {

bool Roster::Take(const std::string& topicNode, const NodeStatus& status) {
    if (status.node != topicNode) return false;
    bool isNew = nodes_.find(topicNode) == nodes_.end();
    nodes_[topicNode] = status;
    return isNew;
}

std::vector<std::string> Roster::Online() const {
    std::vector<std::string> names;
    for (const auto& [name, status] : nodes_) {
        if (status.online) names.push_back(name);
    }
    return names;
}

const NodeStatus* Roster::Find(const std::string& node) const {
    auto found = nodes_.find(node);
    return found == nodes_.end() ? nullptr : &found->second;
}

bool GatheringDone(const RosterTiming& timing, std::int64_t startMs, std::int64_t lastNewMs, std::int64_t nowMs) {
    return GatheringWaitMs(timing, startMs, lastNewMs, nowMs) == 0;
}

std::int64_t GatheringWaitMs(const RosterTiming& timing, std::int64_t startMs, std::int64_t lastNewMs,
                             std::int64_t nowMs) {
    std::int64_t end = std::min(lastNewMs + timing.quietMs, startMs + timing.boundMs);
    return std::max<std::int64_t>(end - nowMs, 0);
}

}  // namespace quenby::rig::controller
