// The controller's table of a command's targets: what counts as an answer,
// when a node is missing, and the status over a run.
#include "rig/controller/command_wait.h"
#include "rig/controller/roster.h"

#include <gtest/gtest.h>

#include <functional>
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
        {"offline is missing at once", [](CommandWait& w) { w.Offline("b"); }, "a=waiting b=missing(offline) ", false},
        {"offline after its answer changes nothing", [](CommandWait& w) {
             w.Take(Fired("S1", "b"));
             w.Offline("b");
         }, "a=waiting b=answered ", false},
        {"an answer after offline still counts", [](CommandWait& w) {
             w.Offline("b");
             EXPECT_TRUE(w.Take(Fired("S1", "b")));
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

NodeStatus Status(const std::string& node, bool online) {
    NodeStatus status;
    status.node = node;
    status.online = online;
    return status;
}

TEST(RosterTest, KeepsTheLastStatusOfEachNodeByItsTopic) {
    Roster roster;
    EXPECT_TRUE(roster.Take("b", Status("b", true)));
    EXPECT_TRUE(roster.Take("a", Status("a", true)));
    EXPECT_FALSE(roster.Take("a", Status("a", false)));
    // A status under another node's topic is not that node's word.
    EXPECT_FALSE(roster.Take("c", Status("b", false)));
    EXPECT_EQ(roster.Online(), std::vector<std::string>{"b"});
    ASSERT_NE(roster.Find("a"), nullptr);
    EXPECT_FALSE(roster.Find("a")->online);
    EXPECT_EQ(roster.Find("c"), nullptr);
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
