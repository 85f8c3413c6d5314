// The nodes the controller knows of: the retained statuses the broker
// hands a new subscriber, then every change. The broker does not say when
// it has sent the last retained one, so they are gathered until a short
// quiet spell or a bound, whichever comes first.
#pragma once

#include "rig/protocol.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quenby::rig::controller {

struct RosterTiming {
    std::int64_t quietMs = 300;  // done when no new status came for this long
    std::int64_t boundMs = 2000; // done at the latest this long after the start
};

class Roster {
public:
    // Takes a status: true when it was about a node not seen before.
    // A status whose topic names another node than its body is ignored
    // (false): the broker's ACL keeps a node to its own topic, so the topic
    // is the one to trust.
    bool Take(const std::string& topicNode, const NodeStatus& status);

    const std::map<std::string, NodeStatus>& nodes() const { return nodes_; }
    // The nodes whose last status says online, by name.
    std::vector<std::string> Online() const;
    // A node's status, or null when none came.
    const NodeStatus* Find(const std::string& node) const;

private:
    std::map<std::string, NodeStatus> nodes_;
};

// When to stop gathering: started at `startMs`, the last status taken at
// `lastNewMs` (equal to startMs before any); both monotonic.
bool GatheringDone(const RosterTiming& timing, std::int64_t startMs, std::int64_t lastNewMs, std::int64_t nowMs);
// How long to wait for the next status from `nowMs` (0 when done).
std::int64_t GatheringWaitMs(const RosterTiming& timing, std::int64_t startMs, std::int64_t lastNewMs,
                             std::int64_t nowMs);

}  // namespace quenby::rig::controller
