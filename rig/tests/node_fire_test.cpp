// quenby-node's work with a fake camera and wall clock: each id fires
// once, also across a restart; a late command is refused; a shot waits
// for its time; the picture is filed with its digest; settings applied
// once; the status published when it changes.
#include "base/clock.h"
#include "rig/node/node.h"
#include "rig/sha256.h"
#include "rig/protocol.h"
#include "rig/tests/node_fakes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

namespace quenby::rig {
namespace {

using testing::CountingCamera;
using testing::FakeWall;
using testing::Published;
using testing::PublishedList;

// A whole number of milliseconds, small enough for a double to hold exactly, so the casts to int64
// and the equality checks on times below lose nothing.
constexpr double kNow = 1798832112000.0;
const std::string kNode = "cam01";

// A file that cannot be opened reads as an empty string, so a picture that is missing fails the
// comparison with its expected content instead of stopping the test.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Without `atMs` the shot is due on receipt, and without `nodes` the command is for whichever node
// gets it. `sentMs` stays at kNow even when a test has moved the wall clock on.
std::string Fire(const std::string& id, std::optional<std::int64_t> atMs = std::nullopt, std::int64_t tolerance = 50,
                 NodeList nodes = std::nullopt) {
    FireCommand command;
    command.id = id;
    command.atMs = atMs;
    command.toleranceMs = tolerance;
    command.nodes = std::move(nodes);
    command.sentMs = static_cast<std::int64_t>(kNow);
    return Encode(command);
}

// The checks are EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
// After a failed decode the caller therefore gets a result with its defaults, and its own checks
// fail as well.
FireResult FireAnswer(const Published& published) {
    Result result;
    std::string error;
    EXPECT_TRUE(DecodeResult(published.payload, &result, &error)) << error << ": " << published.payload;
    EXPECT_EQ(result.type, Result::Type::Fire);
    return result.fire;
}

// One node over fakes that outlive it. Restart replaces only the journal and the node, while the
// folders, the clock, the camera and the published list carry on. What a second run knows of the
// first must therefore come from the disk, and counts of releases and messages run across both
// runs.
class NodeFireTest : public ::testing::Test {
protected:
    void SetUp() override { Start(); }

    // A node as one run of the program has it: its journal read from the folder.
    void Start() {
        journal_ = std::make_unique<node::ShotJournal>();
        std::string error;
        ASSERT_TRUE(journal_->Open(pictures_.str(), &error)) << error;
        node::NodeSettings settings;
        settings.name = kNode;
        settings.picturesDir = pictures_.str();
        settings.picturesUrl = "http://192.0.2.10:8470";
        settings.version = "1.0.0";
        node_ = std::make_unique<node::Node>(settings, camera_, *journal_, wall_, clock_,
                                             [this](const std::string& topic, const std::string& payload, int qos,
                                                    bool retain) { return published_.Add(topic, payload, qos, retain); });
    }
    void Restart() {
        // The node was built on *journal_, so it has to go before the journal does. Start then
        // opens a new journal on the same folder.
        node_.reset();
        journal_.reset();
        Start();
    }
    // Every command given so far is done once the node has stopped.
    std::vector<Published> Results() {
        // Stopping is what makes the count final, but it also ends the taking of commands. A test
        // that has more to send waits with published_.WaitFor instead, or calls Restart
        // afterwards.
        node_->Stop();
        return published_.On(ResultTopic(kNode));
    }

    ::quenby::testing::ScratchDir host_;
    ::quenby::testing::ScratchDir pictures_;
    // Declared before the camera, which keeps a reference to it; the same clock gives the node its
    // time and the camera its release times.
    FakeWall wall_{kNow};
    base::SystemClock clock_;
    CountingCamera camera_{host_.str(), wall_};
    PublishedList published_;
    std::unique_ptr<node::ShotJournal> journal_;
    std::unique_ptr<node::Node> node_;
};

TEST_F(NodeFireTest, ASavedShotIsFiledUnderItsIdWithItsDigest) {
    node_->OnCommand(Fire("S1"));
    std::vector<Published> results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].qos, 1);
    EXPECT_FALSE(results[0].retain);
    FireResult result = FireAnswer(results[0]);
    const std::string filed = (pictures_.path() / "S1.jpg").string();
    EXPECT_EQ(result.outcome, FireOutcome::Saved) << result.message;
    EXPECT_EQ(result.node, kNode);
    EXPECT_EQ(result.path, filed);
    // Only the path is given here; the address in front of it, picturesUrl, is told in the status.
    EXPECT_EQ(result.url, "/shots/S1.jpg");
    EXPECT_EQ(Read(filed), "picture 1");
    // "picture 1" is seven letters, a space and a digit: 9 bytes.
    EXPECT_EQ(result.size, 9u);
    EXPECT_EQ(result.sha256, Sha256Hex("picture 1"));
    ASSERT_TRUE(result.releasedMs);
    // The wall clock has not moved: there was no time to sleep until, and releaseTakesMs is 0.
    EXPECT_DOUBLE_EQ(*result.releasedMs, kNow);
    EXPECT_FALSE(std::filesystem::exists(host_.path() / "IMG_1.JPG")) << "moved, not copied";
    EXPECT_EQ(node_->FiledPath("S1"), filed);
    EXPECT_EQ(node_->FiledPath("S2"), std::nullopt);
}

TEST_F(NodeFireTest, ARepeatedOrReplayedIdFiresOnceAndIsAnsweredOnce) {
    node_->OnCommand(Fire("S1"));
    // Sent right behind the first, which may still be waiting or under way. The one after WaitFor
    // comes when the first is known to be answered, so both moments are tried.
    node_->OnCommand(Fire("S1"));
    published_.WaitFor(ResultTopic(kNode), 1);
    node_->OnCommand(Fire("S1"));
    EXPECT_EQ(Results().size(), 1u);
    Restart();
    node_->OnCommand(Fire("S1"));
    // The same id with another time is still the same shot: the id decides, not the rest of the
    // command.
    node_->OnCommand(Fire("S1", static_cast<std::int64_t>(kNow) + 100));
    EXPECT_EQ(Results().size(), 1u) << "nothing said after the restart either";
    EXPECT_EQ(camera_.releases.load(), 1);
    EXPECT_EQ(Read((pictures_.path() / "S1.jpg").string()), "picture 1");
}

TEST_F(NodeFireTest, ACommandPastItsTimeAndToleranceIsRefusedAsLate) {
    struct Case {
        double lateByMs;  // now - at_ms, at receipt
        bool fired;
    };
    // Lateness equal to the tolerance is still in time. For 50.5 the cast drops the fraction of
    // `at`: with the clock at kNow + 200, kNow + 149.5 becomes kNow + 149, which is 51 ms past and
    // over the 50 allowed.
    const Case cases[] = {{-200, true}, {0, true}, {50, true}, {50.5, false}, {5000, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lateByMs);
        const std::string id = "S" + std::to_string(++n);
        const std::int64_t at = static_cast<std::int64_t>(wall_.NowMs() - c.lateByMs);
        int before = camera_.releases.load();
        node_->OnCommand(Fire(id, at, 50));
        // Results pile up over the cases, so case n waits for n of them and reads the last. This
        // also means the shot before is over when the next case reads the clock and the release
        // count.
        std::vector<Published> results = published_.WaitFor(ResultTopic(kNode), static_cast<std::size_t>(n));
        ASSERT_EQ(results.size(), static_cast<std::size_t>(n));
        FireResult result = FireAnswer(results.back());
        EXPECT_EQ(result.id, id);
        EXPECT_EQ(camera_.releases.load() - before, c.fired ? 1 : 0);
        EXPECT_EQ(result.outcome, c.fired ? FireOutcome::Saved : FireOutcome::Late) << result.message;
        if (!c.fired) {
            EXPECT_EQ(result.code, "LATE");
            EXPECT_FALSE(result.releasedMs);
        }
    }
}

TEST(NodeLateTest, TheEndsOfTheRangeOfAtMs) {
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t atMs;
        std::int64_t toleranceMs;
        bool late;
    };
    // The first two would overflow int64 if the tolerance were simply added to the time, and would
    // then look long past. The third is as far back as int64 goes, and an hour of tolerance does
    // not save it. The last two show that -1 and 0 are taken as real times long gone, not as "no
    // time given".
    const Case cases[] = {
        {kMost, 50, false}, {kMost - 10, 3600 * 1000, false}, {kLeast, 3600 * 1000, true}, {-1, 0, true}, {0, 0, true}};
    for (const Case& c : cases) {
        FireCommand command;
        command.id = "S1";
        command.atMs = c.atMs;
        command.toleranceMs = c.toleranceMs;
        EXPECT_EQ(node::Late(command, kNow), c.late) << c.atMs << " + " << c.toleranceMs;
    }
}

TEST_F(NodeFireTest, AShotWaitsForItsTimeThenReleases) {
    const std::int64_t at = static_cast<std::int64_t>(kNow) + 1500;
    node_->OnCommand(Fire("S1", at));
    std::vector<Published> results = Results();
    ASSERT_EQ(results.size(), 1u);
    // Exactly one sleep, straight to the shot's time. A node that waited in several steps would
    // leave more targets here.
    EXPECT_EQ(wall_.Targets(), std::vector<double>{static_cast<double>(at)});
    // The camera's list has no lock of its own, so it is read only after Results has stopped the
    // node.
    ASSERT_EQ(camera_.releasedAt.size(), 1u);
    EXPECT_DOUBLE_EQ(camera_.releasedAt[0], static_cast<double>(at)) << "released after the wait, not before";
    FireResult result = FireAnswer(results[0]);
    ASSERT_TRUE(result.releasedMs);
    EXPECT_DOUBLE_EQ(*result.releasedMs, static_cast<double>(at));
}

TEST_F(NodeFireTest, AWaitThatEndsPastTheToleranceIsLateNotFired) {
    // Woken 50 ms past its time is still in time; 51 ms past, as after a
    // SIGSTOP or a clock stepped forward, is not.
    const std::pair<double, bool> cases[] = {{0, true}, {50, true}, {51, false}, {600000, false}};
    int n = 0;
    for (const auto& [oversleep, fired] : cases) {
        SCOPED_TRACE(oversleep);
        // Set before the command goes out, because the sleep reads it on waking. With 51, a shot
        // due at now + 1500 wakes at now + 1551, which is 51 ms past its time and over the
        // tolerance of 50, so the lateness has to be judged again after the wait.
        wall_.oversleepMs = oversleep;
        int before = camera_.releases.load();
        node_->OnCommand(Fire("S" + std::to_string(++n), static_cast<std::int64_t>(wall_.NowMs()) + 1500, 50));
        std::vector<Published> results = published_.WaitFor(ResultTopic(kNode), static_cast<std::size_t>(n));
        ASSERT_EQ(results.size(), static_cast<std::size_t>(n));
        FireResult result = FireAnswer(results.back());
        EXPECT_EQ(camera_.releases.load() - before, fired ? 1 : 0);
        EXPECT_EQ(result.outcome, fired ? FireOutcome::Saved : FireOutcome::Late) << result.message;
        if (!fired) {
            EXPECT_EQ(result.code, "LATE");
        }
    }
}

TEST_F(NodeFireTest, AShotTooFarAheadIsRefusedAndHoldsNoOther) {
    // Days ahead, and the furthest int64 has: neither waits, so the shot
    // after them is on time.
    node_->OnCommand(Fire("S1", static_cast<std::int64_t>(kNow) + 3LL * 86400 * 1000));
    node_->OnCommand(Fire("S2", std::numeric_limits<std::int64_t>::max()));
    // Two hours is 7,200,000 ms and is accepted; the three days of S1 are 259,200,000 ms and are
    // not. The limit lies between them, and the test does not say where.
    node_->OnCommand(Fire("S3", static_cast<std::int64_t>(kNow) + 2 * 3600 * 1000));
    std::vector<Published> results = Results();
    ASSERT_EQ(results.size(), 3u);
    std::map<std::string, FireResult> answers;
    // Looked up by id, so that the test does not depend on the order in which refusals and the
    // shot are answered.
    for (const Published& published : results) answers[FireAnswer(published).id] = FireAnswer(published);
    for (const char* id : {"S1", "S2"}) {
        EXPECT_EQ(answers[id].outcome, FireOutcome::Failed) << id;
        EXPECT_EQ(answers[id].code, "TOO_FAR_AHEAD") << id;
    }
    EXPECT_EQ(answers["S3"].outcome, FireOutcome::Saved) << "two hours ahead is waited for";
    EXPECT_EQ(camera_.releases.load(), 1);
}

TEST_F(NodeFireTest, OnReceiptWhenNoTimeIsGiven) {
    node_->OnCommand(Fire("S1"));
    Results();
    // The fake notes a target even when that time has already come, so an empty list means the
    // node did not ask for a sleep at all.
    EXPECT_TRUE(wall_.Targets().empty());
    EXPECT_EQ(camera_.releases.load(), 1);
}

TEST_F(NodeFireTest, ASecondShotWaitsForTheFirstAndMayThenBeLate) {
    // The first release moves the clock from kNow to kNow + 300. The second shot is due at kNow +
    // 10 and good until kNow + 60, so by the time the camera is free it is 240 ms too late.
    camera_.releaseTakesMs = 300;
    node_->OnCommand(Fire("S1"));
    node_->OnCommand(Fire("S2", static_cast<std::int64_t>(kNow) + 10, 50));
    std::vector<Published> results = Results();
    ASSERT_EQ(results.size(), 2u);
    // The second may be found late on receipt already, and answered first.
    std::map<std::string, FireOutcome> outcomes;
    for (const Published& published : results) outcomes[FireAnswer(published).id] = FireAnswer(published).outcome;
    EXPECT_EQ(outcomes["S1"], FireOutcome::Saved);
    EXPECT_EQ(outcomes["S2"], FireOutcome::Late);
    EXPECT_EQ(camera_.releases.load(), 1);
}

TEST_F(NodeFireTest, ACommandForOtherNodesIsIgnoredAndNotRecorded) {
    node_->OnCommand(Fire("S1", std::nullopt, 50, std::vector<std::string>{"cam02", "cam03"}));
    // An id becomes part of the picture's file name, so one that would lead out of the folder is
    // dropped like text that does not parse, without a result.
    node_->OnCommand("{\"type\": \"fire\", \"id\": \"../etc\"}");
    node_->OnCommand("not json");
    EXPECT_FALSE(journal_->Seen("S1"));
    Restart();
    // The same id, now meant for this node, must still fire: ignoring it earlier must not have
    // used it up, neither in memory nor in the journal just read again from disk.
    node_->OnCommand(Fire("S1", std::nullopt, 50, std::vector<std::string>{"cam02", kNode}));
    std::vector<Published> results = Results();
    ASSERT_EQ(results.size(), 1u) << "only the one meant for it";
    EXPECT_EQ(camera_.releases.load(), 1);
}

TEST_F(NodeFireTest, WhatTheHostAnsweredIsTheResult) {
    struct Case {
        RemoteResult release;
        bool cardOnly;
        FireOutcome outcome;
        std::string code;
    };
    // With cardOnly the host answers REMOTE_OK but gives an empty path: the shot was taken and
    // there is no file to move. That has an outcome of its own, neither Saved nor Failed.
    const Case cases[] = {
        {REMOTE_NOT_RUNNING, false, FireOutcome::Failed, "REMOTE_NOT_RUNNING"},
        {REMOTE_NO_CAMERA, false, FireOutcome::Failed, "REMOTE_NO_CAMERA"},
        {REMOTE_OK, true, FireOutcome::CardOnly, "REMOTE_OK"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // These are plain fields that a release reads, so they are changed only between shots; the
        // WaitFor below sees to that for the next round.
        camera_.release = c.release;
        camera_.cardOnly = c.cardOnly;
        node_->OnCommand(Fire("S" + std::to_string(++n)));
        std::vector<Published> results = published_.WaitFor(ResultTopic(kNode), static_cast<std::size_t>(n));
        ASSERT_EQ(results.size(), static_cast<std::size_t>(n));
        FireResult result = FireAnswer(results.back());
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.result, c.release);
        EXPECT_FALSE(result.message.empty());
        EXPECT_TRUE(result.sha256.empty());
    }
}

TEST_F(NodeFireTest, AFileInTheWayIsNeverReplaced) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before the node looks for a free name.
    std::ofstream(pictures_.path() / "S1.jpg") << "someone else's";
    node_->OnCommand(Fire("S1"));
    std::vector<Published> results = Results();
    ASSERT_EQ(results.size(), 1u);
    FireResult result = FireAnswer(results[0]);
    EXPECT_EQ(result.outcome, FireOutcome::Saved);
    EXPECT_EQ(result.path, (pictures_.path() / "S1-1.jpg").string());
    EXPECT_EQ(Read((pictures_.path() / "S1.jpg").string()), "someone else's");
    EXPECT_EQ(node_->FiledPath("S1"), result.path) << "served from the node's list, not by the name";
    Restart();
    EXPECT_EQ(node_->FiledPath("S1"), result.path) << "the list survives a restart";
}

TEST_F(NodeFireTest, AClockFurtherOffThanTheToleranceFlagsThePicture) {
    // This is the tolerance for the clock's offset, not the 50 ms a command allows for its shot:
    // 12 ms off is flagged though it is well within 50. The fixture leaves it at its default,
    // which the cases place between 4.9 and 5.1, whatever the sign. An offset that is not known
    // raises no flag.
    const std::pair<std::optional<double>, bool> cases[] = {
        {std::nullopt, false}, {4.9, false}, {-4.9, false}, {5.1, true}, {-12.0, true}};
    int n = 0;
    for (const auto& [offset, suspect] : cases) {
        node_->Look(offset);
        node_->OnCommand(Fire("S" + std::to_string(++n)));
        std::vector<Published> results = published_.WaitFor(ResultTopic(kNode), static_cast<std::size_t>(n));
        ASSERT_EQ(results.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(FireAnswer(results.back()).clockSuspect, suspect) << offset.value_or(0);
    }
}

TEST_F(NodeFireTest, AStopCutsAShotWaitingForItsTime) {
    // The fake clock would otherwise jump to the shot's time at once and the shot would fire.
    // Held, the sleep ends only when it is cut and then returns false, whether the stop comes
    // before the sleep begins or during it.
    wall_.holdSleeps = true;
    node_->OnCommand(Fire("S1", static_cast<std::int64_t>(kNow) + 60000));
    std::vector<Published> results = Results();
    ASSERT_EQ(results.size(), 1u);
    FireResult result = FireAnswer(results[0]);
    EXPECT_EQ(result.outcome, FireOutcome::Failed);
    EXPECT_EQ(result.code, "NODE_STOPPING");
    EXPECT_EQ(camera_.releases.load(), 0);
    std::vector<Published> statuses = published_.On(StatusTopic(kNode));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().payload, OfflineStatus(kNode)) << "offline last, after the result";
    EXPECT_TRUE(statuses.back().retain);
    node_->OnCommand(Fire("S2"));
    EXPECT_FALSE(journal_->Seen("S2")) << "a command after the stop is not taken";
}

// Results of both kinds go out on the same topic, so the type is checked before the set part is
// read.
SetResult SetAnswer(const Published& published) {
    Result result;
    std::string error;
    EXPECT_TRUE(DecodeResult(published.payload, &result, &error)) << error;
    EXPECT_EQ(result.type, Result::Type::Set);
    return result.set;
}

TEST_F(NodeFireTest, SettingsAreAppliedOncePerId) {
    SetCommand set;
    set.id = "C1";
    set.settings.comment = "take 2";
    set.settings.shutter = 5;
    set.settings.aperture = 3;
    node_->OnCommand(Encode(set));
    node_->OnCommand(Encode(set));
    std::vector<Published> results = Results();
    ASSERT_EQ(results.size(), 1u);
    SetResult result = SetAnswer(results[0]);
    // Shutter, aperture, comment is the node's own order, not the order in which the test filled
    // the fields in. Shutter and aperture go to the camera as two calls, so that each can be
    // reported by itself.
    EXPECT_EQ(result.applied, (std::vector<std::string>{"shutter", "aperture", "comment"}));
    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ(result.code, "REMOTE_OK");
    // -1: the other one left as it is.
    EXPECT_EQ(camera_.settings,
              (std::vector<std::string>{"shutter 5 aperture -1", "shutter -1 aperture 3", "comment take 2"}));
}

TEST_F(NodeFireTest, ACommentTooLongSetsNothing) {
    SetCommand set;
    set.id = "C1";
    set.settings.shutter = 5;
    // One character over the limit. The length has to be checked before the first call to the
    // camera, or the shutter would be changed by a command that is then answered as refused.
    set.settings.comment = std::string(QUENBYLIB_COMMENT_MAX + 1, 'x');
    node_->OnCommand(Encode(set));
    std::vector<Published> results = Results();
    ASSERT_EQ(results.size(), 1u);
    SetResult result = SetAnswer(results[0]);
    EXPECT_TRUE(result.applied.empty());
    EXPECT_EQ(result.code, "REMOTE_COMMENT_TOO_LONG");
    EXPECT_TRUE(camera_.settings.empty()) << "not even the shutter";
}

NodeStatus StatusOf(const Published& published) {
    NodeStatus status;
    std::string error;
    EXPECT_TRUE(DecodeStatus(published.payload, &status, &error)) << error;
    return status;
}

TEST_F(NodeFireTest, TheStatusIsPublishedWhenItChangesAndOnEachConnection) {
    node_->Look(0.2);
    std::vector<Published> statuses = published_.On(StatusTopic(kNode));
    // The first look publishes; starting the node had said nothing yet.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].retain);
    NodeStatus status = StatusOf(statuses[0]);
    EXPECT_TRUE(status.online);
    EXPECT_EQ(status.host, "running");
    EXPECT_EQ(status.picturesUrl, "http://192.0.2.10:8470");
    EXPECT_TRUE(status.freeBytes);
    EXPECT_EQ(status.timeMs, static_cast<std::int64_t>(kNow));
    // The offset moved by 0.05 ms only, which does not count as a change.
    node_->Look(0.25);
    EXPECT_EQ(published_.On(StatusTopic(kNode)).size(), 1u) << "nothing worth saying changed";
    camera_.ping = REMOTE_NO_CAMERA;
    node_->Look(0.25);
    statuses = published_.On(StatusTopic(kNode));
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(StatusOf(statuses[1]).host, "no camera");
    EXPECT_EQ(StatusOf(statuses[1]).code, "REMOTE_NO_CAMERA");
    // Said again though nothing changed: a retained will sent out while the node was away would
    // otherwise stand as its status.
    node_->OnConnected();
    EXPECT_EQ(published_.On(StatusTopic(kNode)).size(), 3u);
    node_->OnCommand(Fire("S1"));
    published_.WaitFor(ResultTopic(kNode), 1);
    // The status naming the last shot may come after the shot's result, so it is waited for
    // separately.
    statuses = published_.WaitFor(StatusTopic(kNode), 4);
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(StatusOf(statuses[3]).lastShot, "S1");
}

TEST_F(NodeFireTest, TheStatusIsSaidAgainEveryHalfKeepaliveAndNotWhenStopped) {
    ::quenby::testing::FakeClock clock;
    PublishedList beats;
    std::string error;
    // A journal, folder and list of its own, because the fixture's node already has its journal
    // open in pictures_. The camera and the wall clock are shared, which is harmless as the other
    // node is given nothing to do here.
    node::ShotJournal journal;
    ::quenby::testing::ScratchDir pictures;
    ASSERT_TRUE(journal.Open(pictures.str(), &error)) << error;
    node::NodeSettings settings;
    settings.name = kNode;
    settings.picturesDir = pictures.str();
    settings.keepaliveS = 6;
    node::Node node(settings, camera_, journal, wall_, clock,
                    [&beats](const std::string& topic, const std::string& payload, int qos, bool retain) {
                        return beats.Add(topic, payload, qos, retain);
                    });
    node.Beat();
    EXPECT_TRUE(beats.On(StatusTopic(kNode)).empty()) << "nothing to repeat before the first status";
    node.Look(std::nullopt);
    ASSERT_EQ(beats.On(StatusTopic(kNode)).size(), 1u);
    EXPECT_EQ(StatusOf(beats.On(StatusTopic(kNode))[0]).keepaliveS, 6);
    // Half of 6 s is 3000 ms. One millisecond short of it nothing is said, and the next one brings
    // the beat.
    clock.Advance(2999);
    node.Beat();
    EXPECT_EQ(beats.On(StatusTopic(kNode)).size(), 1u);
    clock.Advance(1);
    // The two clocks are moved separately: `clock` decides when a beat is due, and the wall clock
    // only supplies the time written in it.
    wall_.Advance(3000);
    node.Beat();
    std::vector<Published> statuses = beats.On(StatusTopic(kNode));
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_TRUE(statuses[1].retain);
    EXPECT_EQ(statuses[1].qos, 0) << "a beat is not kept for a connection that is down";
    EXPECT_EQ(StatusOf(statuses[1]).timeMs, static_cast<std::int64_t>(kNow) + 3000);
    // A change said meanwhile counts as the beat.
    clock.Advance(2000);
    camera_.ping = REMOTE_NO_CAMERA;
    node.Look(std::nullopt);
    // Now 3500 ms have passed since the last beat but only 1500 since the change was published. A
    // third beat here would mean that the node counts from beats alone.
    clock.Advance(1500);
    node.Beat();
    EXPECT_EQ(beats.On(StatusTopic(kNode)).size(), 3u);
    node.Stop();
    clock.Advance(60000);
    node.Beat();
    statuses = beats.On(StatusTopic(kNode));
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_FALSE(StatusOf(statuses[3]).online) << "the goodbye is the last word";
}

// What counts as news between two looks. The time alone must not, as it differs at each look and
// would have the status published every time.
TEST(NodeStatusTest, SmallMovesAreNotNews) {
    NodeStatus a;
    a.node = kNode;
    a.freeBytes = 1000000000;
    a.clockOffsetMs = 0.30;
    NodeStatus b = a;
    b.timeMs = 5;
    // 4096 bytes less is no news, while the 2 MiB less further down is; the threshold lies
    // somewhere between.
    b.freeBytes = 1000000000 - 4096;
    b.clockOffsetMs = 0.35;
    EXPECT_FALSE(node::StatusChanged(a, b));
    // Each case starts again from b, which differs from a only in ways that do not count, so the
    // one field changed next decides the answer.
    NodeStatus c = b;
    // Losing the offset altogether is news, however small the value was.
    c.clockOffsetMs = std::nullopt;
    EXPECT_TRUE(node::StatusChanged(a, c));
    c = b;
    c.freeBytes = 1000000000 - 2 * 1024 * 1024;
    EXPECT_TRUE(node::StatusChanged(a, c));
    c = b;
    c.host = "busy";
    EXPECT_TRUE(node::StatusChanged(a, c));
}

}  // namespace
}  // namespace quenby::rig
