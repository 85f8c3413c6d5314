// The nodes the controller knows of: the retained statuses the broker
// hands a new subscriber, then every change. The broker does not say when
// it has sent the last retained one, so they are gathered until a short
// quiet spell or a bound, whichever comes first. A node that gave its
// keepalive says its status at least every half of it: one silent past
// SilenceLimitMs is shown offline, as gone or hung, before the broker's
// own keepalive sweep sends its will.
#pragma once

#include "rig/protocol.h"

#include <cstdint>
#include <map>
#include <optional>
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
    // `heardMs` is when it was said, on the monotonic clock (see HeardMs).
    bool Take(const std::string& topicNode, const NodeStatus& status, std::int64_t heardMs);

    const std::map<std::string, NodeStatus>& nodes() const { return nodes_; }
    // How long a node whose last status says online has been silent past
    // its limit at `nowMs`; none when it is not (or gave no keepalive).
    std::optional<std::int64_t> SilentMs(const std::string& node, std::int64_t nowMs) const;
    // Something came from the broker at `arrivedMs` (monotonic): the link
    // was alive then. A node counts as silent only when something came
    // after its next status was due.
    void Traffic(std::int64_t arrivedMs);
    // Its last status says online and it is not silent.
    bool Online(const std::string& node, std::int64_t nowMs) const;
    // The nodes online at `nowMs`, by name.
    std::vector<std::string> Online(std::int64_t nowMs) const;
    // A node's status, or null when none came.
    const NodeStatus* Find(const std::string& node) const;

private:
    std::map<std::string, NodeStatus> nodes_;
    std::map<std::string, std::int64_t> heardMs_;
    std::int64_t lastTrafficMs_ = 0;
};

// When a status was said, on the monotonic clock of `nowMs`: now for one
// that came as it was said; for one the broker kept (sent on subscribing),
// as long ago as its own time says on the wall clock of `wallNowMs`, never
// in the future and never more than one beat (BeatIntervalMs) ago.
std::int64_t HeardMs(const NodeStatus& status, bool retained, std::int64_t nowMs, std::int64_t wallNowMs);

// When to stop gathering: started at `startMs`, the last status taken at
// `lastNewMs` (equal to startMs before any); both monotonic.
bool GatheringDone(const RosterTiming& timing, std::int64_t startMs, std::int64_t lastNewMs, std::int64_t nowMs);
// How long to wait for the next status from `nowMs` (0 when done).
std::int64_t GatheringWaitMs(const RosterTiming& timing, std::int64_t startMs, std::int64_t lastNewMs,
                             std::int64_t nowMs);

}  // namespace quenby::rig::controller
