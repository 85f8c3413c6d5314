// The controller's side of one command (a shot or a set): the nodes it was
// meant for and what each answered, until every one has answered, has been
// named missing, or the deadline passed. It holds no clock and no broker,
// so that the rules are the same whether they are driven by MQTT or a test.
#pragma once

#include "rig/protocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quenby::rig::controller {

enum class TargetState {
    Waiting,   // nothing heard yet
    Answered,  // its result is in
    Missing,   // offline, silent past its limit, or silent until the deadline
};

struct Target {
    std::string node;
    TargetState state = TargetState::Waiting;
    Result result;        // for Answered
    std::string missing;  // for Missing: why, in words ("offline", "silent for 7.3 s", "no answer in 10 s")
    std::int64_t missingAtMs = 0;  // for Missing: when it was named, on the monotonic clock
};

class CommandWait {
public:
    // `targets` in the order they are to be shown; a name given twice is
    // kept once. `deadlineMs` is on the monotonic clock.
    CommandWait(std::string id, Result::Type type, const std::vector<std::string>& targets, std::int64_t deadlineMs);

    const std::string& id() const { return id_; }
    std::int64_t deadlineMs() const { return deadlineMs_; }
    const std::vector<Target>& targets() const { return targets_; }

    // Takes a result: true when it is the first answer of a waiting target
    // to this command. Another command's, another type's, a node not meant,
    // and a second answer (MQTT may deliver one twice) change nothing.
    // A result that comes after the node was named missing offline is still
    // taken: the node answered, its picture is real.
    bool Take(const Result& result);

    // The node's status turned offline (its will): a waiting target is
    // missing at once instead of holding the command to its deadline.
    // With `nowMs`, the command is held for kOfflineHoldMs after it all the
    // same: a broker that stops sends every party's will before it closes
    // this controller's own connection, and those wills are the broker's
    // going, not the nodes'.
    void Offline(const std::string& node, std::int64_t nowMs, bool hold = true);

    // The node has said nothing for `silentMs`, past the limit its
    // keepalive sets: gone or hung, a waiting target is missing at once.
    // No hold: a broker that stops does not make a node silent that long.
    void Silent(const std::string& node, std::int64_t silentMs, std::int64_t nowMs);

    // This controller's own connection was lost: the offline wills taken
    // since the command was sent may be the broker's going (see Offline),
    // and a silence may be its own, so those nodes are waited for again,
    // to the deadline; and so are the wills and silences that come after,
    // as a restarted broker sends wills for every party not back yet. A
    // node that is really gone is then named at the deadline.
    void ConnectionLost();

    // Every target still waiting at `nowMs` past the deadline is missing.
    void Expire(std::int64_t nowMs, const std::string& why);

    // No target is waiting any more.
    bool Settled() const;
    // Settled, and no longer held after an offline will (see Offline).
    bool Done(std::int64_t nowMs) const;
    // The longest to wait from `nowMs` for the next message (0 when due).
    std::int64_t RemainingMs(std::int64_t nowMs) const;

private:
    Target* Find(const std::string& node);
    void Name(Target& target, std::string why, std::int64_t nowMs);

    std::string id_;
    Result::Type type_;
    std::vector<Target> targets_;
    std::int64_t deadlineMs_;
    bool closed_ = false;  // the deadline was reached: the table stands
    std::int64_t heldUntilMs_ = 0;
    bool willsDoubted_ = false;  // the connection was lost since the command went
};

// How long a command stays open after an offline will: time enough for a
// stopping broker to close this controller's connection after sending the
// wills, well within the keepalive a dead node is named by.
inline constexpr std::int64_t kOfflineHoldMs = 1000;

// Whether a target did what was asked: a fire saved to a file, a set with
// every setting applied.
bool Succeeded(const Target& target);

// The program's status over targets, each of which succeeded or not:
// 0 every one, 3 some, 4 none (also when there were none).
inline constexpr int kSomeFailedStatus = 3;
inline constexpr int kNoneSucceededStatus = 4;
int StatusOver(const std::vector<bool>& succeeded);

}  // namespace quenby::rig::controller
