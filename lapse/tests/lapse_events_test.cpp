// The engine's typed events, as a face other than quenby-lapse's printer
// takes them: options filled in directly, the kind, frame number and fields
// of each event, with a fake clock, camera and hooks.
#include "common/lapse/lapse_run.h"
#include "lapse/tests/run_fakes.h"
#include "tests/support/files.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_world.h"
#include "common/local_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quenby::lapse {

// Failures name the enumerators by number, not as bytes.
void PrintTo(EventKind kind, std::ostream* os) { *os << "EventKind " << static_cast<int>(kind); }
void PrintTo(Channel channel, std::ostream* os) { *os << "Channel " << static_cast<int>(channel); }
void PrintTo(LatestOutcome latest, std::ostream* os) { *os << "LatestOutcome " << static_cast<int>(latest); }

namespace {

namespace fs = std::filesystem;
using quenby::testing::ReadFile;
using testing::FakeClock;
using testing::ScratchDir;

// Every event, and what --latest held when each frame was told filed.
class RecordingEvents final : public LapseEvents {
public:
    void On(const LapseEvent& event) override {
        events.push_back(event);
        if (event.kind == EventKind::FrameFiled && event.latest == LatestOutcome::Updated) {
            latestWhenFiled.push_back(ReadFile(latest));
        }
    }
    // Kind and frame number of each event but the status line's.
    std::vector<std::pair<EventKind, std::int64_t>> Steps() const {
        std::vector<std::pair<EventKind, std::int64_t>> steps;
        for (const LapseEvent& event : events) {
            if (event.kind != EventKind::Status) steps.emplace_back(event.kind, event.frame);
        }
        return steps;
    }
    const LapseEvent& First(EventKind kind, std::int64_t frame) const {
        for (const LapseEvent& event : events) {
            if (event.kind == kind && event.frame == frame) return event;
        }
        ADD_FAILURE() << "no such event for frame " << frame;
        return events.front();
    }

    std::vector<LapseEvent> events;
    fs::path latest;
    std::vector<std::string> latestWhenFiled;
};

using Steps = std::vector<std::pair<EventKind, std::int64_t>>;

class LapseEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::SetEnv("TZ", "UTC0");
        common::LoadTimeZone();
        options_.everyMs = 10'000;
        options_.end = End::Frames;
        options_.pattern = archive_.str() + "/%02n.jpg";
    }

    int Run(bool status = false, bool withHooks = false) {
        EXPECT_FALSE(CheckOptions(options_).has_value()) << CheckOptions(options_)->words;
        RunSeams seams{clock_, camera_, events_, stop_, withHooks ? &hooks_ : nullptr, status, whereLooked_};
        return RunLapse(options_, seams);
    }

    ScratchDir host_;
    ScratchDir archive_;
    FakeClock clock_;
    FakeCamera camera_{clock_, host_.path()};
    FakeStop stop_{clock_};
    FakeHooks hooks_{clock_};
    RecordingEvents events_;
    Options options_;
    std::function<std::vector<std::string>()> whereLooked_;
};

// A frame filed, one failed, the host gone and back (a slot passed over
// meanwhile, which counts as a frame), and one more filed.
TEST_F(LapseEventsTest, ARunStepByStep) {
    options_.frames = 5;
    options_.onError = ErrorPolicy::Continue;
    camera_.takes = {Take{}, Take{REMOTE_NO_CAMERA, 20}, Take{REMOTE_NOT_RUNNING, 5}};
    camera_.pings = std::deque<RemoteResult>(6, REMOTE_NOT_RUNNING);
    whereLooked_ = [] { return std::vector<std::string>{"looked for the host in one place"}; };
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(events_.Steps(), (Steps{
                                   {EventKind::Started, 0},
                                   {EventKind::FrameStarted, 1},
                                   {EventKind::FrameFiled, 1},
                                   {EventKind::FrameEnded, 1},
                                   {EventKind::FrameStarted, 2},
                                   {EventKind::FrameFailed, 2},
                                   {EventKind::FrameEnded, 2},
                                   {EventKind::FrameStarted, 3},
                                   {EventKind::FrameFailed, 3},
                                   {EventKind::WhereLooked, 3},
                                   {EventKind::FrameEnded, 3},
                                   {EventKind::HostLost, 3},
                                   {EventKind::HostBack, 0},
                                   {EventKind::FrameStarted, 4},
                                   {EventKind::FrameFiled, 4},
                                   {EventKind::FrameEnded, 4},
                                   {EventKind::Finished, 0},
                               }));

    const LapseEvent& filed = events_.First(EventKind::FrameFiled, 1);
    EXPECT_EQ(filed.path, archive_.str() + "/01.jpg");
    EXPECT_EQ(ReadFile(filed.path), "picture 1");
    EXPECT_EQ(filed.channel, Channel::Progress);
    EXPECT_EQ(filed.latest, LatestOutcome::None);
    EXPECT_EQ(filed.text, "2023-11-14 22:13:20 frame 1: " + filed.path + " (+0 ms)");

    const LapseEvent& failed = events_.First(EventKind::FrameFailed, 2);
    EXPECT_EQ(failed.result, REMOTE_NO_CAMERA);
    EXPECT_EQ(failed.words, "the camera is not connected (2)");
    EXPECT_EQ(failed.channel, Channel::Problem);
    EXPECT_EQ(events_.First(EventKind::FrameEnded, 2).result, REMOTE_NO_CAMERA);
    EXPECT_TRUE(events_.First(EventKind::FrameEnded, 2).path.empty());

    EXPECT_EQ(events_.First(EventKind::FrameFailed, 3).result, REMOTE_NOT_RUNNING);
    EXPECT_EQ(events_.First(EventKind::WhereLooked, 3).text, "2023-11-14 22:13:40 looked for the host in one place");
    EXPECT_EQ(events_.First(EventKind::HostLost, 3).result, REMOTE_NOT_RUNNING);
    const LapseEvent& back = events_.First(EventKind::HostBack, 0);
    EXPECT_EQ(back.skipped, 1);
    EXPECT_EQ(back.text, "2023-11-14 22:13:54 the host is back after 14 s; skipped 1 slot(s)");
    EXPECT_EQ(events_.First(EventKind::FrameFiled, 4).path, archive_.str() + "/04.jpg");

    const LapseEvent& finished = events_.events.back();
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_EQ(finished.channel, Channel::Headline);
    EXPECT_EQ(finished.text.rfind("quenby-lapse: done; taken 2, failed 2, late 0, skipped slots 1", 0), 0u)
        << finished.text;
}

// How each way a run ends is told: the last event is Finished, with the
// status RunLapse returns, whatever came before it.
TEST_F(LapseEventsTest, EveryRunEndsInFinishedWithItsStatus) {
    struct Case {
        const char* what;
        std::function<void(Options&, FakeCamera&)> set;
        int status;
        EventKind before;     // the event just before Finished
        Channel finishedOn;   // its line's channel: none when the run never began
    };
    const Case cases[] = {
        {"frames taken", [](Options&, FakeCamera&) {}, 0, EventKind::FrameEnded, Channel::Headline},
        {"a failed frame",
         [](Options&, FakeCamera& camera) { camera.takes = {Take{REMOTE_FAILED, 20}}; },
         REMOTE_FAILED, EventKind::FrameEnded, Channel::Headline},
        {"an --until passed",
         [](Options& o, FakeCamera&) {
             o.end = End::Until;
             o.until = UntilTime{true, 2023, 11, 14, 22, 0, 0};
             o.untilText = "2023-11-14 22:00";
         },
         kExitUsage, EventKind::Refused, Channel::None},
        {"no host",
         [](Options& o, FakeCamera& camera) {
             camera.standingPing = REMOTE_NOT_RUNNING;
             o.waitForHostMs = 3000;
         },
         REMOTE_NOT_RUNNING, EventKind::GaveUp, Channel::None},
        {"no frame taken",
         [](Options& o, FakeCamera& camera) {
             o.onError = ErrorPolicy::Continue;
             camera.takes = {Take{REMOTE_NOT_RUNNING, 5}};
             camera.standingPing = REMOTE_NOT_RUNNING;
         },
         kExitNoFrame, EventKind::HostLost, Channel::Headline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_.events.clear();
        clock_ = FakeClock{};
        camera_.takes.clear();
        camera_.standingPing = REMOTE_OK;
        options_ = Options{};
        SetUp();
        options_.frames = 2;
        c.set(options_, camera_);
        EXPECT_EQ(Run(), c.status);
        ASSERT_GE(events_.events.size(), 2u);
        EXPECT_EQ(events_.events.back().kind, EventKind::Finished);
        EXPECT_EQ(events_.events.back().exitStatus, c.status);
        EXPECT_EQ(events_.events.back().channel, c.finishedOn);
        EXPECT_EQ(events_.events[events_.events.size() - 2].kind, c.before);
    }
}

// A frame is told filed once --latest holds it, so that whoever hears of
// it finds it there; one not replaced says so in the event.
TEST_F(LapseEventsTest, FrameFiledSaysWhatBecameOfLatest) {
    options_.frames = 3;
    options_.onError = ErrorPolicy::Continue;
    const fs::path latest = archive_.path() / "www" / "latest.jpg";
    fs::create_directory(latest.parent_path());
    options_.latest = latest.string();
    events_.latest = latest;
    auto block = [&] {
        fs::remove(latest);
        fs::create_directories(latest / "occupied");
    };
    camera_.takes = {Take{}, Take{}, Take{REMOTE_OK, 300, false, block}};
    EXPECT_EQ(Run(), kExitFileError);
    EXPECT_EQ(events_.First(EventKind::FrameFiled, 1).latest, LatestOutcome::Updated);
    EXPECT_EQ(events_.First(EventKind::FrameFiled, 2).latest, LatestOutcome::Updated);
    EXPECT_EQ(events_.First(EventKind::FrameFiled, 3).latest, LatestOutcome::NotUpdated);
    EXPECT_EQ(events_.latestWhenFiled, (std::vector<std::string>{"picture 1", "picture 2"}));
    const LapseEvent& refused = events_.First(EventKind::LatestNotUpdated, 3);
    EXPECT_EQ(refused.channel, Channel::Problem);
    EXPECT_FALSE(refused.words.empty());
    EXPECT_EQ(events_.First(EventKind::FrameEnded, 2).result, REMOTE_OK);
    EXPECT_EQ(events_.First(EventKind::FrameEnded, 3).result, kExitFileError);
}

// The hooks' events carry the frame of the hook, not of the frame under
// way; one that did its job is a detail, one that failed a problem.
TEST_F(LapseEventsTest, HookEventsNameTheirFrame) {
    options_.frames = 2;
    hooks_.lasts = {15000, 25000};
    hooks_.status = 3;
    EXPECT_EQ(Run(false, true), kExitHookFailed);
    Steps hooks;
    for (const auto& step : events_.Steps()) {
        if (step.first == EventKind::HookRunning || step.first == EventKind::HookEnded ||
            step.first == EventKind::HooksAwaited || step.first == EventKind::HookLeftRunning ||
            step.first == EventKind::FrameStarted) {
            hooks.push_back(step);
        }
    }
    EXPECT_EQ(hooks, (Steps{
                         {EventKind::FrameStarted, 1},
                         {EventKind::HookRunning, 1},
                         {EventKind::FrameStarted, 2},
                         {EventKind::HooksAwaited, 0},
                         {EventKind::HookEnded, 1},
                         {EventKind::HookLeftRunning, 2},
                     }));
    EXPECT_EQ(events_.First(EventKind::HooksAwaited, 0).count, 2);
    const LapseEvent& ended = events_.First(EventKind::HookEnded, 1);
    EXPECT_FALSE(ended.ok);
    EXPECT_EQ(ended.channel, Channel::Problem);
    EXPECT_EQ(ended.words, "exited with status 3");
}

// A night's run would print a line a frame for hooks that did their job:
// the event says it is a detail, for a face to show or not.
TEST_F(LapseEventsTest, HookThatDidItsJobIsADetail) {
    options_.frames = 1;
    hooks_.lasts = {200};
    EXPECT_EQ(Run(false, true), 0);
    const LapseEvent& ended = events_.First(EventKind::HookEnded, 1);
    EXPECT_TRUE(ended.ok);
    EXPECT_EQ(ended.channel, Channel::Detail);
    EXPECT_EQ(ended.words, "exited with status 0");
}

// Status events come only when asked for: without a status line to feed,
// a wait is one sleep to its end.
TEST_F(LapseEventsTest, StatusOnlyWhenAskedFor) {
    options_.frames = 2;
    EXPECT_EQ(Run(false), 0);
    EXPECT_EQ(std::count_if(events_.events.begin(), events_.events.end(),
                            [](const LapseEvent& e) { return e.kind == EventKind::Status; }),
              0);
    EXPECT_EQ(clock_.sleeps, std::vector<std::int64_t>{9700});

    events_.events.clear();
    clock_ = FakeClock{};
    EXPECT_EQ(Run(true), 0);
    std::vector<std::string> shown;
    for (const LapseEvent& event : events_.events) {
        if (event.kind == EventKind::Status) {
            EXPECT_EQ(event.channel, Channel::Status);
            shown.push_back(event.text);
        }
    }
    ASSERT_EQ(shown.size(), 10u) << "one a second through the wait";
    EXPECT_EQ(shown.front(), "next frame in 10 s (frame 2/2, ends about 22:13; taken 1, failed 0)");
    EXPECT_EQ(shown.back(), "next frame in 1 s (frame 2/2, ends about 22:13; taken 1, failed 0)");
}

}  // namespace
}  // namespace quenby::lapse
