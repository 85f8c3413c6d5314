// quenby-rig's commands over a scripted broker and a clock that moves only
// as they wait: who is fired, what is sent, when the wait ends, how each
// node's answer shows, the status; and a shot's pictures brought home
// from a real picture server on loopback.
#include "common/http/http_engine.h"
#include "rig/controller/commands.h"
#include "rig/controller/picture_fetch.h"
#include "rig/sha256.h"
#include "rig/tests/picture_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

namespace quenby::rig::controller {
namespace {

// Milliseconds since the epoch, at a monotonic reading of 0. ScriptedRig starts at 1000, so the
// first wall time a command can read is 1800000001000; the JSON test's literal missing_ms depends
// on this number.
constexpr std::int64_t kWallAtStart = 1'800'000'000'000;

// The broker and the clock at once: a message is due at a time, and
// waiting for one moves the clock to it (or by the whole wait).
class ScriptedRig final : public Link, public Time {
public:
    // Both clocks are read from `mono`, so wall time and monotonic time stay a constant distance
    // apart and a wait moves them together.
    std::int64_t MonotonicMs() override { return mono; }
    std::int64_t WallMs() override { return kWallAtStart + mono; }
    // Never moves backwards: a time already past leaves the clock as it is. Messages that fall due
    // during the sleep stay queued and are handed out, late, by a following Next.
    void SleepUntil(std::int64_t ms) override { mono = std::max(mono, ms); }

    // Takes no time on the scripted clock and always succeeds. The command is recorded before
    // onCommand runs, because the callbacks read it back through LastFire and one of them counts
    // `published`.
    bool Publish(const std::string& topic, const std::string& payload, std::uint32_t expirySeconds) override {
        published.push_back({topic, payload});
        // Kept in step with `published`: the same index in both is the same command.
        expiries.push_back(expirySeconds);
        // Runs before Publish returns, so the delays a callback gives to Answer or Status count
        // from the moment of sending.
        if (onCommand) onCommand(payload);
        return true;
    }
    // Hands over the earliest message due within the timeout, a message due exactly at its end
    // included. With none, the whole timeout passes. For example, at 1000 with a message due at
    // 1210, a timeout of 210 returns it at 1210, while one of 200 returns nothing and leaves the
    // clock at 1200.
    std::optional<Message> Next(std::int64_t timeoutMs) override {
        // The queue is unsorted, so the earliest is searched for each time. min_element picks the
        // first of equals, so messages due at the same moment arrive in the order they were
        // delivered.
        auto first = std::min_element(due.begin(), due.end(),
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
        if (first == due.end() || first->first > mono + timeoutMs) {
            mono += timeoutMs;
            return std::nullopt;
        }
        // The maximum matters for an overdue message: it must not turn the clock back to the time
        // it was due.
        mono = std::max(mono, first->first);
        // Copied out first, since erasing invalidates the iterator.
        Message message = first->second;
        due.erase(first);
        return message;
    }

    // `inMs` from now.
    void Deliver(std::int64_t inMs, const std::string& topic, const std::string& payload, bool retained = false) {
        due.push_back({mono + inMs, Message{topic, payload, retained}});
    }
    // Kept by the broker (as a subscriber finds it) unless `live`: a change
    // that reaches a subscription already made comes without the flag.
    // With `keepaliveS`, the node beats: its status says it and is as old
    // as `ageMs` by its time.
    void Status(const std::string& node, bool online, std::int64_t inMs = 0, bool live = false,
                std::optional<int> keepaliveS = std::nullopt, std::int64_t ageMs = 0) {
        NodeStatus status;
        status.node = node;
        status.online = online;
        status.keepaliveS = keepaliveS;
        // Stamped with the wall time at which it arrives, less its age. With inMs 0 and ageMs 2000
        // the node's last beat lies two seconds before the present clock.
        status.timeMs = WallMs() + inMs - ageMs;
        status.host = "running";
        status.code = "REMOTE_OK";
        status.picturesUrl = picturesUrl;
        // An offline node's message comes from OfflineStatus by name alone, so the keepalive, age,
        // host and address set above reach the commands only for an online node.
        Deliver(inMs, StatusTopic(node), online ? Encode(status) : OfflineStatus(node), !live);
    }
    // A node's answer to the last command, under `topicNode`'s topic.
    void Answer(const std::string& node, FireOutcome outcome, std::int64_t inMs, double offsetMs = 0.5,
                const std::string& topicNode = "") {
        // The id and the shot's time come from the command last sent, so this may only be called
        // once a fire command has been published, in practice from onCommand.
        FireCommand command = LastFire();
        FireResult result;
        result.id = command.id;
        result.node = node;
        result.outcome = outcome;
        result.code = outcome == FireOutcome::Saved ? "REMOTE_OK" : "REMOTE_NOT_RUNNING";
        result.result = outcome == FireOutcome::Saved ? 0 : 2;
        // A late node released nothing, so its answer carries no release time.
        if (outcome != FireOutcome::Late) {
            // Measured from the shot's time, or from the sending when the command says to fire on
            // receipt. Near 1.8e12 a double steps by 1/4096 ms: offsets such as 0.25 and -1.25 are
            // kept exactly, 0.4 only very nearly.
            result.releasedMs = static_cast<double>(command.atMs.value_or(command.sentMs)) + offsetMs;
        }
        // Only a saved shot names a file, its size, its hash and where to fetch it; CardOnly gets
        // a release time but no file.
        if (outcome == FireOutcome::Saved) {
            result.path = "/pictures/" + command.id + ".jpg";
            result.size = picture.size();
            result.sha256 = pictureSha;
            result.url = "/shots/" + command.id + ".jpg";
        }
        // The topic and the name inside the answer may differ, which lets a test have one node
        // speak in another's name.
        Deliver(inMs, ResultTopic(topicNode.empty() ? node : topicNode), Encode(result));
    }
    // The last command published, decoded again from its wire form. With nothing published, or a
    // command that does not decode, the test is marked failed but goes on with a default
    // FireCommand.
    FireCommand LastFire() const {
        Command command;
        std::string error;
        // The emptiness check must stay first: it keeps back() from being called on an empty
        // vector.
        EXPECT_TRUE(!published.empty() && DecodeCommand(published.back().second, &command, &error)) << error;
        return command.fire;
    }

    std::int64_t mono = 1000;
    // Messages not yet handed over, each with the monotonic time it is due; Next removes what it
    // returns, retained messages too.
    std::vector<std::pair<std::int64_t, Message>> due;
    std::vector<std::pair<std::string, std::string>> published;
    std::vector<std::uint32_t> expiries;
    std::function<void(const std::string&)> onCommand;
    // What online statuses give as the place to fetch pictures from. Tests that gather replace it
    // with the real server's address before calling Status, which copies it into the message.
    std::string picturesUrl = "http://127.0.0.1:9";
    std::string picture;
    // Set apart from `picture`, so that a node can claim a hash its picture does not have.
    std::string pictureSha;
};

RigOptions ShootOptions() {
    RigOptions options;
    options.verb = Verb::Shoot;
    return options;
}

class CommandsTest : public ::testing::Test {
protected:
    // The same object is the link and the clock, so waiting for a message is what makes time pass.
    // Tests that need picture tokens, fetch limits or a stop set them on the Rig afterwards.
    Rig MakeRig() { return Rig{scripted_, scripted_, {}, {}, {}}; }
    ScriptedRig scripted_;
};

TEST_F(CommandsTest, FiresTheNodesOnlineAtTheirTimeAndEndsWhenAllAnswered) {
    scripted_.Status("a", true);
    scripted_.Status("b", true, 20);
    scripted_.Status("c", false, 40);
    scripted_.onCommand = [this](const std::string&) {
        scripted_.Answer("a", FireOutcome::Saved, 210, 0.4);
        scripted_.Answer("a", FireOutcome::Failed, 220);  // a redelivery, not a second answer
        // -1.25 lies midway between two tenths and is exact in binary; the line below expects it
        // shown as -1.2, so a change in how offsets are rounded shows up here.
        scripted_.Answer("b", FireOutcome::Saved, 230, -1.25);
    };
    Rig rig = MakeRig();
    common::Outcome outcome = RunShoot(rig, ShootOptions());
    // Also shows that a's first answer stands: had the Failed one 10 ms later replaced it, the
    // status would not be 0.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    ASSERT_EQ(scripted_.published.size(), 1u);
    EXPECT_EQ(scripted_.published[0].first, kCommandTopic);
    EXPECT_EQ(scripted_.expiries[0], 11u) << "10 s after the shot's time, 200 ms off, in whole seconds up";
    FireCommand sent = scripted_.LastFire();
    // No nodes were named in the options, so the targets are those whose status said online; c,
    // known to be offline, is left out of the command.
    EXPECT_EQ(sent.nodes, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(sent.atMs);
    EXPECT_EQ(*sent.atMs, sent.sentMs + 200);
    EXPECT_NE(outcome.out.find("a     saved  +0.4 ms"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("b     saved  -1.2 ms"), std::string::npos) << outcome.out;
    // It did not sit out the deadline once both had answered.
    EXPECT_LT(scripted_.mono, 1000 + 340 + 300 + 1000);
}

TEST_F(CommandsTest, ANodeThatGoesOfflineIsMissingAtOnce) {
    scripted_.Status("a", true);
    scripted_.Status("b", true);
    scripted_.onCommand = [this](const std::string&) {
        scripted_.Answer("a", FireOutcome::Saved, 200);
        // b drops out at 100 ms, before a's answer at 200 ms: the loss of one node must not end
        // the wait for the others.
        scripted_.Status("b", false, 100, true);
    };
    Rig rig = MakeRig();
    std::int64_t start = scripted_.mono;
    common::Outcome outcome = RunShoot(rig, ShootOptions());
    EXPECT_EQ(outcome.status, kSomeFailedStatus);
    EXPECT_EQ(outcome.err, "quenby-rig: missing: b\n");
    EXPECT_NE(outcome.out.find("b     missing (offline)"), std::string::npos) << outcome.out;
    // Covers the gathering of statuses as well as the shot; sitting out the deadline would take
    // more than 10 seconds.
    EXPECT_LT(scripted_.mono - start, 2000);
}

TEST_F(CommandsTest, ANodeThatFallsSilentIsMissingWithinOneAndAHalfKeepalives) {
    scripted_.Status("a", true, 0, false, 5);
    scripted_.Status("dead", true, 0, false, 5, 2000);  // its last beat, 2 s before
    scripted_.Status("slow", true, 0, false, 5);
    std::int64_t start = scripted_.mono;
    scripted_.onCommand = [this](const std::string&) {
        scripted_.Answer("a", FireOutcome::Saved, 200);
        // Slow to answer but beating: waited for.
        for (std::int64_t beat = 2500; beat < 9000; beat += 2500) scripted_.Status("slow", true, beat, true, 5);
        // Later than one and a half keepalives after the command, yet no silence is that long: the
        // beats at 2500, 5000 and 7500 leave only 1500 ms before this answer. It also falls inside
        // the deadline, 10200 ms after the command.
        scripted_.Answer("slow", FireOutcome::Saved, 9000);
    };
    Rig rig = MakeRig();
    RigOptions options = ShootOptions();
    options.json = true;
    common::Outcome outcome = RunShoot(rig, options);
    EXPECT_EQ(outcome.status, kSomeFailedStatus);
    EXPECT_NE(outcome.out.find("{\"node\":\"slow\",\"outcome\":\"saved\""), std::string::npos) << outcome.out;
    // Named when its silence reached the limit, long before the deadline
    // (10 s after the shot's time).
    const std::string named = "\"why\":\"silent for 7.3 s\",\"missing_ms\":";
    std::size_t at = outcome.out.find(named);
    ASSERT_NE(at, std::string::npos) << outcome.out;
    // stoll stops at the first character that is not a digit, so the JSON that follows the number
    // does no harm.
    std::int64_t missingMs = std::stoll(outcome.out.substr(at + named.size()));
    // missing_ms is wall time, so the last beat is put on the same scale: the wall time at
    // `start`, less the 2000 ms of age given to "dead".
    std::int64_t sinceLastBeat = missingMs - (kWallAtStart + start - 2000);
    // Not named too early: the silence must have reached the limit. The upper bound below is one
    // and a half keepalives of 5 s.
    EXPECT_GE(sinceLastBeat, SilenceLimitMs(5));
    EXPECT_LE(sinceLastBeat, 7500);
}

// One row of the table below: which of the nodes a and b answer and how, then the exit status and
// the exact error line expected.
struct ShortfallCase {
    const char* what;
    std::vector<std::pair<const char*, FireOutcome>> answers;  // the others stay silent
    int status;
    const char* err;
};

TEST_F(CommandsTest, StatusAndNamesOverWhatTheNodesDid) {
    // The status is 0 only when both saved, kNoneSucceededStatus when neither did, and
    // kSomeFailedStatus in between. The error line puts the missing before the failed; a late shot
    // and one kept on the card count as failed, since the node did answer.
    const std::vector<ShortfallCase> cases = {
        {"every one saved", {{"a", FireOutcome::Saved}, {"b", FireOutcome::Saved}}, 0, ""},
        {"one silent", {{"a", FireOutcome::Saved}}, kSomeFailedStatus, "quenby-rig: missing: b\n"},
        {"one late", {{"a", FireOutcome::Saved}, {"b", FireOutcome::Late}}, kSomeFailedStatus,
         "quenby-rig: failed: b\n"},
        {"one failed, one silent", {{"b", FireOutcome::Failed}}, kNoneSucceededStatus,
         "quenby-rig: missing: a; failed: b\n"},
        {"card only is no file", {{"a", FireOutcome::CardOnly}, {"b", FireOutcome::Saved}}, kSomeFailedStatus,
         "quenby-rig: failed: a\n"},
    };
    for (const ShortfallCase& c : cases) {
        SCOPED_TRACE(c.what);
        // New for every case, so that no queued message, recorded command or elapsed time carries
        // over from the one before.
        ScriptedRig scripted;
        scripted.Status("a", true);
        scripted.Status("b", true);
        scripted.onCommand = [&scripted, &c](const std::string&) {
            for (const auto& [node, outcome] : c.answers) scripted.Answer(node, outcome, 250);
        };
        Rig rig{scripted, scripted, {}, {}, {}};
        RigOptions options = ShootOptions();
        // Short, and quoted back: the 3000 ms here are the "3 s" looked for in the output of a
        // case with a silent node.
        options.deadlineMs = 3000;
        common::Outcome outcome = RunShoot(rig, options);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.err);
        // With two nodes online, fewer than two answers means that one stayed silent.
        if (c.answers.size() < 2) {
            EXPECT_NE(outcome.out.find("missing (no answer in 3 s)"), std::string::npos) << outcome.out;
        }
    }
}

TEST_F(CommandsTest, AnAnswerUnderAnotherNodesTopicIsNotBelieved) {
    scripted_.Status("a", true);
    scripted_.Status("b", true);
    scripted_.onCommand = [this](const std::string&) {
        scripted_.Answer("a", FireOutcome::Saved, 200);
        // The answer names b but arrives under a's topic. If only the name inside were looked at,
        // b would count as saved and the status would be 0.
        scripted_.Answer("b", FireOutcome::Saved, 210, 0.5, "a");  // a speaking for b
    };
    RigOptions options = ShootOptions();
    options.deadlineMs = 1000;
    Rig rig = MakeRig();
    common::Outcome outcome = RunShoot(rig, options);
    EXPECT_EQ(outcome.status, kSomeFailedStatus);
    EXPECT_EQ(outcome.err, "quenby-rig: missing: b\n");
}

// Naming nodes replaces the choice by status: both go into the command, though b's retained status
// says it is offline. The command still carries b's name, but nobody waits for its answer.
TEST_F(CommandsTest, NamedNodesAreFiredEvenIfNotOnlineAndAKnownOfflineOneIsMissingAtOnce) {
    scripted_.Status("a", true);
    scripted_.Status("b", false);
    scripted_.onCommand = [this](const std::string&) { scripted_.Answer("a", FireOutcome::Saved, 100); };
    RigOptions options = ShootOptions();
    options.nodes = std::vector<std::string>{"a", "b"};
    options.now = true;
    Rig rig = MakeRig();
    std::int64_t start = scripted_.mono;
    common::Outcome outcome = RunShoot(rig, options);
    EXPECT_EQ(outcome.status, kSomeFailedStatus);
    EXPECT_EQ(outcome.err, "quenby-rig: missing: b\n");
    FireCommand sent = scripted_.LastFire();
    // With `now` the command has no time at all, and the scripted answer measures its release from
    // the time of sending.
    EXPECT_FALSE(sent.atMs);  // on receipt
    EXPECT_EQ(sent.nodes, (std::vector<std::string>{"a", "b"}));
    // a answers after 100 ms and b is given up without waiting, so the run ends far short of the
    // usual 10 second deadline.
    EXPECT_LT(scripted_.mono - start, 2000);
}

TEST_F(CommandsTest, TheDeadlineCountsFromTheShotsTime) {
    scripted_.Status("a", true);
    // 39 seconds after the command, but 9 after the shot's time, so inside the 10 seconds allowed.
    // A deadline counted from the sending would have named the node missing long before.
    scripted_.onCommand = [this](const std::string&) { scripted_.Answer("a", FireOutcome::Saved, 30000 + 9000); };
    RigOptions options = ShootOptions();
    options.atPlusMs = 30000;
    Rig rig = MakeRig();
    common::Outcome outcome = RunShoot(rig, options);
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    // 30000 ms to the shot and 10000 ms of deadline make exactly 40 seconds. Were the usual 200 ms
    // lead added on top, the expiry would round up to 41.
    EXPECT_EQ(scripted_.expiries[0], 40u) << "nor does the broker drop it before";
}

TEST_F(CommandsTest, NoNodeOnlineFiresNothing) {
    scripted_.Status("a", false);
    Rig rig = MakeRig();
    common::Outcome outcome = RunShoot(rig, ShootOptions());
    EXPECT_EQ(outcome.status, kNoneSucceededStatus);
    // The command must not go out with an empty list of nodes; the run ends before publishing.
    EXPECT_TRUE(scripted_.published.empty());
    EXPECT_NE(outcome.err.find("none is online"), std::string::npos);
}

TEST_F(CommandsTest, JsonHasTheShotAndANodeEach) {
    scripted_.Status("a", true);
    scripted_.Status("b", true);
    scripted_.onCommand = [this](const std::string&) { scripted_.Answer("a", FireOutcome::Saved, 200, 0.25); };
    RigOptions options = ShootOptions();
    options.json = true;
    // Decides b's missing_ms below: the clock starts at 1000, gathering the statuses takes 300,
    // the shot is 200 ahead and the deadline 500 after it, which makes 2000 past kWallAtStart.
    options.deadlineMs = 500;
    Rig rig = MakeRig();
    common::Outcome outcome = RunShoot(rig, options);
    FireCommand sent = scripted_.LastFire();
    EXPECT_EQ(outcome.status, kSomeFailedStatus);
    EXPECT_NE(outcome.out.find("{\"shot\":\"" + sent.id + "\",\"at_ms\":" + std::to_string(*sent.atMs)),
              std::string::npos)
        << outcome.out;
    // A quarter is exact in binary, so it comes through the addition to a large wall time and the
    // subtraction again without stray digits.
    EXPECT_NE(outcome.out.find("\"offset_ms\":0.25"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("{\"node\":\"b\",\"outcome\":\"missing\",\"why\":\"no answer in 0.5 s\",\"missing_ms\":1800000002000}"),
              std::string::npos)
        << outcome.out;
    // The whole shot is one line ending in a newline, so that a reader can take the output line by
    // line.
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1);
}

TEST_F(CommandsTest, SetSaysPerNodeWhatWasAppliedAndWhatRefused) {
    scripted_.Status("a", true);
    scripted_.Status("b", true);
    scripted_.Status("c", true);
    // The ASSERTs in here return from this callback only. If one fails, no node answers and the
    // command runs on to its deadline with the test already marked failed.
    scripted_.onCommand = [this](const std::string& payload) {
        Command command;
        std::string error;
        ASSERT_TRUE(DecodeCommand(payload, &command, &error)) << error;
        ASSERT_EQ(command.type, Command::Type::Set);
        EXPECT_EQ(command.set.settings.shutter, 5);
        SetResult a{command.set.id, "a", {"shutter", "comment"}, "", 0, "REMOTE_OK", ""};
        // A refusal part way: shutter was applied before comment was turned down, and the output
        // has to tell both.
        SetResult b{command.set.id, "b", {"shutter"}, "comment", 3, "REMOTE_INVALID", "too long"};
        scripted_.Deliver(50, ResultTopic("a"), Encode(a));
        scripted_.Deliver(60, ResultTopic("b"), Encode(b));
    };
    RigOptions options;
    options.verb = Verb::Set;
    options.settings.shutter = 5;
    options.settings.comment = "x";
    options.deadlineMs = 1000;
    Rig rig = MakeRig();
    common::Outcome outcome = RunSet(rig, options);
    EXPECT_EQ(outcome.status, kSomeFailedStatus);
    // Compared whole, so the order of the nodes, the padding of their names and the wording are
    // all fixed here. c never answers and is named once the 1000 ms are over.
    EXPECT_EQ(outcome.out,
              "a     applied shutter, comment\n"
              "b     failed at comment: REMOTE_INVALID: too long (applied shutter)\n"
              "c     missing (no answer in 1 s)\n");
    EXPECT_EQ(outcome.err, "quenby-rig: missing: c; failed: b\n");
}

TEST_F(CommandsTest, WhatANodeSaysReachesTheTerminalWithoutItsControlBytes) {
    // A clear screen and a window title in a set's answer, a cursor move
    // (as UTF-8's C1 CSI) in a shot's path and a status's host.
    const std::string clear = "\x1b[2J\x1b]0;owned\x07";
    // Two literals on purpose: in one, the hex escape would go on to take the "2" of "2J" as
    // another digit.
    const std::string csi = "\xc2\x9b" "2J";
    NodeStatus status;
    status.node = "a";
    status.online = true;
    status.host = "run" + csi;
    status.lastShot = "S\r";
    // Queued again before each of the three commands, because Next removes a message once it is
    // handed over; the scripted broker does not keep retained ones for a later subscriber.
    scripted_.Deliver(0, StatusTopic("a"), Encode(status), true);
    scripted_.onCommand = [&](const std::string& payload) {
        Command command;
        std::string error;
        ASSERT_TRUE(DecodeCommand(payload, &command, &error)) << error;
        if (command.type == Command::Type::Set) {
            SetResult a{command.set.id, "a", {"shutter" + clear}, "comment", 3, "REMOTE_INVALID", "no" + clear};
            scripted_.Deliver(50, ResultTopic("a"), Encode(a));
        } else {
            scripted_.Answer("a", FireOutcome::Saved, 210);
        }
    };
    RigOptions set;
    set.verb = Verb::Set;
    set.settings.shutter = 5;
    std::vector<std::string> outputs;
    {
        Rig rig = MakeRig();
        outputs.push_back(RunSet(rig, set).out);
    }
    scripted_.Deliver(0, StatusTopic("a"), Encode(status), true);
    {
        Rig rig = MakeRig();
        outputs.push_back(RunNodes(rig, RigOptions{}).out);
    }
    scripted_.Deliver(0, StatusTopic("a"), Encode(status), true);
    // Replaces the first callback for the shot, so that the path in the answer can carry control
    // bytes, which Answer would not put there.
    scripted_.onCommand = [this, csi](const std::string&) {
        FireCommand command = scripted_.LastFire();
        FireResult result;
        result.id = command.id;
        result.node = "a";
        result.outcome = FireOutcome::Saved;
        result.code = "REMOTE_OK";
        result.path = "/p/" + csi + "\x1b[A.jpg";
        // The time may be dereferenced because ShootOptions leaves `now` unset, so the command
        // carries a time.
        result.releasedMs = static_cast<double>(*command.atMs);
        scripted_.Deliver(210, ResultTopic("a"), Encode(result));
    };
    {
        Rig rig = MakeRig();
        outputs.push_back(RunShoot(rig, ShootOptions()).out);
    }
    for (const std::string& out : outputs) {
        SCOPED_TRACE(out);
        for (char c : out) {
            // Plain char may be signed; without the cast, bytes from 0x80 up could compare as
            // negative and fail the range test.
            unsigned char byte = static_cast<unsigned char>(c);
            // Newlines are the command's own and allowed. Otherwise nothing below 0x20, no DEL,
            // and no 0x9b, the single-byte form of the sequence ESC [.
            EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7f && byte != 0x9b)) << static_cast<int>(byte);
        }
    }
    // Each control byte becomes one question mark and the printable rest stays: the two escapes
    // and the bell give three marks.
    EXPECT_NE(outputs[0].find("applied shutter?[2J?]0;owned?"), std::string::npos) << outputs[0];
    // Two marks for one character: 0xc2 and 0x9b are each replaced. The loop above would let a
    // lone 0xc2 pass, so this is the check that covers it.
    EXPECT_NE(outputs[1].find("run??2J"), std::string::npos) << outputs[1];
    EXPECT_NE(outputs[2].find("/p/??2J?[A.jpg"), std::string::npos) << outputs[2];
}

TEST_F(CommandsTest, NodesTableFromTheRetainedStatuses) {
    // Arrives before cam1 but is listed after it: the table goes by name, not by arrival.
    scripted_.Status("cam2", true, 10);
    scripted_.Status("cam1", false, 100);
    scripted_.Status("late", true, 5000);  // after the gathering's bound
    // Kept, its time 20 s old: this clock may be ahead of the node's, so it
    // counts as a beat old, not as gone.
    scripted_.Status("cam3", true, 20, false, 5, 20000);
    Rig rig = MakeRig();
    RigOptions options;
    common::Outcome outcome = RunNodes(rig, options);
    EXPECT_EQ(outcome.status, 0);
    // The exact table. "late" is absent because its status falls due at 6000 on the clock, after
    // gathering has ended; what a node has not told shows as a dash, or as "unknown" for the clock
    // of one that is online.
    EXPECT_EQ(outcome.out,
              "NODE  ONLINE  HOST     FREE DISK  CLOCK    LAST SHOT\n"
              "cam1  no      -        -          -        -\n"
              "cam2  yes     running  -          unknown  -\n"
              "cam3  yes     running  -          unknown  -\n");
    // Gathering statuses may take two seconds at most, even with another message still on its way.
    EXPECT_LE(scripted_.mono, 1000 + 2000);
}

TEST_F(CommandsTest, LapseFiresOnAGridAndCountsOverTheRun) {
    scripted_.Status("a", true);
    scripted_.Status("b", true);
    int shots = 0;
    scripted_.onCommand = [this, &shots](const std::string&) {
        ++shots;
        scripted_.Answer("a", FireOutcome::Saved, 200);
        // b misses the second frame only.
        if (shots != 2) scripted_.Answer("b", FireOutcome::Saved, 210);
    };
    RigOptions options;
    options.verb = Verb::Lapse;
    options.everyMs = 5000;
    options.frames = 3;
    // Less than the 5000 ms between frames, so waiting out b in the second frame is over before
    // the third is due and the grid is not disturbed.
    options.deadlineMs = 2000;
    Rig rig = MakeRig();
    common::Outcome outcome = RunLapse(rig, options);
    EXPECT_EQ(outcome.status, kSomeFailedStatus);
    ASSERT_EQ(scripted_.published.size(), 3u);
    std::vector<std::int64_t> times;
    std::vector<std::string> ids;
    for (const auto& [topic, payload] : scripted_.published) {
        Command command;
        std::string error;
        ASSERT_TRUE(DecodeCommand(payload, &command, &error));
        times.push_back(*command.fire.atMs);
        ids.push_back(command.fire.id);
    }
    // The shots' own times are compared, not the times of sending: the interval must hold even
    // though the second frame took its full deadline and the others did not.
    EXPECT_EQ(times[1] - times[0], 5000);
    EXPECT_EQ(times[2] - times[1], 5000);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    // Both nodes answer with the same default offset of 0.5 ms, hence a spread of 0.0. The second
    // frame has a single release and its line shows no spread.
    EXPECT_NE(outcome.out.find("frame 1/3  " + ids[0] + "  2 of 2 saved  spread 0.0 ms\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("frame 2/3  " + ids[1] + "  1 of 2 saved, 1 missing\n"), std::string::npos)
        << outcome.out;
    // One shortfall in three frames is enough for kSomeFailedStatus, and the error names the frame
    // along with the node.
    EXPECT_EQ(outcome.err, "quenby-rig: frame 2: missing: b\n");
}

// A stop that comes when asked to, and waits on the scripted clock.
class ScriptedStop final : public common::StopToken {
public:
    bool Requested() override { return requested; }
    // Once a stop is requested the wait returns at once and the clock stands still; otherwise it
    // jumps straight to the deadline.
    void Wait(base::Clock& clock, std::int64_t deadlineMs) override {
        if (!requested) clock.SleepUntil(deadlineMs);
    }
    bool requested = false;
};

TEST_F(CommandsTest, ALapseStoppedEndsAfterTheShotUnderWay) {
    scripted_.Status("a", true);
    ScriptedStop stop;
    scripted_.onCommand = [this, &stop](const std::string&) {
        scripted_.Answer("a", FireOutcome::Saved, 200);
        // Publish records the command before this runs, so a size of 2 means the second shot is
        // the one being answered. Its answer is already queued and must still be counted.
        if (scripted_.published.size() == 2) stop.requested = true;  // Ctrl+C during the second shot
    };
    RigOptions options;
    options.verb = Verb::Lapse;
    options.everyMs = 60000;
    options.frames = 100;
    Rig rig = MakeRig();
    // Only the address is handed over, so `stop` has to outlive the run; here both are locals of
    // the test.
    rig.stop = &stop;
    common::Outcome outcome = RunLapse(rig, options);
    EXPECT_EQ(scripted_.published.size(), 2u);
    // Stopping is not a failure in itself: the status speaks of the frames taken, and the note on
    // the stop goes to the error text.
    EXPECT_EQ(outcome.status, 0) << "both frames taken are whole";
    EXPECT_EQ(outcome.err, "quenby-rig: stopped after 2 of 100 frames\n");
    EXPECT_NE(outcome.out.find("frame 2/100"), std::string::npos) << outcome.out;
    // Two frames need one interval, so 81000 leaves 20 seconds to spare. The third frame's time
    // lies two intervals after the first, past 120000.
    EXPECT_LT(scripted_.mono, 1000 + 60000 + 20000) << "not waited for the third frame's time";
}

TEST_F(CommandsTest, TheSpreadOfAFramesReleases) {
    scripted_.Status("a", true);
    scripted_.Status("b", true);
    scripted_.onCommand = [this](const std::string&) {
        scripted_.Answer("a", FireOutcome::Saved, 200, 0.3);
        scripted_.Answer("b", FireOutcome::Saved, 200, -0.9);
    };
    RigOptions options;
    options.verb = Verb::Lapse;
    options.everyMs = 1000;
    options.frames = 1;
    Rig rig = MakeRig();
    common::Outcome outcome = RunLapse(rig, options);
    // The spread is the latest release less the earliest: 0.3 - (-0.9) = 1.2. Taking offsets
    // without their sign would give 0.6.
    EXPECT_NE(outcome.out.find("2 of 2 saved  spread 1.2 ms\n"), std::string::npos) << outcome.out;
}

TEST(UtcTimeTest, TheTimeOfDayAPersonReads) {
    EXPECT_EQ(UtcTime(0), "00:00:00.000 UTC");
    // Whole days are dropped: 1798832112 seconds leave 70512 after the last midnight, which is 19
    // h, 35 min and 12 s, and the 200 ms are kept.
    EXPECT_EQ(UtcTime(1798832112200), "19:35:12.200 UTC");
    // The last millisecond of a day, where rounding up would show an hour of 24 or jump to the
    // next day.
    EXPECT_EQ(UtcTime(86399999), "23:59:59.999 UTC");
}

// ---- the pictures brought home ------------------------------------------------------------

using testing::PictureServer;

// The seed is fixed and the generator's output is laid down by the C++ standard, so each call
// gives the same 300004 bytes. Being random they include zeros and line ends, which any handling
// as text would spoil.
std::string Picture() {
    std::mt19937 random(7);
    std::string bytes = "\xff\xd8\xff\xe0";
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(random() & 0xff));
    return bytes;
}

// Opened in binary so that no line ends are translated. A file that cannot be opened gives an
// empty string, which then fails the comparison with the picture.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Bare file names at any depth, without their folders, so two files of the same name in different
// folders show as two equal entries. A folder that does not exist counts as empty, as after a run
// that brought nothing home.
std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

class GatherTest : public ::testing::Test {
protected:
    GatherTest() {
        // The random suffix keeps tests that run at the same time out of each other's folder. Only
        // the name is made here, not the folder.
        dir_ = std::filesystem::temp_directory_path() / ("quenby-gather-" + std::to_string(std::random_device()()));
    }
    ~GatherTest() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

struct GatherCase {
    const char* what;
    std::string tokenGiven;  // the controller's token for the node
    bool shaMatches;
    bool home;
    const char* words;  // in the line when not home
};

TEST_F(GatherTest, APictureIsKeptOnlyWhenItsShaMatches) {
    const std::string picture = Picture();
    PictureServer server("secret-token", picture);
    const std::vector<GatherCase> cases = {
        {"verified", "secret-token", true, true, ""},
        {"another picture than the node said", "secret-token", false, false, "not the one the node saved"},
        {"the token refused", "wrong", true, false, "HTTP 401 (the token was refused)"},
        {"no token for the node", "", true, false, "no picture token"},
    };
    for (const GatherCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture cleans up only at the end of the test, so a file left by one case would
        // otherwise be counted in the next.
        std::filesystem::remove_all(dir_);
        ScriptedRig scripted;
        scripted.picturesUrl = server.Url();
        scripted.picture = picture;
        // The server sends the same bytes in every case; only the hash the node claims changes.
        // The claimed size stays right, so the hash alone can give the mismatch away.
        scripted.pictureSha = c.shaMatches ? Sha256Hex(picture) : Sha256Hex(picture + "x");
        scripted.Status("cam1", true);
        scripted.onCommand = [&scripted](const std::string&) { scripted.Answer("cam1", FireOutcome::Saved, 200); };
        Rig rig{scripted, scripted, {}, {}, {}};
        // For the last case the node has no entry at all, rather than an empty token.
        if (!c.tokenGiven.empty()) rig.tokens["cam1"] = c.tokenGiven;
        RigOptions options = ShootOptions();
        options.gatherDir = dir_.string();
        common::Outcome outcome = RunShoot(rig, options);
        std::string id = scripted.LastFire().id;
        // A picture lands in a folder named after the shot's id, as the node's name with .jpg, so
        // neither further shots nor other nodes overwrite it.
        std::filesystem::path home = dir_ / id / "cam1.jpg";
        if (c.home) {
            EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
            EXPECT_NE(outcome.out.find("-> " + home.string()), std::string::npos) << outcome.out;
            EXPECT_EQ(ReadAll(home), picture);
            // The picture is the only file under the folder, so no temporary one is left beside
            // it.
            EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{"cam1.jpg"});
        } else {
            // The node did save its shot, but with gathering asked for a picture that does not
            // come home counts as a failure, and this was the only node. It is named as failed,
            // not missing, since it answered.
            EXPECT_EQ(outcome.status, kNoneSucceededStatus);
            EXPECT_NE(outcome.out.find(c.words), std::string::npos) << outcome.out;
            EXPECT_EQ(outcome.err, "quenby-rig: failed: cam1\n");
            // Nothing half-fetched stays behind either.
            EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{});
        }
    }
}

TEST_F(GatherTest, ManyPicturesAtOnceEachUnderItsNode) {
    const std::string picture = Picture();
    PictureServer server("t", picture);
    ScriptedRig scripted;
    scripted.picturesUrl = server.Url();
    scripted.picture = picture;
    scripted.pictureSha = Sha256Hex(picture);
    Rig rig{scripted, scripted, {}, {}, {}};
    // Fewer than the ten pictures to come, so some fetches have to wait for others to finish; all
    // ten must still arrive.
    rig.gatherLimits.atOnce = 3;
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        std::string node = "cam" + std::to_string(i);
        names.push_back(node + ".jpg");
        scripted.Status(node, true);
        rig.tokens[node] = "t";
    }
    std::sort(names.begin(), names.end());
    scripted.onCommand = [&scripted](const std::string&) {
        // Answers one millisecond apart, so the pictures become ready at nearly the same time.
        for (int i = 0; i < 10; ++i) scripted.Answer("cam" + std::to_string(i), FireOutcome::Saved, 100 + i);
    };
    RigOptions options = ShootOptions();
    options.gatherDir = dir_.string();
    common::Outcome outcome = RunShoot(rig, options);
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(FilesIn(dir_), names);
}

TEST(PictureAtTest, OnlyPlainAddressesAreFetchedFrom) {
    struct Case {
        const char* base;
        const char* url;
        bool ok;
        const char* host;
        const char* port;
    };
    // The base must be http with a numeric port; a closing slash is accepted and the brackets of
    // an IPv6 address are taken off. The path must start with a slash and may hold no "..", no
    // query and no line break, which could otherwise add a header to the request.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8470", "/shots/S1.jpg", true, "127.0.0.1", "8470"},
        {"http://127.0.0.1:8470/", "/shots/S1.jpg", true, "127.0.0.1", "8470"},
        {"http://[::1]:8470", "/shots/S1.jpg", true, "::1", "8470"},
        {"http://cam1.local:80", "/shots/S1.jpg", true, "cam1.local", "80"},
        {"https://127.0.0.1:8470", "/shots/S1.jpg", false, "", ""},
        {"http://127.0.0.1", "/shots/S1.jpg", false, "", ""},
        {"http://127.0.0.1:84x0", "/shots/S1.jpg", false, "", ""},
        {"http://127.0.0.1:8470", "/shots/../../etc/passwd", false, "", ""},
        {"http://127.0.0.1:8470", "/shots/S1.jpg?x=1", false, "", ""},
        {"http://127.0.0.1:8470", "/shots/S1.jpg\r\nX: y", false, "", ""},
        {"http://127.0.0.1:8470", "shots/S1.jpg", false, "", ""},
        {"", "/shots/S1.jpg", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.url);
        PictureAddress address;
        std::string error;
        EXPECT_EQ(PictureAt(c.base, c.url, &address, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(address.host, c.host);
            EXPECT_EQ(address.port, c.port);
            // The target is the path as given, also when the base ends in a slash, so no doubled
            // slash appears.
            EXPECT_EQ(address.target, c.url);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST_F(GatherTest, ANodeThatDoesNotAnswerIsGivenUpOnInTime) {
    // A listener whose connections wait in its backlog: connected, never answered.
    boost::asio::io_context io;
    // Port 0 lets the system choose a free one. The acceptor listens as soon as it is constructed
    // and the system completes connections without accept being called, so the client connects and
    // then hears nothing.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // The target's folder exists beforehand, so that a missing folder cannot be the reason a fetch
    // fails.
    std::filesystem::create_directories(dir_);
    struct Case {
        std::string base;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()), "no answer in time"},
        {"http://127.0.0.1:9", "cannot connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        PictureAddress address;
        std::string error;
        ASSERT_TRUE(PictureAt(c.base, "/shots/S1.jpg", &address, &error));
        // Real time, not the scripted clock: these fetches go through actual sockets.
        auto start = std::chrono::steady_clock::now();
        Fetched fetched = FetchToFile(address, "t", (dir_ / "x").string(), 1000, 500);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(fetched.ok);
        EXPECT_NE(fetched.error.find(c.words), std::string::npos) << fetched.error;
        // Loose on purpose, to hold on a slow machine while still catching a fetch that hangs.
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));
    }
}

}  // namespace
}  // namespace quenby::rig::controller
