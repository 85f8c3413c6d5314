#include "rig/controller/roster.h"

#include <algorithm>

namespace quenby::rig::controller {

bool Roster::Take(const std::string& topicNode, const NodeStatus& status, std::int64_t heardMs) {
    if (status.node != topicNode) return false;
    bool isNew = nodes_.find(topicNode) == nodes_.end();
    nodes_[topicNode] = status;
    heardMs_[topicNode] = heardMs;
    return isNew;
}

std::optional<std::int64_t> Roster::SilentMs(const std::string& node, std::int64_t nowMs) const {
    const NodeStatus* status = Find(node);
    if (status == nullptr || !status->online || !status->keepaliveS) return std::nullopt;
    std::int64_t heard = heardMs_.at(node);
    std::int64_t silent = nowMs - heard;
    if (silent < SilenceLimitMs(*status->keepaliveS)) return std::nullopt;
    // Nothing at all came since its beat was due: the silence may be this
    // controller's, on a connection gone half-open that it has not noticed
    // yet, and not the node's.
    if (lastTrafficMs_ <= heard + BeatIntervalMs(*status->keepaliveS)) return std::nullopt;
    return silent;
}

void Roster::Traffic(std::int64_t arrivedMs) { lastTrafficMs_ = std::max(lastTrafficMs_, arrivedMs); }

bool Roster::Online(const std::string& node, std::int64_t nowMs) const {
    const NodeStatus* status = Find(node);
    return status != nullptr && status->online && !SilentMs(node, nowMs);
}

std::vector<std::string> Roster::Online(std::int64_t nowMs) const {
    std::vector<std::string> names;
    for (const auto& [name, status] : nodes_) {
        if (Online(name, nowMs)) names.push_back(name);
    }
    return names;
}

std::int64_t HeardMs(const NodeStatus& status, bool retained, std::int64_t nowMs, std::int64_t wallNowMs) {
    if (!retained || !status.keepaliveS) return nowMs;
    // At most one beat old: a node whose clock is behind this one's is not
    // taken for gone; a dead one is then named a beat later at worst.
    std::int64_t age = std::clamp<std::int64_t>(wallNowMs - status.timeMs, 0, BeatIntervalMs(*status.keepaliveS));
    return nowMs - age;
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
