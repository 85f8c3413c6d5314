// The controller's table of a command's targets: what counts as an answer,
// when a node is missing, and the status over a run.
#include "rig/controller/command_wait.h"
#include "rig/controller/roster.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quenby::rig::controller {
namespace {

Result Fired(const std::string& id, const std::string& node, FireOutcome outcome = FireOutcome::Saved) {
    Result result;
    result.type = Result::Type::Fire;
    result.fire.id = id;
    result.fire.node = node;
    result.fire.outcome = outcome;
    return result;
}

Result Set(const std::string& id, const std::string& node, const std::string& failed = "") {
    Result result;
    result.type = Result::Type::Set;
    result.set.id = id;
    result.set.node = node;
    result.set.failed = failed;
    result.set.result = failed.empty() ? 0 : 5;
    return result;
}

std::string States(const CommandWait& wait) {
    std::string text;
    for (const Target& target : wait.targets()) {
        text += target.node + "=";
        text += target.state == TargetState::Waiting    ? "waiting"
                : target.state == TargetState::Answered ? "answered"
                                                        : "missing(" + target.missing + ")";
        text += " ";
    }
    return text;
}

struct WaitCase {
    const char* what;
    std::function<void(CommandWait&)> events;
    const char* states;
    bool settled;
};

TEST(CommandWaitTest, TargetsAsTheEventsLeaveThem) {
    const std::vector<WaitCase> cases = {
        {"nothing yet", [](CommandWait&) {}, "a=waiting b=waiting ", false},
        {"one answer", [](CommandWait& w) { EXPECT_TRUE(w.Take(Fired("S1", "a"))); }, "a=answered b=waiting ", false},
        {"both answer", [](CommandWait& w) {
             EXPECT_TRUE(w.Take(Fired("S1", "a")));
             EXPECT_TRUE(w.Take(Fired("S1", "b", FireOutcome::Late)));
         }, "a=answered b=answered ", true},
        {"a redelivered answer is taken once", [](CommandWait& w) {
             EXPECT_TRUE(w.Take(Fired("S1", "a")));
             EXPECT_FALSE(w.Take(Fired("S1", "a", FireOutcome::Failed)));
         }, "a=answered b=waiting ", false},
        {"another shot's answer", [](CommandWait& w) { EXPECT_FALSE(w.Take(Fired("S0", "a"))); },
         "a=waiting b=waiting ", false},
        {"a node not meant", [](CommandWait& w) { EXPECT_FALSE(w.Take(Fired("S1", "c"))); },
         "a=waiting b=waiting ", false},
        {"a set's answer to a shot", [](CommandWait& w) { EXPECT_FALSE(w.Take(Set("S1", "a"))); },
         "a=waiting b=waiting ", false},
        {"offline is missing at once", [](CommandWait& w) { w.Offline("b", 100, false); }, "a=waiting b=missing(offline) ", false},
        {"offline after its answer changes nothing", [](CommandWait& w) {
             w.Take(Fired("S1", "b"));
             w.Offline("b", 100, false);
         }, "a=waiting b=answered ", false},
        {"an answer after offline still counts", [](CommandWait& w) {
             w.Offline("b", 100, false);
             EXPECT_TRUE(w.Take(Fired("S1", "b")));
         }, "a=waiting b=answered ", false},
        {"silence past its limit is missing at once", [](CommandWait& w) { w.Silent("b", 7300, 500); },
         "a=waiting b=missing(silent for 7.3 s) ", false},
        {"silence after its answer changes nothing", [](CommandWait& w) {
             w.Take(Fired("S1", "b"));
             w.Silent("b", 7300, 500);
         }, "a=waiting b=answered ", false},
        {"before the deadline nothing expires", [](CommandWait& w) { w.Expire(1999, "late"); },
         "a=waiting b=waiting ", false},
        {"the deadline names the silent ones", [](CommandWait& w) {
             w.Take(Fired("S1", "a"));
             w.Expire(2000, "no answer in 1 s");
         }, "a=answered b=missing(no answer in 1 s) ", true},
        {"past the deadline an answer is not taken", [](CommandWait& w) {
             w.Expire(2000, "no answer");
             EXPECT_FALSE(w.Take(Fired("S1", "b")));
         }, "a=missing(no answer) b=missing(no answer) ", true},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.what);
        CommandWait wait("S1", Result::Type::Fire, {"a", "b", "a"}, 2000);
        c.events(wait);
        EXPECT_EQ(States(wait), c.states);
        EXPECT_EQ(wait.Settled(), c.settled);
    }
}

TEST(CommandWaitTest, RemainingTimeEndsAtTheDeadline) {
    CommandWait wait("S1", Result::Type::Fire, {"a"}, 5000);
    EXPECT_EQ(wait.RemainingMs(1000), 4000);
    EXPECT_EQ(wait.RemainingMs(5000), 0);
    EXPECT_EQ(wait.RemainingMs(9000), 0);
}

TEST(CommandWaitTest, AnOfflineWillHoldsTheCommandAWhileAndALostConnectionTakesItBack) {
    // Both nodes' wills, as a stopping broker sends them before it closes
    // this controller's connection.
    CommandWait wait("S1", Result::Type::Fire, {"a", "b"}, 10000);
    wait.Offline("a", 1000);
    wait.Offline("b", 1200);
    EXPECT_EQ(States(wait), "a=missing(offline) b=missing(offline) ");
    EXPECT_TRUE(wait.Settled());
    EXPECT_FALSE(wait.Done(1200 + kOfflineHoldMs - 1));
    EXPECT_EQ(wait.RemainingMs(1500), 1200 + kOfflineHoldMs - 1500);
    // The connection goes: the wills were the broker's, not the nodes'.
    wait.ConnectionLost();
    EXPECT_EQ(States(wait), "a=waiting b=waiting ");
    // A restarted broker sends the wills of those not back yet: doubted too.
    wait.Offline("a", 3000);
    EXPECT_EQ(States(wait), "a=waiting b=waiting ");
    EXPECT_FALSE(wait.Done(5000));
    EXPECT_EQ(wait.RemainingMs(5000), 5000);
    EXPECT_TRUE(wait.Take(Fired("S1", "a")));
    EXPECT_TRUE(wait.Take(Fired("S1", "b")));
    EXPECT_TRUE(wait.Done(6000));

    // A will with the connection kept: missing once the hold is over.
    CommandWait dead("S2", Result::Type::Fire, {"a"}, 10000);
    dead.Offline("a", 1000);
    EXPECT_FALSE(dead.Done(1000));
    EXPECT_TRUE(dead.Done(1000 + kOfflineHoldMs));
    EXPECT_EQ(dead.RemainingMs(1000 + kOfflineHoldMs), 0);
    // A node named missing at the deadline stays so, whatever comes after.
    CommandWait late("S3", Result::Type::Fire, {"a"}, 10000);
    late.Expire(10000, "no answer in 10 s");
    late.ConnectionLost();
    EXPECT_EQ(States(late), "a=missing(no answer in 10 s) ");
}

TEST(CommandWaitTest, SilenceHoldsNothingAndALostConnectionDoubtsIt) {
    CommandWait wait("S1", Result::Type::Fire, {"a", "b"}, 10000);
    wait.Take(Fired("S1", "a"));
    wait.Silent("b", 7300, 2000);
    EXPECT_TRUE(wait.Done(2000));
    EXPECT_EQ(wait.targets()[1].missingAtMs, 2000);
    // Unheard for a time this controller was away: not the node's silence.
    wait.ConnectionLost();
    EXPECT_EQ(States(wait), "a=answered b=waiting ");
    wait.Silent("b", 9000, 4000);
    EXPECT_EQ(States(wait), "a=answered b=waiting ");
    wait.Expire(10000, "no answer in 10 s");
    EXPECT_EQ(States(wait), "a=answered b=missing(no answer in 10 s) ");
    EXPECT_EQ(wait.targets()[1].missingAtMs, 10000);
}

TEST(CommandWaitTest, NoTargetsIsSettledAtOnce) {
    CommandWait wait("S1", Result::Type::Fire, {}, 5000);
    EXPECT_TRUE(wait.Settled());
}

TEST(CommandWaitTest, WhatCountsAsSucceeded) {
    struct Case {
        const char* what;
        Result result;
        bool succeeded;
    };
    const std::vector<Case> cases = {
        {"saved", Fired("S1", "a"), true},
        {"failed", Fired("S1", "a", FireOutcome::Failed), false},
        {"card only: no file to have", Fired("S1", "a", FireOutcome::CardOnly), false},
        {"late", Fired("S1", "a", FireOutcome::Late), false},
        {"set, every setting", Set("S1", "a"), true},
        {"set, one refused", Set("S1", "a", "aperture"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandWait wait("S1", c.result.type, {"a"}, 100);
        ASSERT_TRUE(wait.Take(c.result));
        EXPECT_EQ(Succeeded(wait.targets()[0]), c.succeeded);
    }
    CommandWait silent("S1", Result::Type::Fire, {"a"}, 100);
    silent.Expire(100, "no answer");
    EXPECT_FALSE(Succeeded(silent.targets()[0]));
}

TEST(StatusOverTest, EveryOneSomeOrNone) {
    EXPECT_EQ(StatusOver({true, true}), 0);
    EXPECT_EQ(StatusOver({true, false}), kSomeFailedStatus);
    EXPECT_EQ(StatusOver({false, false}), kNoneSucceededStatus);
    EXPECT_EQ(StatusOver({}), kNoneSucceededStatus);
}

NodeStatus Status(const std::string& node, bool online, std::optional<int> keepaliveS = std::nullopt) {
    NodeStatus status;
    status.node = node;
    status.online = online;
    status.keepaliveS = keepaliveS;
    return status;
}

TEST(RosterTest, KeepsTheLastStatusOfEachNodeByItsTopic) {
    Roster roster;
    EXPECT_TRUE(roster.Take("b", Status("b", true), 0));
    EXPECT_TRUE(roster.Take("a", Status("a", true), 0));
    EXPECT_FALSE(roster.Take("a", Status("a", false), 0));
    // A status under another node's topic is not that node's word.
    EXPECT_FALSE(roster.Take("c", Status("b", false), 0));
    EXPECT_EQ(roster.Online(0), std::vector<std::string>{"b"});
    ASSERT_NE(roster.Find("a"), nullptr);
    EXPECT_FALSE(roster.Find("a")->online);
    EXPECT_EQ(roster.Find("c"), nullptr);
}

TEST(RosterTest, ANodeSilentPastOneAndAHalfKeepalivesIsNotOnline) {
    Roster roster;
    roster.Take("beats", Status("beats", true, 5), 1000);
    roster.Take("old", Status("old", true), 1000);  // gave no keepalive: only its will tells
    roster.Take("gone", Status("gone", false, 5), 1000);
    const std::int64_t limit = SilenceLimitMs(5);
    EXPECT_LT(limit, 7500);  // named within 1.5 keepalives, the controller's wake-up included
    EXPECT_GT(limit, BeatIntervalMs(5) + 2000);  // room for a beat delayed or lost
    // The others' statuses keep coming: the link is alive.
    roster.Traffic(1000 + limit);
    EXPECT_EQ(roster.SilentMs("beats", 1000 + limit - 1), std::nullopt);
    EXPECT_EQ(roster.SilentMs("beats", 1000 + limit), limit);
    EXPECT_EQ(roster.Online(1000 + limit), std::vector<std::string>{"old"});
    EXPECT_EQ(roster.SilentMs("old", 1000000), std::nullopt);
    EXPECT_EQ(roster.SilentMs("gone", 1000000), std::nullopt);  // offline, not silent
    EXPECT_EQ(roster.SilentMs("nobody", 1000000), std::nullopt);
    // It speaks again: online again.
    roster.Take("beats", Status("beats", true, 5), 1000 + limit + 10);
    EXPECT_TRUE(roster.Online("beats", 1000 + limit + 10));
}

TEST(RosterTest, NoNodeIsSilentWhileNothingAtAllComes) {
    // A connection gone half-open, not yet noticed: every node would look
    // silent at once.
    Roster roster;
    roster.Take("a", Status("a", true, 5), 1000);
    roster.Take("b", Status("b", true, 5), 1000);
    roster.Traffic(1000);
    EXPECT_EQ(roster.SilentMs("a", 60000), std::nullopt);
    EXPECT_EQ(roster.Online(60000), (std::vector<std::string>{"a", "b"}));
    // Something came after a's beat was due, and none from a: a is silent.
    roster.Take("b", Status("b", true, 5), 1000 + BeatIntervalMs(5) + 1);
    roster.Traffic(1000 + BeatIntervalMs(5) + 1);
    EXPECT_TRUE(roster.SilentMs("a", 60000));
    EXPECT_EQ(roster.SilentMs("b", 1000 + BeatIntervalMs(5) + 2), std::nullopt);
}

TEST(RosterTest, AKeptStatusIsAsOldAsItsOwnTimeSaysUpToOneBeat) {
    NodeStatus status = Status("a", true, 5);
    status.timeMs = 1'700'000'000'000;
    // As it comes: now, whatever its time says.
    EXPECT_EQ(HeardMs(status, false, 500, status.timeMs + 9000), 500);
    // Kept by the broker: said 2 s before the wall clock's now.
    EXPECT_EQ(HeardMs(status, true, 500, status.timeMs + 2000), 500 - 2000);
    // Older than a beat by its time: this clock may be ahead of the node's,
    // so a beat ago at most.
    EXPECT_EQ(HeardMs(status, true, 500, status.timeMs + 9000), 500 - BeatIntervalMs(5));
    // A node's clock ahead of this one's does not put it in the future.
    EXPECT_EQ(HeardMs(status, true, 500, status.timeMs - 3000), 500);
    // Without a time, or without a keepalive, it counts from now.
    status.timeMs = 0;
    EXPECT_EQ(HeardMs(status, true, 500, 1'800'000'000'000), 500 - BeatIntervalMs(5));
    status.keepaliveS.reset();
    EXPECT_EQ(HeardMs(status, true, 500, 1'800'000'000'000), 500);
}

TEST(RosterTest, GatheringEndsAfterAQuietSpellOrTheBound) {
    RosterTiming timing{300, 2000};
    struct Case {
        std::int64_t lastNew, now, wait;
    };
    // Started at 0.
    const std::vector<Case> cases = {
        {0, 0, 300}, {0, 299, 1}, {0, 300, 0}, {250, 300, 250}, {1900, 1950, 50}, {1999, 2000, 0}, {0, 5000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lastNew) + " " + std::to_string(c.now));
        EXPECT_EQ(GatheringWaitMs(timing, 0, c.lastNew, c.now), c.wait);
        EXPECT_EQ(GatheringDone(timing, 0, c.lastNew, c.now), c.wait == 0);
    }
}

}  // namespace
}  // namespace quenby::rig::controller
