// quenby-rig's commands over a link to the broker: each sends its command,
// waits for the nodes' answers as a CommandWait keeps them, and gives its
// lines (or JSON) and status. Nothing here opens a connection or reads a
// clock of its own, so that every rule is checked with a fake link.
#pragma once

#include "common/program_outcome.h"
#include "common/stop_token.h"
#include "rig/controller/command_wait.h"
#include "rig/controller/gather.h"
#include "rig/controller/link.h"
#include "rig/controller/options.h"
#include "rig/controller/roster.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quenby::rig::controller {

struct Rig {
    Link& link;
    Time& time;
    std::map<std::string, std::string> tokens;  // each node's picture token
    RosterTiming rosterTiming;
    GatherLimits gatherLimits;
    // A stop asked for (Ctrl+C): a lapse ends after the shot under way.
    common::StopToken* stop = nullptr;
    // Where a lapse's frame lines go as each frame ends (a run may last
    // hours); none: into the outcome with the rest.
    std::function<void(const std::string& line)> progress = nullptr;
};

// Gathers the retained statuses (see RosterTiming).
Roster GatherRoster(Rig& rig);

// What a message from the broker says, taken into the roster and into the
// wait when one is given (results are dropped without one).
void TakeMessage(const Message& message, Roster& roster, CommandWait* wait, Time& time);

// One shot as it ended.
struct ShotReport {
    FireCommand command;
    std::int64_t tMs = 0;                 // the time it was fired at (its sending time with --now)
    std::int64_t sentAtMs = 0;            // when the command went, on the monotonic clock
    std::vector<Target> targets;
    std::vector<std::optional<Gathered>> gathered;  // beside targets, for those fetched
    bool sent = false;
    std::vector<bool> Succeeded(bool gathering) const;
};

// Fires at `atMs` (wall clock), or on receipt when none; `roster` is kept
// up to date with the statuses that come meanwhile.
ShotReport Shoot(Rig& rig, Roster& roster, const RigOptions& options, std::optional<std::int64_t> atMs);

common::Outcome RunNodes(Rig& rig, const RigOptions& options);
common::Outcome RunSet(Rig& rig, const RigOptions& options);
common::Outcome RunShoot(Rig& rig, const RigOptions& options);
common::Outcome RunLapse(Rig& rig, const RigOptions& options);

// The time a person reads: "19:35:12.200 UTC".
std::string UtcTime(std::int64_t wallMs);

// A shot as `shoot --json` writes it, and the roster as `nodes --json`
// does (quenby-rig serve answers the same).
std::string ShotJsonText(const ShotReport& report, bool gathering);
// `nowMs` (monotonic) judges which nodes are silent.
std::string NodesJsonText(const Roster& roster, std::int64_t nowMs);

// A shot's line per node, without the line ends.
std::vector<std::string> ShotLines(const ShotReport& report);

}  // namespace quenby::rig::controller
