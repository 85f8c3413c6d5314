// The run with a fake camera, clock, stop and hooks: every line, when each
// frame is taken, and what is filed where, exactly and instantly.
#include "lapse/event_printer.h"
#include "lapse/options.h"
#include "lapse/tests/run_fakes.h"
#include "tests/support/files.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_world.h"
#include "tests/support/tool_fakes.h"
#include "common/json_writer.h"
#include "common/local_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <tuple>

namespace quenby::lapse {
namespace {

namespace fs = std::filesystem;
using quenby::testing::ReadFile;
using testing::Err;
using testing::FakeClock;
using testing::Line;
using testing::Out;
using testing::RecordingConsole;
using testing::ScratchDir;

// Local time is UTC; the fake clock starts at 2023-11-14 22:13:20.
class LapseRunTest : public ::testing::Test {
protected:
    // The order matters: the zone is put in the environment first, then LoadTimeZone takes it up.
    // Some tests below switch TZ inside their loops and leave it that way, so setting it again
    // before each test is what keeps the expected times of the others in UTC.
    void SetUp() override {
        testing::SetEnv("TZ", "UTC0");
        common::LoadTimeZone();
    }

    // Goes the whole way from command line to exit status: the arguments are parsed, then run
    // against the fakes. A --name under archive_ is appended, so frame 1 at 22:13:20 is filed as
    // 221320-01.jpg; a test that needs another pattern must call ParseOptions itself. The hooks
    // are passed only on request, and the status line is null here.
    int Run(std::vector<std::string> args, bool withHooks = false) {
        args.insert(args.end(), {"--name", archive_.str() + "/%H%M%S-%02n.jpg"});
        ParsedLine line = ParseOptions(args);
        // EXPECT rather than ASSERT because the function returns an int, and ASSERT leaves with a
        // bare return. A line that does not parse is therefore reported with its message and the
        // run still goes ahead with whatever options there are.
        EXPECT_EQ(line.what, ParsedLine::Run) << line.error;
        // The seams are filled by position, so this order has to match the members of ConsoleRun:
        // clock, camera, console, stop, hooks, status line, and the function that says where the
        // host was looked for.
        ConsoleRun seams{clock_, camera_, console_, stop_, withHooks ? &hooks_ : nullptr, nullptr, whereLooked_};
        return RunOnConsole(line.options, seams);
    }
    // As the pattern writes it: with a forward slash on every system.
    std::string Filed(const std::string& name) const { return archive_.str() + "/" + name; }
    // Fake milliseconds since the clock's start, not since the run's. A test that runs several
    // cases and wants this number per case has to put clock_ back before each one.
    std::int64_t Elapsed() const { return clock_.ms - FakeClock::kStartMs; }
    // How a summary ends: the time the run took, and where its frames went.
    std::string Ending(bool filed = true) const {
        // From a minute on the summary is worded differently, as in "6 min 43 s" in the --align
        // test, which this helper does not build.
        EXPECT_LT(Elapsed(), 60'000) << "a case for the shortest form only";
        // The division drops the fraction: a run of 20300 ms ends with "20 s in all". Pass false
        // for a run that filed nothing, whose summary names no folder.
        return "; " + std::to_string(Elapsed() / 1000) + " s in all" + (filed ? ", the frames under " + archive_.str() : "");
    }

    // Where the fake camera saves its pictures, as IMG_1.jpg and so on, before the run moves them
    // into archive_. Two separate folders let a test tell a moved picture from one left behind.
    ScratchDir host_;
    ScratchDir archive_;
    // Declared ahead of the camera, the stop and the hooks, which are built from it: members are
    // initialised in the order of declaration. For the same reason tests reset it by assignment,
    // which keeps the object the others were given.
    FakeClock clock_;
    FakeCamera camera_{clock_, host_.path()};
    RecordingConsole console_;
    FakeStop stop_{clock_};
    FakeHooks hooks_{clock_};
    // Empty unless a test sets it. The one test that does returns lines of text, which the run
    // prints after a "not running" failure.
    std::function<std::vector<std::string>()> whereLooked_;
};

// The plain case the others vary. A release of the fake takes 300 ms unless told otherwise, so
// each wait for the next 10 s slot is 9700 ms, and three frames need only two waits. The run ends
// at 20300 ms.
TEST_F(LapseRunTest, FramesOnTimeWithEveryLine) {
    EXPECT_EQ(Run({"--every", "10", "--frames", "3"}), 0);
    EXPECT_EQ(console_.lines, (std::vector<Line>{
                                  Out("quenby-lapse: 3 frame(s), one every 10 s"),
                                  Out("2023-11-14 22:13:20 frame 1: " + Filed("221320-01.jpg") + " (+0 ms)"),
                                  Out("2023-11-14 22:13:30 frame 2: " + Filed("221330-02.jpg") + " (+0 ms)"),
                                  Out("2023-11-14 22:13:40 frame 3: " + Filed("221340-03.jpg") + " (+0 ms)"),
                                  Out("quenby-lapse: done; taken 3, failed 0, late 0, skipped slots 0, "
                                      "worst lateness 0 ms" + Ending()),
                              }));
    // Release times are counted in milliseconds from the clock's start, so a release exactly on
    // its slot reads as a multiple of the interval.
    EXPECT_EQ(camera_.releaseAt, (std::vector<std::int64_t>{0, 10000, 20000}));
    EXPECT_EQ(clock_.sleeps, (std::vector<std::int64_t>{9700, 9700})) << "no wait after the last frame";
    EXPECT_EQ(ReadFile(Filed("221320-01.jpg")), "picture 1");
    EXPECT_EQ(ReadFile(Filed("221340-03.jpg")), "picture 3");
    EXPECT_TRUE(fs::is_empty(host_.path())) << "moved, not copied";
}

TEST_F(LapseRunTest, LateFrameSkipsTheMissedSlots) {
    // Only the first release is scripted; the later ones fall back to the ordinary 300 ms. It ends
    // at 25000, which is 15000 past the slot at 10000. The slots at 10000 and 20000 are gone, so
    // frame 2 waits for 30000, which is 22:13:50.
    camera_.takes = {Take{REMOTE_OK, 25000}};
    EXPECT_EQ(Run({"--every", "10", "--frames", "3"}), 0);
    // Slots skipped for lateness do not use up --frames: three pictures are still taken. The worst
    // lateness stays 0 because it measures how far after its slot a frame was released, and each
    // of the three was released on one; the slow frame shows in "late 1" instead.
    EXPECT_EQ(console_.lines, (std::vector<Line>{
                                  Out("quenby-lapse: 3 frame(s), one every 10 s"),
                                  Out("2023-11-14 22:13:20 frame 1: " + Filed("221320-01.jpg") + " (+0 ms)"),
                                  Out("2023-11-14 22:13:45 frame 1: late by 15000 ms: skipped 2 slot(s)"),
                                  Out("2023-11-14 22:13:50 frame 2: " + Filed("221350-02.jpg") + " (+0 ms)"),
                                  Out("2023-11-14 22:14:00 frame 3: " + Filed("221400-03.jpg") + " (+0 ms)"),
                                  Out("quenby-lapse: done; taken 3, failed 0, late 1, skipped slots 2, "
                                      "worst lateness 0 ms" + Ending()),
                              }));
    EXPECT_EQ(camera_.releaseAt, (std::vector<std::int64_t>{0, 30000, 40000}));
}

TEST_F(LapseRunTest, LateFrameCatchesUpAtOnceThenKeepsTheGrid) {
    // The same slow frame as in the test before, under the other policy. At 25000 the slots at
    // 10000 and 20000 have passed: the older is skipped and the newer is taken at once, 5000 ms
    // after its time. Frame 3 then returns to the grid at 30000 instead of 35000.
    camera_.takes = {Take{REMOTE_OK, 25000}};
    EXPECT_EQ(Run({"--every", "10", "--frames", "3", "--late", "catch-up"}), 0);
    EXPECT_EQ(console_.lines,
              (std::vector<Line>{
                  Out("quenby-lapse: 3 frame(s), one every 10 s"),
                  Out("2023-11-14 22:13:20 frame 1: " + Filed("221320-01.jpg") + " (+0 ms)"),
                  Out("2023-11-14 22:13:45 frame 1: late by 15000 ms: catching up, skipped 1 slot(s)"),
                  Out("2023-11-14 22:13:45 frame 2: " + Filed("221345-02.jpg") + " (+5000 ms)"),
                  Out("2023-11-14 22:13:50 frame 3: " + Filed("221350-03.jpg") + " (+0 ms)"),
                  Out("quenby-lapse: done; taken 3, failed 0, late 1, skipped slots 1, worst lateness 5000 ms" + Ending()),
              }));
    EXPECT_EQ(camera_.releaseAt, (std::vector<std::int64_t>{0, 25000, 30000}));
}

TEST_F(LapseRunTest, AlignPutsFramesOnTheLocalClock) {
    // 1'700'000'000 is 22:13:20 UTC on 2023-11-14. Taking off that time of day gives midnight, and
    // adding 12:03:17 gives the start wanted. Only the calendar is shifted; the milliseconds the
    // run counts in still begin at kStartMs.
    clock_.calendarAtStart = 1'700'000'000 - (22 * 3600 + 13 * 60 + 20) + (12 * 3600 + 3 * 60 + 17);  // 12:03:17
    EXPECT_EQ(Run({"--every", "300", "--frames", "2", "--align"}), 0);
    // From 12:03:17 to 12:05:00 is 103 s, and the second frame follows 300 s later. With its 300
    // ms the run lasts 403300 ms, or 6 min 43 s, so the ending is written out here rather than
    // taken from Ending().
    EXPECT_EQ(console_.lines,
              (std::vector<Line>{
                  Out("quenby-lapse: 2 frame(s), one every 300 s, the first at 2023-11-14 12:05:00"),
                  Out("2023-11-14 12:05:00 frame 1: " + Filed("120500-01.jpg") + " (+0 ms)"),
                  Out("2023-11-14 12:10:00 frame 2: " + Filed("121000-02.jpg") + " (+0 ms)"),
                  Out(std::string("quenby-lapse: done; taken 2, failed 0, late 0, skipped slots 0, worst lateness 0 ms") +
                      "; 6 min 43 s in all, the frames under " + archive_.str()),
              }));
    EXPECT_EQ(camera_.releaseAt, (std::vector<std::int64_t>{103'000, 403'000}));
}

// --align counts the grid from local midnight as the clock shows it: the
// same times of day every day, on a day the clock is changed too, and the
// last slot of a day cut short by midnight.
TEST_F(LapseRunTest, AlignCountsFromLocalMidnight) {
    // 7 s does not divide an hour, which makes the way of counting visible. 17:15:00 is 62100 s of
    // clock time after midnight, and the next multiple of 7 is 62104, so 17:15:04. Counting the
    // seconds really elapsed would give a wait of 6 s on the day set forward and 2 s on the day
    // set back, not 4 s.
    struct Case {
        const char* zone;
        int year, month, day, hour, minute, second;
        // Checks the test's own footing: the loop compares it with whether summer time differs
        // between midnight and the start.
        bool clockChanged;  // earlier that day
        const char* every;
        const char* first;
        std::int64_t waitMs;
    };
    const char* const kNewYork = "EST5EDT,M3.2.0,M11.1.0";
    // In the fourth case the next multiple of 7 after 86398 is 86401, past the end of the day, so
    // the first frame falls on midnight itself, 2 s away, where the new day's grid begins. In the
    // last case 300 s divides the hour evenly, so the change of clock cannot move the slot.
    const Case cases[] = {
        {"UTC0", 2023, 11, 14, 17, 15, 0, false, "7", "2023-11-14 17:15:04", 4000},
        {kNewYork, 2023, 3, 12, 17, 15, 0, true, "7", "2023-03-12 17:15:04", 4000},  // forward at 02:00
        {kNewYork, 2023, 11, 5, 17, 15, 0, true, "7", "2023-11-05 17:15:04", 4000},  // back at 02:00
        {"UTC0", 2023, 11, 14, 23, 59, 58, false, "7", "2023-11-15 00:00:00", 2000},
        {kNewYork, 2023, 3, 12, 12, 3, 17, true, "300", "2023-03-12 12:05:00", 103000},
    };
    for (const Case& c : cases) {
        testing::SetEnv("TZ", c.zone);
        common::LoadTimeZone();
        std::tm wanted{};
        wanted.tm_year = c.year - 1900;
        wanted.tm_mon = c.month - 1;
        wanted.tm_mday = c.day;
        wanted.tm_hour = c.hour;
        wanted.tm_min = c.minute;
        wanted.tm_sec = c.second;
        // A negative value asks mktime to work out for itself whether summer time is in force at
        // that local time. A fixed 0 or 1 would put the start an hour off on one side of the
        // change.
        wanted.tm_isdst = -1;
        // mktime normalises the struct it is given and writes the summer time flag back into it.
        // Working on copies leaves the -1 in wanted for the midnight below, which may lie on the
        // other side of the change.
        std::tm atStart = wanted;
        const std::int64_t start = std::mktime(&atStart);
        std::tm midnight = wanted;
        midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
        std::mktime(&midnight);
        // Stops here if the C library did not apply the zone's rules as the case supposes. Without
        // this check such a system would pass the New York cases without any change of clock
        // having been tested.
        ASSERT_EQ(midnight.tm_isdst != atStart.tm_isdst, c.clockChanged) << c.zone << " " << c.first;

        // Each case starts from a fresh clock and empty records, because the release times
        // compared below count from the clock's start and the front line has to be this run's own.
        // calendarAtStart is set after the assignment, which would otherwise overwrite it.
        clock_ = FakeClock{};
        clock_.calendarAtStart = start;
        console_.lines.clear();
        camera_.releaseAt.clear();
        EXPECT_EQ(Run({"--every", c.every, "--frames", "1", "--align"}), 0);
        EXPECT_EQ(console_.lines.front().text, "quenby-lapse: 1 frame(s), one every " + std::string(c.every) +
                                                   " s, the first at " + c.first);
        EXPECT_EQ(camera_.releaseAt, std::vector<std::int64_t>{c.waitMs}) << c.first;
    }
}

// A night's frames in the folder of the night they began, across midnight.
TEST_F(LapseRunTest, RunStartFieldsNameTheFolderOfTheWholeRun) {
    // 6390 s after 22:13:20, so the first frame falls ten seconds before midnight and the second
    // exactly on it.
    clock_.calendarAtStart = 1'700'006'390;  // 2023-11-14 23:59:50
    // Parsed here rather than through Run(), which would append its own --name. %{start:%F} is
    // filled from the start of the run and the plain %F from each frame, so frame 2 has the 14th
    // in its folder and the 15th in its file name.
    ParsedLine line = ParseOptions({"--every", "10", "--frames", "3", "--name",
                                    archive_.str() + "/%{start:%F}/%F-%H%M%S.jpg"});
    ASSERT_EQ(line.what, ParsedLine::Run) << line.error;
    ConsoleRun seams{clock_, camera_, console_, stop_, nullptr, nullptr};
    EXPECT_EQ(RunOnConsole(line.options, seams), 0);
    // Leaves out the start line and the summary, so that only the lines of the frames are
    // compared.
    std::vector<Line> frames(console_.lines.begin() + 1, console_.lines.end() - 1);
    EXPECT_EQ(frames, (std::vector<Line>{
                          Out("2023-11-14 23:59:50 frame 1: " + Filed("2023-11-14/2023-11-14-235950.jpg") + " (+0 ms)"),
                          Out("2023-11-15 00:00:00 frame 2: " + Filed("2023-11-14/2023-11-15-000000.jpg") + " (+0 ms)"),
                          Out("2023-11-15 00:00:10 frame 3: " + Filed("2023-11-14/2023-11-15-000010.jpg") + " (+0 ms)"),
                      }));
    EXPECT_EQ(ReadFile(Filed("2023-11-14/2023-11-15-000010.jpg")), "picture 3");
}

TEST_F(LapseRunTest, WallClockSetBackMidRunMovesNoSlot) {
    // The function in a Take is run by the fake camera as part of that release; here it sets the
    // wall clock back an hour during frame 1. The slots and the waits stay as they were, while the
    // printed times and the file names follow the new wall time: frame 2 is 21:13:30.
    camera_.takes = {Take{REMOTE_OK, 300, false, [this] { clock_.SetWallBy(-3600); }}};
    EXPECT_EQ(Run({"--every", "10", "--frames", "3"}), 0);
    EXPECT_EQ(camera_.releaseAt, (std::vector<std::int64_t>{0, 10000, 20000}));
    EXPECT_EQ(clock_.sleeps, (std::vector<std::int64_t>{9700, 9700}));
    std::vector<Line> frames(console_.lines.begin() + 1, console_.lines.end() - 1);
    EXPECT_EQ(frames, (std::vector<Line>{
                          Out("2023-11-14 22:13:20 frame 1: " + Filed("221320-01.jpg") + " (+0 ms)"),
                          Out("2023-11-14 21:13:30 frame 2: " + Filed("211330-02.jpg") + " (+0 ms)"),
                          Out("2023-11-14 21:13:40 frame 3: " + Filed("211340-03.jpg") + " (+0 ms)"),
                      }));
}

// A release asks the host every 0.5 s whether its picture is saved, so an
// --every below 0.6 s is never kept: said once, at the start.
TEST_F(LapseRunTest, EveryBelowTheFloorIsWarnedOfOnce) {
    // The fake needs only 300 ms a frame, so it is the value of --every that brings the warning,
    // not any lateness measured. 0.599 is warned of and 0.6 is not: the limit itself is allowed.
    const std::string warning = "quenby-lapse: --every 0.5 s is below 0.6 s, the least a frame takes (the host is "
                                "asked every 0.5 s whether the picture is saved): every frame will be late";
    const std::tuple<const char*, bool, std::string> cases[] = {
        {"0.5", false, warning},
        {"0.599", false, "quenby-lapse: --every 0.599 s is below 0.6 s, the least a frame takes (the host is "
                         "asked every 0.5 s whether the picture is saved): every frame will be late"},
        {"0.6", false, ""},
        {"0.5", true, ""},  // --quiet
    };
    for (const auto& [every, quiet, said] : cases) {
        console_.lines.clear();
        std::vector<std::string> args = {"--every", every, "--frames", "3"};
        // The warning goes to standard error, yet --quiet silences it, unlike the line of a failed
        // frame, which --quiet still prints.
        if (quiet) args.push_back("--quiet");
        EXPECT_EQ(Run(args), 0);
        std::vector<Line> warnings;
        for (const Line& line : console_.lines) {
            // Filters by a phrase of the warning, so that a second copy anywhere in the output
            // would make the vectors differ.
            if (line.text.find("is below") != std::string::npos) warnings.push_back(line);
        }
        EXPECT_EQ(warnings, said.empty() ? std::vector<Line>{} : std::vector<Line>{Err(said)}) << every;
        if (!said.empty()) {
            // First of all lines, ahead even of the one that announces the frames.
            EXPECT_EQ(console_.lines.front(), Err(said)) << "before the first frame";
        }
    }
}

TEST_F(LapseRunTest, UntilTakesNoFrameAtOrAfterItsTime) {
    // The clock starts at 22:13:20, so 22:14 is 40000 ms away. The slot at 40000 falls exactly on
    // the end and is left out, which makes the one at 30000 the last.
    EXPECT_EQ(Run({"--every", "10", "--until", "22:14"}), 0);
    EXPECT_EQ(console_.lines.front(), Out("quenby-lapse: a frame every 10 s until 2023-11-14 22:14:00 +00:00"));
    EXPECT_EQ(camera_.releaseAt, (std::vector<std::int64_t>{0, 10000, 20000, 30000}));
    EXPECT_EQ(console_.lines.back(),
              Out("quenby-lapse: done; taken 4, failed 0, late 0, skipped slots 0, worst lateness 0 ms" + Ending()));
    EXPECT_EQ(Elapsed(), 30300) << "ends after the last frame, without waiting for the time itself";
}

TEST_F(LapseRunTest, UntilHeldOnTheMonotonicClock) {
    // The wall clock is set back an hour during frame 1. If the end were looked up on it again,
    // 22:14 would come an hour later and the run would take hundreds of frames; the end is fixed
    // when the run starts, so it takes the usual four.
    camera_.takes = {Take{REMOTE_OK, 300, false, [this] { clock_.SetWallBy(-3600); }}};
    EXPECT_EQ(Run({"--every", "10", "--until", "2023-11-14 22:14:00"}), 0);
    EXPECT_EQ(camera_.releaseAt.size(), 4u);
}

TEST_F(LapseRunTest, UntilTimeOfDayPassedTodayMeansTomorrow) {
    // The stop is already due when the run begins, so it prints its start line and summary and
    // takes no frame. Without it this run would last until the next evening. 22:00 is earlier than
    // 22:13:20, hence the date of the 15th.
    stop_.atMs = clock_.ms;
    EXPECT_EQ(Run({"--every", "10", "--until", "22:00"}), 0);
    EXPECT_EQ(console_.lines, (std::vector<Line>{
                                  Out("quenby-lapse: a frame every 10 s until 2023-11-15 22:00:00 +00:00"),
                                  Out("quenby-lapse: stopped; taken 0, failed 0, late 0, skipped slots 0, "
                                      "worst lateness 0 ms" + Ending(false)),
                              }));
    EXPECT_TRUE(camera_.releaseAt.empty());
}

// An --until time the clock shows twice (the hour it is set back) is the
// first of the two; one it skips (the hour it is set forward) is the first
// time after the gap. The start line says which, with its offset from UTC,
// and the run holds to it: a frame every 10 minutes from midnight counts
// the real time to the end.
TEST_F(LapseRunTest, UntilInTheHourTheClockChanges) {
    // The number of frames measures the real time to the end, one for each ten minutes begun. An
    // end put in the wrong one of two equal hours, or an hour off across the gap, changes it by
    // six.
    struct Case {
        const char* zone;
        std::int64_t start;  // calendar seconds: local midnight, or noon for an ordinary day
        const char* until;
        const char* resolved;
        std::size_t frames;
    };
    const char* const kNewYork = "EST5EDT,M3.2.0,M11.1.0";
    // From midnight to the first 01:30 is 90 minutes, so nine frames, at 0 to 80 minutes; the
    // second 01:30 would give fifteen. On the day set forward 02:30 does not exist and the end
    // becomes 03:00, which is two real hours after midnight: twelve frames.
    std::vector<Case> cases = {
        {kNewYork, 1699156800, "01:30", "2023-11-05 01:30:00 -04:00", 9},           // back at 02:00 EDT
        {kNewYork, 1699156800, "2023-11-05 01:30", "2023-11-05 01:30:00 -04:00", 9},
        {kNewYork, 1678597200, "02:30", "2023-03-12 03:00:00 -04:00", 12},          // forward at 02:00 EST
        {kNewYork, 1678597200, "2023-03-12T02:30", "2023-03-12 03:00:00 -04:00", 12},
    };
#if !defined(_WIN32)
    // A zone from the system's time-zone data (Debian's tzdata).
    const char* const kBerlin = "Europe/Berlin";
    // The third case ends after the hour that comes twice: the clock shows 03:30, but four and a
    // half hours have passed since midnight, so 27 frames rather than 21. The case at 02:59:59
    // shows that the last second of the gap resolves to its end just as the middle does.
    const std::vector<Case> berlin = {
        {kBerlin, 1698530400, "02:30", "2023-10-29 02:30:00 +02:00", 15},           // back at 03:00 CEST
        {kBerlin, 1698530400, "2023-10-29 02:30", "2023-10-29 02:30:00 +02:00", 15},
        {kBerlin, 1698530400, "2023-10-29 03:30", "2023-10-29 03:30:00 +01:00", 27},
        {kBerlin, 1679785200, "02:30", "2023-03-26 03:00:00 +02:00", 12},           // forward at 02:00 CET
        {kBerlin, 1679785200, "2023-03-26 02:59:59", "2023-03-26 03:00:00 +02:00", 12},
        {kBerlin, 1698487200, "14:00", "2023-10-28 14:00:00 +02:00", 12},           // an ordinary day
    };
    cases.insert(cases.end(), berlin.begin(), berlin.end());
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.until);
        testing::SetEnv("TZ", c.zone);
        common::LoadTimeZone();
        std::tm atStart{}, halfAYearOn{};
        // Looks at the start and at a day half a year later, since one of the two falls in summer
        // time in either hemisphere's calendar. A zone name the system does not know can quietly
        // behave like UTC, and the cases below would then fail with nothing to say why.
        ASSERT_TRUE(common::ToLocalTime(c.start, &atStart) && common::ToLocalTime(c.start + 182 * 86400, &halfAYearOn));
        ASSERT_TRUE(atStart.tm_isdst > 0 || halfAYearOn.tm_isdst > 0)
            << "the zone has no summer time here: is tzdata installed?";
        clock_ = FakeClock{};
        clock_.calendarAtStart = c.start;
        console_.lines.clear();
        camera_.releaseAt.clear();
        // At ten minutes a frame the fake clock passes through several hours, but no real time is
        // spent.
        EXPECT_EQ(Run({"--every", "600", "--until", c.until}), 0);
        EXPECT_EQ(console_.lines.front(), Out(std::string("quenby-lapse: a frame every 600 s until ") + c.resolved));
        EXPECT_EQ(camera_.releaseAt.size(), c.frames);
    }
}

TEST_F(LapseRunTest, UntilDatePassedIsABadCommandLine) {
    // The time given is the very second the clock starts at, so a time that is only just reached
    // already counts as passed. With a date there is no tomorrow to move to, unlike a bare time of
    // day. The line itself parses; the run refuses it with 64, before any frame.
    EXPECT_EQ(Run({"--every", "10", "--until", "2023-11-14 22:13:20"}), 64);
    EXPECT_EQ(console_.lines, std::vector<Line>{Err("quenby-lapse: --until 2023-11-14 22:13:20: that time has "
                                                    "passed (it is 2023-11-14 22:13:20)")});
    EXPECT_TRUE(camera_.releaseAt.empty());
}

TEST_F(LapseRunTest, BusyCameraTriedAgainWithinTheSlot) {
    // Each busy answer takes 100 ms and is followed by a wait of 1 s, so the tries fall at 0, 1100
    // and 2200. The third succeeds and ends at 2500, in time for the slot at 3000.
    camera_.takes = {Take{REMOTE_BUSY, 100}, Take{REMOTE_BUSY, 100}};
    EXPECT_EQ(Run({"--every", "3", "--frames", "2"}), 0);
    // The "busy" lines carry the time they are printed, but the frame taken on the third try keeps
    // the time, the name and the +0 ms of its first one.
    EXPECT_EQ(console_.lines,
              (std::vector<Line>{
                  Out("quenby-lapse: 2 frame(s), one every 3 s"),
                  Out("2023-11-14 22:13:20 frame 1: the camera is busy; trying again in 1 s"),
                  Out("2023-11-14 22:13:21 frame 1: the camera is busy; trying again in 1 s"),
                  Out("2023-11-14 22:13:20 frame 1: " + Filed("221320-01.jpg") + " (+0 ms)"),
                  Out("2023-11-14 22:13:23 frame 2: " + Filed("221323-02.jpg") + " (+0 ms)"),
                  Out("quenby-lapse: done; taken 2, failed 0, late 0, skipped slots 0, worst lateness 0 ms" + Ending()),
              }));
    EXPECT_EQ(camera_.releaseAt, (std::vector<std::int64_t>{0, 1100, 2200, 3000}));
}

TEST_F(LapseRunTest, BusyUntilTheNextSlotFailsTheFrame) {
    // The third busy answer comes at 2300. Another try a second later would fall at 3300, past the
    // slot at 3000, so the frame is given up without one.
    camera_.takes = {Take{REMOTE_BUSY, 100}, Take{REMOTE_BUSY, 100}, Take{REMOTE_BUSY, 100}};
    EXPECT_EQ(Run({"--every", "3", "--frames", "2"}), REMOTE_BUSY);
    // Index 3 follows the start line and the two "trying again" lines; the third busy answer
    // prints no such line, only the failure.
    EXPECT_EQ(console_.lines[3], Err("2023-11-14 22:13:20 frame 1: failed: the camera is busy (3)"));
    EXPECT_EQ(console_.lines.back(), Out("quenby-lapse: ended by a failed frame; taken 0, failed 1, late 0, "
                                         "skipped slots 0, worst lateness 0 ms" + Ending(false)));
    EXPECT_EQ(camera_.releaseAt, (std::vector<std::int64_t>{0, 1100, 2200}));
}

// Without --on-error a failed frame ends the run, and the camera's result becomes the exit status
// as it is, even a 7 that has no name. Frame 1 succeeds in each case, so the summary has one frame
// taken and one failed.
TEST_F(LapseRunTest, FailedFrameEndsTheRunWithItsResult) {
    const std::pair<RemoteResult, std::string> cases[] = {
        {REMOTE_NOT_RUNNING, "Quenby is not running (1)"},
        {REMOTE_NO_CAMERA, "the camera is not connected (2)"},
        // (Ended by the host after 300 ms: not a slow save.)
        {REMOTE_FAILED, "the host did not save the picture (4)"},
        {REMOTE_RELEASE_REFUSED, "the host did not start the release (5)"},
        {7, "the library returned an unknown result (7)"},
    };
    for (const auto& [result, text] : cases) {
        console_.lines.clear();
        camera_.releaseAt.clear();
        clock_.sleeps.clear();
        camera_.takes = {Take{REMOTE_OK, 300}, Take{result, 300}};
        EXPECT_EQ(Run({"--every", "10", "--frames", "5"}), result);
        ASSERT_EQ(console_.lines.size(), 4u);
        EXPECT_EQ(console_.lines[2].stream, Line::Err);
        // Skips the date, the time and the space after them, 20 characters. The clock is not put
        // back between the cases, so that stamp is different each time.
        EXPECT_EQ(console_.lines[2].text.substr(20), "frame 2: failed: " + text);
        EXPECT_EQ(console_.lines[3], Out("quenby-lapse: ended by a failed frame; taken 1, failed 1, late 0, "
                                         "skipped slots 0, worst lateness 0 ms; 10 s in all, the frames under " + archive_.str()));
        EXPECT_EQ(camera_.releaseAt.size(), 2u);
        EXPECT_EQ(clock_.sleeps.size(), 1u) << "no wait after the failure";
    }
}

// REMOTE_FAILED from a release is one of three things, told apart by the
// time the release took and a look at the host after a wait that ran out.
TEST_F(LapseRunTest, AnUnsavedFrameSaysWhoseDoingItWas) {
    // All three cases fail with the same result and exit status; only the words differ. A release
    // that fails after 800 ms was ended by the host. After 60000 ms the wait itself has run out,
    // and the answer to a ping decides between a slow save and a host that has stopped.
    struct Case {
        const char* name;
        std::int64_t takesMs;
        RemoteResult pingAfter;
        std::string words;
    };
    const Case cases[] = {
        {"HostEndedIt", 800, REMOTE_OK, "the host did not save the picture (4)"},
        {"WaitRanOut", 60000, REMOTE_OK, "the picture was not saved in time (4)"},
        {"HostStopped", 60000, REMOTE_NOT_RUNNING, "the host stopped during the release (4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console_.lines.clear();
        camera_.takes = {Take{REMOTE_FAILED, c.takesMs}};
        // Assigned afresh in each case, so an answer the run did not ask for is not left over for
        // the next.
        camera_.pings = {c.pingAfter};
        EXPECT_EQ(Run({"--every", "10", "--frames", "1"}), REMOTE_FAILED);
        ASSERT_GE(console_.lines.size(), 2u);
        EXPECT_EQ(console_.lines[1].text.substr(20), "frame 1: failed: " + c.words);
    }
}

TEST_F(LapseRunTest, ContinueGoesOnPastFailedFrames) {
    // A failed frame uses up one of --frames: two failures leave one picture out of three. The
    // status is 0 all the same, since one frame was taken.
    camera_.takes = {Take{REMOTE_NO_CAMERA, 20}, Take{REMOTE_FAILED, 20}};
    EXPECT_EQ(Run({"--every", "10", "--frames", "3", "--on-error", "continue"}), 0);
    EXPECT_EQ(console_.lines, (std::vector<Line>{
                                  Out("quenby-lapse: 3 frame(s), one every 10 s"),
                                  Err("2023-11-14 22:13:20 frame 1: failed: the camera is not connected (2)"),
                                  Err("2023-11-14 22:13:30 frame 2: failed: the host did not save the picture (4)"),
                                  Out("2023-11-14 22:13:40 frame 3: " + Filed("221340-03.jpg") + " (+0 ms)"),
                                  Out("quenby-lapse: done; taken 1, failed 2, late 0, skipped slots 0, "
                                      "worst lateness 0 ms" + Ending()),
                              }));
}

TEST_F(LapseRunTest, HostGoneIsWaitedForAndTheGridKept) {
    // Frame 1 is ordinary and frame 2 fails at 10005. The looks follow every 2 s from there: six
    // find no host, from 12005 to 22005, and the seventh, at 24005, is answered. That is 14 s
    // after the failure.
    camera_.takes = {Take{}, Take{REMOTE_NOT_RUNNING, 5}};
    camera_.pings = std::deque<RemoteResult>(6, REMOTE_NOT_RUNNING);
    // The slot passed over counts as one of the frames.
    EXPECT_EQ(Run({"--every", "10", "--frames", "4", "--on-error", "continue"}), 0);
    EXPECT_EQ(console_.lines,
              (std::vector<Line>{
                  Out("quenby-lapse: 4 frame(s), one every 10 s"),
                  Out("2023-11-14 22:13:20 frame 1: " + Filed("221320-01.jpg") + " (+0 ms)"),
                  Err("2023-11-14 22:13:30 frame 2: failed: Quenby is not running (1)"),
                  Out("2023-11-14 22:13:30 waiting for the host, looking every 2 s"),
                  Out("2023-11-14 22:13:44 the host is back after 14 s; skipped 1 slot(s)"),
                  Out("2023-11-14 22:13:50 frame 3: " + Filed("221350-03.jpg") + " (+0 ms)"),
                  Out("quenby-lapse: done; taken 2, failed 1, late 0, skipped slots 1, worst lateness 0 ms" + Ending()),
              }));
    EXPECT_EQ(camera_.pingAt, (std::vector<std::int64_t>{12005, 14005, 16005, 18005, 20005, 22005, 24005}));
    // The slot at 20000 passed during the wait, so the run resumes at 30000 on the old grid, not
    // 10 s after the host came back. Frames 1 and 3, the failed one and the slot passed over make
    // up the four.
    EXPECT_EQ(camera_.releaseAt, (std::vector<std::int64_t>{0, 10000, 30000}));
}

// A host that never comes back holds the run no longer than its schedule:
// the slots passed over meanwhile count as frames of --frames, and --until
// is --until. A run that took no frame at all ends with status 69.
TEST_F(LapseRunTest, HostThatNeverComesBackEndsTheRunWithItsSchedule) {
    // With three frames the last slot is at 20000. The looks start from the failure at 5 ms, so
    // they fall at 2005 and on to 18005; the next would come at 20005, after that slot, and the
    // run ends at 18005. With one frame no slot is left to wait for, and it ends at 5.
    struct Case {
        std::vector<std::string> args;
        std::vector<Take> takes;
        int status;
        std::int64_t elapsedMs;  // the last look at 2 s steps before the last slot
        std::string summary;
    };
    // Taken, failed and skipped add up to the slots of the schedule: three for --frames 3, four
    // for --until 22:14. In the last case one frame was taken before the host went, which is
    // enough for status 0 instead of 69.
    const Case cases[] = {
        {{"--frames", "3"}, {Take{REMOTE_NOT_RUNNING, 5}}, 69, 18005,
         "done; taken 0, failed 1, late 0, skipped slots 2, worst lateness 0 ms; 18 s in all"},
        {{"--frames", "1"}, {Take{REMOTE_NOT_RUNNING, 5}}, 69, 5,
         "done; taken 0, failed 1, late 0, skipped slots 0, worst lateness 0 ms; 0 s in all"},
        {{"--until", "22:14"}, {Take{REMOTE_NOT_RUNNING, 5}}, 69, 28005,
         "done; taken 0, failed 1, late 0, skipped slots 3, worst lateness 0 ms; 28 s in all"},
        {{"--frames", "3"}, {Take{}, Take{REMOTE_NOT_RUNNING, 5}}, 0, 18005,
         "done; taken 1, failed 1, late 0, skipped slots 1, worst lateness 0 ms; 18 s in all, the frames under " +
             archive_.str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + ", " + std::to_string(c.takes.size()) + " frame(s)");
        clock_ = FakeClock{};
        console_.lines.clear();
        camera_.releaseAt.clear();
        camera_.takes = std::deque<Take>(c.takes.begin(), c.takes.end());
        // The answer to pings for which no list was given, so the host stays away however often
        // the run looks.
        camera_.standingPing = REMOTE_NOT_RUNNING;
        std::vector<std::string> args = {"--every", "10", "--on-error", "continue"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Run(args), c.status);
        // Only the scripted releases happen: while the host is away the run pings it and does not
        // try a release.
        EXPECT_EQ(camera_.releaseAt.size(), c.takes.size());
        EXPECT_EQ(Elapsed(), c.elapsedMs);
        EXPECT_EQ(console_.lines.back(), Out("quenby-lapse: " + c.summary));
    }
}

// A host that is not running may run elsewhere: where the library looked,
// and why there, follows each "not running" on standard error, and only
// that failure.
TEST_F(LapseRunTest, NotRunningSaysWhereTheHostWasLookedFor) {
    // Counts the calls, because the lines could be right while the question was asked at every
    // look. It is captured by reference and so carries on over both runs of this test.
    int looks = 0;
    whereLooked_ = [&looks] {
        ++looks;
        return std::vector<std::string>{"looked for the host in /tmp/quenby-ipc-1000 because XDG_RUNTIME_DIR is unset",
                                        "found no window there"};
    };
    camera_.takes = {Take{REMOTE_NO_CAMERA, 5}, Take{REMOTE_NOT_RUNNING, 5}};
    // The first look after frame 2's failure finds no host and the second does. Neither calls
    // whereLooked_ again, and --quiet leaves just the error lines.
    camera_.pings = {REMOTE_NOT_RUNNING, REMOTE_OK};
    EXPECT_EQ(Run({"--every", "10", "--frames", "3", "--on-error", "continue", "--quiet"}), 0);
    EXPECT_EQ(console_.lines,
              (std::vector<Line>{
                  Err("2023-11-14 22:13:20 frame 1: failed: the camera is not connected (2)"),
                  Err("2023-11-14 22:13:30 frame 2: failed: Quenby is not running (1)"),
                  Err("2023-11-14 22:13:30 looked for the host in /tmp/quenby-ipc-1000 because XDG_RUNTIME_DIR is "
                      "unset"),
                  Err("2023-11-14 22:13:30 found no window there"),
              }));
    // One call for two failed frames and a failed look: the missing camera of frame 1 does not ask
    // where the host is.
    EXPECT_EQ(looks, 1);

    console_.lines.clear();
    camera_.standingPing = REMOTE_NOT_RUNNING;
    // Here the host is looked for before any frame, so the lines begin with the program's name
    // instead of a time. Several looks fail during the 3 s, but the place is asked for once, on
    // giving up.
    EXPECT_EQ(Run({"--every", "10", "--wait-for-host", "3"}), REMOTE_NOT_RUNNING);
    EXPECT_EQ(std::vector<Line>(console_.lines.end() - 3, console_.lines.end()),
              (std::vector<Line>{
                  Err("quenby-lapse: gave up waiting for the host after 3 s: Quenby is not running (1)"),
                  Err("quenby-lapse: looked for the host in /tmp/quenby-ipc-1000 because XDG_RUNTIME_DIR is unset"),
                  Err("quenby-lapse: found no window there"),
              }));
    EXPECT_EQ(looks, 2);
}

TEST_F(LapseRunTest, HostLookedForEverySlotWhenSlotsAreShort) {
    // With slots shorter than 2 s the looks come one interval apart, counted from the failure at 5
    // ms: 505 and 1005. The second is answered after the slots at 500 and 1000 have gone, so the
    // fourth and last frame is taken at 1500.
    camera_.takes = {Take{REMOTE_NOT_RUNNING, 5}};
    camera_.pings = {REMOTE_NOT_RUNNING};
    // The two slots passed over count as frames.
    EXPECT_EQ(Run({"--every", "0.5", "--frames", "4", "--on-error", "continue"}), 0);
    EXPECT_EQ(camera_.pingAt, (std::vector<std::int64_t>{505, 1005}));
    EXPECT_EQ(camera_.releaseAt, (std::vector<std::int64_t>{0, 1500}));
}

TEST_F(LapseRunTest, StopDuringAWaitEndsItAtOnce) {
    // Falls inside the wait for the second slot, which runs from 300 to 60000. The elapsed time
    // has to be exactly 5000: the wait ends at the stop and not at its next slot.
    stop_.atMs = FakeClock::kStartMs + 5000;
    EXPECT_EQ(Run({"--every", "60", "--frames", "3"}), 0);
    EXPECT_EQ(Elapsed(), 5000);
    EXPECT_EQ(console_.lines.back(), Out("quenby-lapse: stopped; taken 1, failed 0, late 0, skipped slots 0, "
                                         "worst lateness 0 ms" + Ending()));
}

TEST_F(LapseRunTest, StopDuringASaveFilesThatFrameThenEnds) {
    // The stop comes while the second release is under way. That picture exists already on the
    // host's side, so it is filed and counted before the run ends; giving up at once would leave
    // it behind.
    camera_.takes = {Take{}, Take{REMOTE_OK, 300, false, [this] { stop_.atMs = clock_.ms; }}};
    EXPECT_EQ(Run({"--every", "10", "--frames", "5"}), 0);
    EXPECT_EQ(camera_.releaseAt.size(), 2u);
    EXPECT_EQ(ReadFile(Filed("221330-02.jpg")), "picture 2");
    EXPECT_EQ(console_.lines.back(), Out("quenby-lapse: stopped; taken 2, failed 0, late 0, skipped slots 0, "
                                         "worst lateness 0 ms" + Ending()));
}

TEST_F(LapseRunTest, StopOutranksAFailureForTheStatus) {
    // The same failure without a stop would end the run with 4. When both happen in one release,
    // the stop decides the wording and the status is 0; a frame that could not be filed is the
    // exception, tested further down.
    camera_.takes = {Take{REMOTE_FAILED, 300, false, [this] { stop_.atMs = clock_.ms; }}};
    EXPECT_EQ(Run({"--every", "10", "--frames", "5"}), 0);
    EXPECT_EQ(console_.lines.back().text.substr(0, 22), "quenby-lapse: stopped;");
}

TEST_F(LapseRunTest, CardOnlyFrameIsCountedAndNothingMoved) {
    // The third value marks a picture the camera kept on its card: there is no file on the host to
    // move, so the line names no path. The frame still counts as taken.
    camera_.takes = {Take{REMOTE_OK, 300, true}};
    EXPECT_EQ(Run({"--every", "10", "--frames", "2"}), 0);
    EXPECT_EQ(console_.lines[1], Out("2023-11-14 22:13:20 frame 1: saved on the camera's card only (+0 ms)"));
    EXPECT_EQ(console_.lines.back(), Out("quenby-lapse: done; taken 2 (1 on the camera's card only), failed 0, "
                                         "late 0, skipped slots 0, worst lateness 0 ms" + Ending()));
    // Counts the entries of the folder: a default-made iterator is the end. The one file is that
    // of frame 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(archive_.path()), {}), 1);
}

TEST_F(LapseRunTest, LatestHoldsTheNewestFrame) {
    // A folder of its own, so that the count at the end sees only latest.jpg and anything left
    // beside it, not the filed frames. It is made beforehand because a run does not make it and
    // refuses to start without it.
    fs::path latest = archive_.path() / "www" / "latest.jpg";
    fs::create_directory(latest.parent_path());
    EXPECT_EQ(Run({"--every", "10", "--frames", "2", "--latest", latest.string()}), 0);
    EXPECT_EQ(ReadFile(latest), "picture 2");
    EXPECT_EQ(ReadFile(Filed("221330-02.jpg")), "picture 2");
    EXPECT_EQ(std::distance(fs::directory_iterator(latest.parent_path()), {}), 1) << "no temporary file left";
}

// A --latest whose folder is not there is a mistyped name more often than
// not: refused before the first frame, nothing made.
TEST_F(LapseRunTest, LatestWithoutItsFolderIsRefusedAtTheStart) {
    // The temporary stream is closed at the end of the statement, so the file is there when the
    // run looks. It takes the place of a folder for the second case.
    std::ofstream(archive_.path() / "file") << "not a folder";
    // (The folder as the name writes it, separators and all.)
    const std::pair<std::string, std::string> cases[] = {
        {"www/latest.jpg", "its folder '" + archive_.str() + "/www' does not exist"},
        {"file/latest.jpg", "its folder '" + archive_.str() + "/file' is not a folder"},
    };
    for (const auto& [name, problem] : cases) {
        console_.lines.clear();
        const std::string latest = archive_.str() + "/" + name;
        // Run() expects the line to parse, so the refusal comes from the run's own look at the
        // disk before the first frame, with the status of a bad command line.
        EXPECT_EQ(Run({"--every", "10", "--frames", "2", "--latest", latest}), 64) << name;
        EXPECT_EQ(console_.lines, std::vector<Line>{Err("quenby-lapse: --latest " + latest + ": " + problem)});
    }
    EXPECT_TRUE(camera_.releaseAt.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(archive_.path()), {}), 1) << "nothing made";
}

// A --latest that a frame is filed under (the command line refuses those it
// can see, but a folder link, say, leads there unseen): the frame keeps it.
TEST_F(LapseRunTest, LatestThatAFrameWasFiledUnderIsNeverReplaced) {
    ParsedLine line = ParseOptions({"--every", "10", "--frames", "3", "--on-error", "continue", "--name",
                                    archive_.str() + "/%H%M%S-%02n.jpg"});
    const std::string latest = Filed("221320-01.jpg");
    // Set after parsing, because the command line itself would refuse a --latest equal to a
    // frame's name. This stands for the ways there that cannot be seen from the text.
    line.options.latest = latest;
    ConsoleRun seams{clock_, camera_, console_, stop_, nullptr, nullptr};
    EXPECT_EQ(RunOnConsole(line.options, seams), 74);
    const std::string refused = "cannot update " + latest + ": it is where " + latest + " was filed, which is never "
                                "replaced";
    // Frames 2 and 3 are refused as well: the run remembers that frame 1 was filed there. Each
    // picture is filed but not published, which counts as failed and gives 74, hence "taken 0,
    // failed 3" in a summary that still names the folder of the frames.
    EXPECT_EQ(console_.lines, (std::vector<Line>{
                                  Out("quenby-lapse: 3 frame(s), one every 10 s"),
                                  Out("2023-11-14 22:13:20 frame 1: " + latest + " (+0 ms)"),
                                  Err("2023-11-14 22:13:20 frame 1: " + refused),
                                  Out("2023-11-14 22:13:30 frame 2: " + Filed("221330-02.jpg") + " (+0 ms)"),
                                  Err("2023-11-14 22:13:30 frame 2: " + refused),
                                  Out("2023-11-14 22:13:40 frame 3: " + Filed("221340-03.jpg") + " (+0 ms)"),
                                  Err("2023-11-14 22:13:40 frame 3: " + refused),
                                  Out("quenby-lapse: done; taken 0, failed 3, late 0, skipped slots 0, "
                                      "worst lateness 0 ms" + Ending()),
                              }));
    EXPECT_EQ(ReadFile(latest), "picture 1");
    EXPECT_EQ(ReadFile(Filed("221330-02.jpg")), "picture 2");
    EXPECT_EQ(ReadFile(Filed("221340-03.jpg")), "picture 3");
    EXPECT_EQ(std::distance(fs::directory_iterator(archive_.path()), {}), 3) << "nothing left beside them";
}

TEST_F(LapseRunTest, FrameThatCannotBeFiledStopsWithStatus74AndStaysPut) {
    // A plain file of that name makes it impossible to create the folder the pattern asks for.
    std::ofstream(archive_.path() / "occupied") << "a file where a folder should be";
    ParsedLine line = ParseOptions({"--every", "10", "--frames", "2", "--name", archive_.str() + "/occupied/%n.jpg"});
    ConsoleRun seams{clock_, camera_, console_, stop_, nullptr, nullptr};
    EXPECT_EQ(RunOnConsole(line.options, seams), 74);
    ASSERT_EQ(console_.lines.size(), 3u);
    EXPECT_EQ(console_.lines[1].stream, Line::Err);
    std::string saved = (host_.path() / "IMG_1.jpg").string();
    const std::string said = "2023-11-14 22:13:20 frame 1: not filed, it stays at " + saved +
                             ": cannot make the folder '" + archive_.str() + "/occupied': ";
    // Only the beginning is compared; what follows is the system's own wording of the error, which
    // differs from one platform to another.
    EXPECT_EQ(console_.lines[1].text.substr(0, said.size()), said);
    EXPECT_EQ(ReadFile(saved), "picture 1");
}

// A picture gone from where the host said it saved it is not said to stay
// there; nor is the hook told of a path that leads nowhere.
TEST_F(LapseRunTest, FrameWhoseHostFileIsGoneSaysSo) {
    hooks_.lasts = {0, 0};
    // The last value makes the fake leave no file where it says it saved one. The frame cannot be
    // filed, and there is no place to name either.
    camera_.takes = {Take{REMOTE_OK, 300, false, {}, true}};
    EXPECT_EQ(Run({"--every", "10", "--frames", "2", "--on-error", "continue", "--exec", "x"}, true), 74);
    const std::string gone = (host_.path() / "IMG_1.jpg").string();
    EXPECT_EQ(console_.lines[1], Err("2023-11-14 22:13:20 frame 1: not filed: the host's file " + gone + " is gone"));
    EXPECT_EQ(console_.lines[2], Out("2023-11-14 22:13:30 frame 2: " + Filed("221330-02.jpg") + " (+0 ms)"));
    ASSERT_EQ(hooks_.started.size(), 2u);
    // The hook runs for this frame too, with the result 74 and both paths empty, so a script that
    // tests for an empty path does not open a file that is not there.
    EXPECT_EQ(hooks_.started[0].result, 74);
    EXPECT_EQ(hooks_.started[0].path, "");
    EXPECT_EQ(hooks_.started[0].hostPath, "");
}

// A frame that could not be filed shows in the exit status however the run
// ended, so that cron sees it.
TEST_F(LapseRunTest, FrameNotFiledEndsTheRunWith74HoweverItEnded) {
    // A stop turns an ordinary failure into status 0, as tested above, but not this one: a picture
    // left unfiled gives 74 in all three cases.
    struct Case {
        const char* onError;
        bool stopDuringTheSave;
        const char* how;
    };
    const Case cases[] = {
        {"continue", false, "done; taken 2, failed 1"},
        {"continue", true, "stopped; taken 1, failed 1"},
        {"stop", true, "stopped; taken 1, failed 1"},
    };
    for (const Case& c : cases) {
        ScratchDir archive;
        // %S is the second of the frame, so the folders are 20, 30 and 40, and only frame 2, at
        // 22:13:30, meets the file in its way. That depends on the clock being put back to its
        // start for every case.
        std::ofstream(archive.path() / "30") << "a file where frame 2's folder goes";
        console_.lines.clear();
        clock_.ms = FakeClock::kStartMs;
        // Takes back the stop of the case before. The clock never reaches this value, so no stop
        // is due until the release below sets one.
        stop_.atMs = std::numeric_limits<std::int64_t>::max();
        camera_.takes = {Take{}, Take{REMOTE_OK, 300, false, [&] {
                                      if (c.stopDuringTheSave) stop_.atMs = clock_.ms;
                                  }}};
        ParsedLine line = ParseOptions(
            {"--every", "10", "--frames", "3", "--on-error", c.onError, "--name", archive.str() + "/%S/%n.jpg"});
        ConsoleRun seams{clock_, camera_, console_, stop_, nullptr, nullptr};
        EXPECT_EQ(RunOnConsole(line.options, seams), 74) << c.how;
        const std::string summary = std::string("quenby-lapse: ") + c.how + ", ";
        EXPECT_EQ(console_.lines.back().text.substr(0, summary.size()), summary);
    }
}

TEST_F(LapseRunTest, HookEndReportedWhileWaiting) {
    // One duration for each hook started, in order. The first starts when frame 1 is filed at 300
    // and ends at 500, while the run is waiting for the slot at 10000.
    hooks_.lasts = {200, 200};
    EXPECT_EQ(Run({"--every", "10", "--frames", "2", "--exec", "x", "--verbose"}, true), 0);
    EXPECT_EQ(console_.lines,
              (std::vector<Line>{
                  Out("quenby-lapse: 2 frame(s), one every 10 s"),
                  Out("2023-11-14 22:13:20 frame 1: " + Filed("221320-01.jpg") + " (+0 ms)"),
                  Out("2023-11-14 22:13:20 frame 1: hook exited with status 0"),
                  Out("2023-11-14 22:13:30 frame 2: " + Filed("221330-02.jpg") + " (+0 ms)"),
                  Out("2023-11-14 22:13:30 waiting up to 10 s for 1 hook(s) (frame 2)"),
                  Out("2023-11-14 22:13:30 frame 2: hook exited with status 0"),
                  Out("quenby-lapse: done; taken 2, failed 0, late 0, skipped slots 0, worst lateness 0 ms" + Ending()),
              }));
    ASSERT_EQ(hooks_.started.size(), 2u);
    EXPECT_EQ(hooks_.started[0].frame, 1);
    EXPECT_EQ(hooks_.started[0].path, Filed("221320-01.jpg"));
    EXPECT_EQ(hooks_.started[0].result, REMOTE_OK);
    EXPECT_EQ(camera_.releaseAt, (std::vector<std::int64_t>{0, 10000}));
    // Looked at every 50 ms while it ran, then one wait to the slot.
    EXPECT_EQ(clock_.sleeps, (std::vector<std::int64_t>{50, 50, 50, 50, 9500, 50, 50, 50, 50}));
}

// What a terminal shows between frames: with an end, how far the run is and
// when it ends.
TEST_F(LapseRunTest, StatusLineShowsProgressAgainstTheEnd) {
    // Stands in for the terminal's status line and keeps each text it is asked to show.
    struct RecordingStatus final : StatusLine {
        void Show(const std::string& text) override { shown.push_back(text); }
        std::vector<std::string> shown;
    };
    // The first wait starts at 300 ms, so 59.7 s are left and shown as 60. Three frames a minute
    // apart from 22:13:20 put the last at 22:15:20, shown as 22:15. --until gives an end but no
    // total, and --forever neither.
    const struct {
        std::vector<std::string> args;
        std::string wanted;  // what the wait before frame 2 shows first
    } cases[] = {
        {{"--frames", "3"}, "next frame in 60 s (frame 2/3, ends about 22:15; taken 1, failed 0)"},
        {{"--until", "23:00"}, "next frame in 60 s (frame 2, ends about 23:00; taken 1, failed 0)"},
        {{"--forever"}, "next frame in 60 s (taken 1, failed 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        clock_.ms = FakeClock::kStartMs;
        std::vector<std::string> args = {"--every", "60", "--name", archive_.str() + "/%n-%H%M%S.jpg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ParsedLine line = ParseOptions(args);
        ASSERT_EQ(line.what, ParsedLine::Run) << line.error;
        RecordingStatus status;
        // Needed most by --forever and --until 23:00, which would otherwise go on far longer.
        // Frame 3's slot is at 120 s, so the text wanted, from the wait before frame 2, has been
        // shown by then.
        stop_.atMs = FakeClock::kStartMs + 90'000;  // during the wait for frame 3
        ConsoleRun seams{clock_, camera_, console_, stop_, nullptr, &status};
        RunOnConsole(line.options, seams);
        ASSERT_FALSE(status.shown.empty());
        EXPECT_EQ(status.shown.front(), c.wanted);
    }
}

// For machine readers: a JSON object a frame on standard output, the first
// and last lines on standard error.
TEST_F(LapseRunTest, JsonGivesAnObjectAFrame) {
    // A failed frame appears twice: in words on standard error and as an object on standard
    // output, so a reader of the objects alone still gets one for every frame. Fields with nothing
    // to say are null, not left out.
    camera_.takes = {Take{}, Take{REMOTE_NO_CAMERA}};
    EXPECT_EQ(Run({"--every", "10", "--frames", "2", "--on-error", "continue", "--json"}), 0);
    EXPECT_EQ(console_.lines,
              (std::vector<Line>{
                  Err("quenby-lapse: 2 frame(s), one every 10 s"),
                  // (The path as a JSON string: Windows' backslashes escaped.)
                  Out(R"({"frame":1,"time":"2023-11-14 22:13:20","result":0,"code":"REMOTE_OK","path":)" +
                      common::JsonString(Filed("221320-01.jpg")) + R"(,"host_path":null,"late_ms":0,"message":null})"),
                  Err("2023-11-14 22:13:30 frame 2: failed: the camera is not connected (2)"),
                  Out(R"j({"frame":2,"time":"2023-11-14 22:13:30","result":2,"code":"REMOTE_NO_CAMERA","path":null,)j"
                      R"j("host_path":null,"late_ms":0,"message":"the camera is not connected (2)"})j"),
                  Err("quenby-lapse: done; taken 1, failed 1, late 0, skipped slots 0, worst lateness 0 ms" +
                      Ending()),
              }));
}

// A night's run would log a line a frame for hooks that did their job.
TEST_F(LapseRunTest, HookSuccessesAreQuietUnlessVerbose) {
    // The same two hooks as in the verbose test. Their "exited with status 0" lines are gone, but
    // the notice of the final wait stays, since the run may seem to hang there.
    hooks_.lasts = {200, 200};
    hooks_.status = 0;
    EXPECT_EQ(Run({"--every", "10", "--frames", "2", "--exec", "x"}, true), 0);
    EXPECT_EQ(console_.lines,
              (std::vector<Line>{
                  Out("quenby-lapse: 2 frame(s), one every 10 s"),
                  Out("2023-11-14 22:13:20 frame 1: " + Filed("221320-01.jpg") + " (+0 ms)"),
                  Out("2023-11-14 22:13:30 frame 2: " + Filed("221330-02.jpg") + " (+0 ms)"),
                  Out("2023-11-14 22:13:30 waiting up to 10 s for 1 hook(s) (frame 2)"),
                  Out("quenby-lapse: done; taken 2, failed 0, late 0, skipped slots 0, worst lateness 0 ms" + Ending()),
              }));
    EXPECT_EQ(hooks_.started.size(), 2u);
}

TEST_F(LapseRunTest, SlowHookNeverHoldsTheSchedule) {
    // The first hook runs from 300 to 15300, past the second slot, and the second from 10300 to
    // 35300. Frame 2 is released on time regardless. The final wait of 10 s then sees the first
    // one end and gives up on the second at 20300.
    hooks_.lasts = {15000, 25000};
    hooks_.status = 3;
    EXPECT_EQ(Run({"--every", "10", "--frames", "2", "--exec", "x"}, true), kExitHookFailed);
    EXPECT_EQ(camera_.releaseAt, (std::vector<std::int64_t>{0, 10000}));
    // Only the hook that ended with status 3 counts as failed; the one left running does not.
    EXPECT_EQ(console_.lines,
              (std::vector<Line>{
                  Out("quenby-lapse: 2 frame(s), one every 10 s"),
                  Out("2023-11-14 22:13:20 frame 1: " + Filed("221320-01.jpg") + " (+0 ms)"),
                  Out("2023-11-14 22:13:30 frame 1: hook still running"),
                  Out("2023-11-14 22:13:30 frame 2: " + Filed("221330-02.jpg") + " (+0 ms)"),
                  Out("2023-11-14 22:13:30 waiting up to 10 s for 2 hook(s) (frames 1, 2)"),
                  Err("2023-11-14 22:13:35 frame 1: hook exited with status 3"),
                  Err("2023-11-14 22:13:40 frame 2: hook still running; left to finish on its own"),
                  Out("quenby-lapse: done; taken 2, failed 0, late 0, skipped slots 0, worst lateness 0 ms, "
                      "hooks failed 1" + Ending()),
              }));
    EXPECT_EQ(Elapsed(), 20300) << "the final wait is bounded";
}

// Hooks that outlast their slots are bounded: a frame whose hook would be
// one too many runs none and says so; one that has ended makes room. Each
// counts as a hook failed.
TEST_F(LapseRunTest, HooksRunningAtOnceAreBounded) {
    // Long enough to outlast the run and its final wait, so only the first hook, of 1000 ms, can
    // make room for another.
    const std::int64_t kLong = 300'000;
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{}, kExitHookFailed},
        {{"--ignore-hook-failures"}, 0},
    };
    for (const auto& [more, status] : cases) {
        SCOPED_TRACE(more.empty() ? "failures count" : more[0]);
        clock_ = FakeClock{};
        console_.lines.clear();
        hooks_ = FakeHooks{clock_};
        // The first hook runs from 300 to 1300. Frame 2's joins it at 1000, and frame 3's finds
        // one place free at 1700. From then on two are running, and frames 4 to 6 get none. The
        // fourth duration is for a hook that must not be started.
        hooks_.lasts = {1000, kLong, kLong, kLong};
        std::vector<std::string> args = {"--every", "0.7", "--frames", "6", "--exec", "x", "--max-hooks", "2"};
        args.insert(args.end(), more.begin(), more.end());
        EXPECT_EQ(Run(args, true), status);
        std::vector<std::int64_t> started;
        for (const HookJob& job : hooks_.started) started.push_back(job.frame);
        EXPECT_EQ(started, (std::vector<std::int64_t>{1, 2, 3})) << "frame 1's hook ended before frame 3";
        std::vector<Line> notRun;
        for (const Line& line : console_.lines) {
            if (line.text.find("not run") != std::string::npos) notRun.push_back(line);
        }
        // Stamped when the hook would have started, after the release: frame 5's slot is at 2800,
        // but its line comes at 3100 and so reads 22:13:23.
        EXPECT_EQ(notRun, (std::vector<Line>{
                              Err("2023-11-14 22:13:22 frame 4: hook not run: 2 hook(s) still running, the most "
                                  "--max-hooks allows"),
                              Err("2023-11-14 22:13:23 frame 5: hook not run: 2 hook(s) still running, the most "
                                  "--max-hooks allows"),
                              Err("2023-11-14 22:13:23 frame 6: hook not run: 2 hook(s) still running, the most "
                                  "--max-hooks allows"),
                          }));
        // Checked for both cases: --ignore-hook-failures changes the exit status, not the count in
        // the summary.
        EXPECT_NE(console_.lines.back().text.find(", hooks failed 3; "), std::string::npos) << console_.lines.back().text;
    }
}

// What becomes of a hook still running at the end: left (the default),
// waited for, or stopped (asked, then ended at once if it will not go),
// which counts as failed.
TEST_F(LapseRunTest, HooksStillRunningAtTheEnd) {
    // The hook starts at 300 and lasts until 25300, so a bounded wait of 10 s runs out at 10300.
    // Each pair in stops is the time of a request and whether it was the forceful one.
    struct Case {
        const char* atEnd;
        bool ignoresStop;
        int status;
        std::vector<Line> end;  // the lines from the wait on, but the summary
        std::int64_t elapsedMs;
        std::vector<std::pair<std::int64_t, bool>> stops;
    };
    const Line waiting = Out("2023-11-14 22:13:20 waiting up to 10 s for 1 hook(s) (frame 1)");
    // "wait" has no limit and ends with the hook at 25300. "stop" asks at 10300 and sees the end
    // at its next look, 50 ms later. A hook that ignores this gets 5 s more, is ended by force at
    // 15300, and is seen gone at 15350.
    const Case cases[] = {
        {"leave", false, 0,
         {waiting, Err("2023-11-14 22:13:30 frame 1: hook still running; left to finish on its own")}, 10300, {}},
        {"wait", false, 0, {Out("2023-11-14 22:13:20 waiting for 1 hook(s) to end (frame 1)")}, 25300, {}},
        {"stop", false, kExitHookFailed,
         {waiting, Err("2023-11-14 22:13:30 frame 1: hook still running; stopping it"),
          Err("2023-11-14 22:13:30 frame 1: hook ended by signal 15")},
         10350, {{10300, false}}},
        {"stop", true, kExitHookFailed,
         {waiting, Err("2023-11-14 22:13:30 frame 1: hook still running; stopping it"),
          Err("2023-11-14 22:13:35 frame 1: hook still running; ending it at once"),
          Err("2023-11-14 22:13:35 frame 1: hook ended by signal 9")},
         15350, {{10300, false}, {15300, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.atEnd) + (c.ignoresStop ? ", ignoring a stop" : ""));
        clock_ = FakeClock{};
        console_.lines.clear();
        hooks_ = FakeHooks{clock_};
        hooks_.lasts = {25000};
        hooks_.ignoresStop = c.ignoresStop;
        EXPECT_EQ(Run({"--every", "10", "--frames", "1", "--exec", "x", "--hooks-at-end", c.atEnd}, true), c.status);
        // Must hold before the next line, which leaves out two lines in front and one at the back:
        // with fewer than three the range would run backwards.
        ASSERT_GE(console_.lines.size(), 3u);
        EXPECT_EQ(std::vector<Line>(console_.lines.begin() + 2, console_.lines.end() - 1), c.end);
        EXPECT_EQ(Elapsed(), c.elapsedMs);
        EXPECT_EQ(hooks_.stops, c.stops);
    }
}

TEST_F(LapseRunTest, HookThatCannotStartIsReportedAndTheRunGoesOn) {
    // A command that cannot be started is a failed hook, not a failed frame: both pictures are
    // still taken, and only the exit status tells of it at the end.
    hooks_.cannotStart = true;
    EXPECT_EQ(Run({"--every", "10", "--frames", "2", "--exec", "x"}, true), kExitHookFailed);
    EXPECT_EQ(console_.lines[2], Err("2023-11-14 22:13:20 frame 1: hook cannot run 'x': No such file or directory"));
    EXPECT_EQ(camera_.releaseAt.size(), 2u);
}

TEST_F(LapseRunTest, HookOfAFailedFrameGetsItsResult) {
    hooks_.lasts = {0};
    // The hook runs although there is no picture, with an empty path and the camera's result. It
    // succeeds, and the exit status is that of the frame.
    camera_.takes = {Take{REMOTE_NO_CAMERA, 20}};
    EXPECT_EQ(Run({"--every", "10", "--frames", "1", "--exec", "x"}, true), REMOTE_NO_CAMERA);
    ASSERT_EQ(hooks_.started.size(), 1u);
    EXPECT_EQ(hooks_.started[0].path, "");
    EXPECT_EQ(hooks_.started[0].result, REMOTE_NO_CAMERA);
}

// The hook tells a frame filed from one that was not (result 74, as the
// exit status), and where the host's picture stays when it was not.
TEST_F(LapseRunTest, HookIsToldWhetherItsFrameWasFiled) {
    hooks_.lasts = {0, 0, 0};
    // Frame 1 falls on second 20, so this file stands where its folder should be; frames 2 and 3
    // go to the folders 30 and 40.
    std::ofstream(archive_.path() / "20") << "a file where frame 1's folder goes";
    const fs::path latest = archive_.path() / "latest.jpg";
    // During frame 2's release a folder with something in it is put where latest.jpg belongs, so
    // the frame can be filed but not published. Frame 3's release clears it away again, and the
    // last frame succeeds in both.
    camera_.takes = {Take{}, Take{REMOTE_OK, 300, false, [&] { fs::create_directories(latest / "occupied"); }},
                     Take{REMOTE_OK, 300, false, [&] { fs::remove_all(latest); }}};
    ParsedLine line = ParseOptions({"--every", "10", "--frames", "3", "--on-error", "continue", "--name",
                                    archive_.str() + "/%S/%n.jpg", "--latest", latest.string(), "--exec", "x"});
    ConsoleRun seams{clock_, camera_, console_, stop_, &hooks_, nullptr};
    EXPECT_EQ(RunOnConsole(line.options, seams), 74);
    ASSERT_EQ(hooks_.started.size(), 3u);
    // Not filed: the picture stays where the host saved it.
    EXPECT_EQ(hooks_.started[0].path, "");
    // The host's path is given only while the picture is still there. Once it is filed, path is
    // set and hostPath is empty, so a hook never gets two places for one picture.
    EXPECT_EQ(hooks_.started[0].hostPath, (host_.path() / "IMG_1.jpg").string());
    EXPECT_EQ(hooks_.started[0].result, 74);
    EXPECT_EQ(ReadFile(hooks_.started[0].hostPath), "picture 1");
    // Filed, but --latest not replaced.
    EXPECT_EQ(hooks_.started[1].path, archive_.str() + "/30/2.jpg");
    EXPECT_EQ(hooks_.started[1].hostPath, "");
    // The same 74 as for a frame not filed; the hook can tell the two apart by whether path is
    // empty.
    EXPECT_EQ(hooks_.started[1].result, 74);
    // Filed and published.
    EXPECT_EQ(hooks_.started[2].path, archive_.str() + "/40/3.jpg");
    EXPECT_EQ(hooks_.started[2].hostPath, "");
    EXPECT_EQ(hooks_.started[2].result, REMOTE_OK);
    EXPECT_EQ(ReadFile(latest), "picture 3");
}

TEST_F(LapseRunTest, QuietPrintsNothingButErrors) {
    camera_.takes = {Take{}, Take{REMOTE_NO_CAMERA, 20}};
    EXPECT_EQ(Run({"--every", "10", "--frames", "3", "--on-error", "continue", "--quiet"}), 0);
    // No start line, frame lines or summary. The failure is printed, since it goes to standard
    // error whatever --quiet says of the rest.
    EXPECT_EQ(console_.lines,
              std::vector<Line>{Err("2023-11-14 22:13:30 frame 2: failed: the camera is not connected (2)")});
    EXPECT_EQ(camera_.releaseAt.size(), 3u);
}

TEST_F(LapseRunTest, WaitForHostAtTheStart) {
    // A host that answers but has no camera is not ready either: the wait goes on until a ping
    // returns REMOTE_OK, here the third, at 4000.
    camera_.pings = {REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA};
    EXPECT_EQ(Run({"--every", "10", "--frames", "1", "--wait-for-host", "10"}), 0);
    EXPECT_EQ(console_.lines[0], Out("2023-11-14 22:13:20 waiting up to 10 s for the host: Quenby is not running (1)"));
    EXPECT_EQ(console_.lines[1], Out("2023-11-14 22:13:24 the host answered after 4 s"));
    EXPECT_EQ(camera_.pingAt, (std::vector<std::int64_t>{0, 2000, 4000}));
    // The grid starts when the host is ready, so the first frame comes at 4000 at once and not at
    // the next multiple of 10 s from the start of the program.
    EXPECT_EQ(camera_.releaseAt, std::vector<std::int64_t>{4000});
}

// The wait for the host at the start ends at the --until time, if that
// comes first: no frame would be taken after it.
TEST_F(LapseRunTest, WaitForHostEndsAtTheUntilTime) {
    camera_.standingPing = REMOTE_NOT_RUNNING;
    // 22:13:30 is 10 s away, well before the 60 s are over. The last look falls exactly on the
    // end, and the status is the result of that look.
    EXPECT_EQ(Run({"--every", "10", "--until", "22:13:30", "--wait-for-host", "60"}), REMOTE_NOT_RUNNING);
    EXPECT_EQ(console_.lines.back(), Err("quenby-lapse: gave up waiting for the host at the --until time, after 10 s: "
                                         "Quenby is not running (1)"));
    EXPECT_EQ(camera_.pingAt, (std::vector<std::int64_t>{0, 2000, 4000, 6000, 8000, 10000}));
}

TEST_F(LapseRunTest, WaitForHostGivesUpWithTheLastResult) {
    camera_.standingPing = REMOTE_NOT_RUNNING;
    EXPECT_EQ(Run({"--every", "10", "--wait-for-host", "3"}), REMOTE_NOT_RUNNING);
    EXPECT_EQ(console_.lines.back(),
              Err("quenby-lapse: gave up waiting for the host after 3 s: Quenby is not running (1)"));
    // The last step is shortened from 2 s to 1 s, so that the final look comes at the limit itself
    // and a host that started in the last second is still found.
    EXPECT_EQ(camera_.pingAt, (std::vector<std::int64_t>{0, 2000, 3000}));
    EXPECT_TRUE(camera_.releaseAt.empty());
}

}  // namespace
}  // namespace quenby::lapse
