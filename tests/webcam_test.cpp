// The webcam sequence with a fake clock and camera: every line, the
// schedule and the moves to webcam.jpg, exactly and instantly.
#include "tool/picture_file.h"
#include "tests/support/test_world.h"
#include "tests/support/tool_fakes.h"
#include "tool/webcam.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace quenby::tool {
namespace {

namespace fs = std::filesystem;
using testing::Err;
using testing::FakeCamera;
using testing::FakeClock;
using testing::Line;
using testing::Out;
using testing::RecordingConsole;
using testing::ScratchDir;
using testing::Shot;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Runs in a scratch current directory (webcam.jpg is a relative name), with
// the host's pictures in another, and local time in UTC.
class WebcamTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldCwd_ = fs::current_path();
        fs::current_path(cwd_.path());
        testing::SetEnv("TZ", "UTC0");
    }
    void TearDown() override { fs::current_path(oldCwd_); }

    // A shot whose picture file the "host" writes just before answering.
    Shot Picture(const std::string& content, std::int64_t takes = 0, const fs::path& dir = {}) {
        fs::path path = (dir.empty() ? host_.path() : dir) / ("IMG_" + content + ".jpg");
        Shot shot;
        shot.path = path.string();
        shot.takes = takes;
        shot.before = [path, content] { WriteFile(path, content); };
        return shot;
    }

    void Run(std::int32_t shots, std::int32_t interval) {
        ToolContext context{console_, camera_, clock_};
        RunWebcam(shots, interval, context);
    }

    ScratchDir cwd_;
    ScratchDir host_;
    fs::path oldCwd_;
    FakeClock clock_;
    FakeCamera camera_{&clock_};
    RecordingConsole console_;
};

TEST_F(WebcamTest, ThreeShotsOnScheduleWithEveryLine) {
    camera_.shots = {Picture("a", 2), Picture("b", 3), Picture("c", 1)};
    Run(3, 10);
    const std::string a = (host_.path() / "IMG_a.jpg").string();
    const std::string b = (host_.path() / "IMG_b.jpg").string();
    const std::string c = (host_.path() / "IMG_c.jpg").string();
    std::vector<Line> expected = {
        Out("Starting webcam sequence of 3 shots with 10 secs between shots"),
        Out("22:13:20: Taking shot number: 1"),
        Out("22:13:22: Image saved as: " + a),
        Out("22:13:22: Image renamed 'webcam.jpg'"),
        Out("22:13:22: Sleeping for 8 secs before next shot"),
        Out("22:13:30: Taking shot number: 2"),
        Out("22:13:33: Image saved as: " + b),
        Out("22:13:33: Image renamed 'webcam.jpg'"),
        Out("22:13:33: Sleeping for 7 secs before next shot"),
        Out("22:13:40: Taking shot number: 3"),
        Out("22:13:41: Image saved as: " + c),
        Out("22:13:41: Image renamed 'webcam.jpg'"),
    };
    EXPECT_EQ(console_.lines, expected);
    EXPECT_EQ(camera_.releaseTimes, (std::vector<std::int64_t>{1'700'000'000, 1'700'000'010, 1'700'000'020}));
    EXPECT_EQ(camera_.calls.front(), "ReleaseShutter(60,1024)");
    EXPECT_EQ(ReadFile("webcam.jpg"), "c");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(c)) << "moved, not copied";
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd_.path()), {}), 1) << "only webcam.jpg, no temporary file";
}

TEST_F(WebcamTest, ZeroShotsPrintsOnlyTheHeader) {
    Run(0, 10);
    EXPECT_EQ(console_.lines, std::vector<Line>{Out("Starting webcam sequence of 0 shots with 10 secs between shots")});
    EXPECT_TRUE(camera_.calls.empty());
    Run(-3, 10);
    EXPECT_TRUE(camera_.calls.empty());
}

TEST_F(WebcamTest, OneShotNeverSleeps) {
    camera_.shots = {Picture("a")};
    Run(1, 100);
    EXPECT_EQ(console_.lines.size(), 4u);
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(WebcamTest, IntervalZeroNeverSleeps) {
    camera_.shots = {Picture("a"), Picture("b"), Picture("c")};
    Run(3, 0);
    EXPECT_TRUE(clock_.sleeps.empty());
    for (const Line& line : console_.lines) EXPECT_EQ(line.text.find("Sleeping"), std::string::npos);
    EXPECT_EQ(ReadFile("webcam.jpg"), "c");
}

TEST_F(WebcamTest, ShotLongerThanTheIntervalStartsTheNextAtOnce) {
    camera_.shots = {Picture("a", 15), Picture("b")};
    Run(2, 10);
    EXPECT_TRUE(clock_.sleeps.empty());
    EXPECT_EQ(camera_.releaseTimes, (std::vector<std::int64_t>{1'700'000'000, 1'700'000'015}));
}

TEST_F(WebcamTest, BusyTwiceThenSuccessKeepsTheDeadline) {
    Shot busy;
    busy.result = REMOTE_BUSY;
    camera_.shots = {busy, busy, Picture("a"), Picture("b")};
    Run(2, 10);
    std::vector<Line> firstShot(console_.lines.begin() + 1, console_.lines.begin() + 7);
    EXPECT_EQ(firstShot, (std::vector<Line>{
                             Out("22:13:20: Taking shot number: 1"),
                             Out("22:13:20: Camera is busy, wait 1 sec and try again"),
                             Out("22:13:21: Camera is busy, wait 1 sec and try again"),
                             Out("22:13:22: Image saved as: " + (host_.path() / "IMG_a.jpg").string()),
                             Out("22:13:22: Image renamed 'webcam.jpg'"),
                             Out("22:13:22: Sleeping for 8 secs before next shot"),
                         }));
    EXPECT_EQ(clock_.sleeps, (std::vector<std::int64_t>{1000, 1000, 8000}));
}

TEST_F(WebcamTest, BusyAfterFiveRetriesEndsTheSequence) {
    Shot busy;
    busy.result = REMOTE_BUSY;
    camera_.shots = {busy, busy, busy, busy, busy, busy, Picture("never")};
    Run(3, 10);
    ASSERT_EQ(console_.lines.size(), 8u);
    for (int i = 2; i < 7; ++i) EXPECT_EQ(console_.lines[i].text.substr(10), "Camera is busy, wait 1 sec and try again");
    EXPECT_EQ(console_.lines.back(), Err("Camera is busy"));
    EXPECT_EQ(camera_.calls.size(), 6u) << "the first call and five retries";
    EXPECT_EQ(clock_.sleeps, std::vector<std::int64_t>(5, 1000));
}

TEST_F(WebcamTest, FailureEndsTheSequenceWithoutAWait) {
    for (const testing::FailureCase& c : testing::kFailureLines) {
        if (c.result == REMOTE_BUSY) continue;  // retried first: its own test
        console_.lines.clear();
        camera_.calls.clear();
        clock_.sleeps.clear();
        Shot failed;
        failed.result = c.result;
        camera_.shots = {failed, Picture("never")};
        Run(5, 10);
        EXPECT_EQ(console_.lines, (std::vector<Line>{
                                      Out("Starting webcam sequence of 5 shots with 10 secs between shots"),
                                      Out(testing::FormatNow(clock_) + ": Taking shot number: 1"),
                                      c.line,
                                  }));
        EXPECT_EQ(camera_.calls.size(), 1u);
        EXPECT_TRUE(clock_.sleeps.empty());
    }
}

TEST_F(WebcamTest, CardOnlyShotMovesNothingAndGoesOn) {
    Shot card;
    card.path = "";
    camera_.shots = {card, Picture("b")};
    WriteFile("webcam.jpg", "old");
    Run(2, 10);
    EXPECT_EQ(console_.lines[2], Out("22:13:20: Image saved to CF card only?"));
    EXPECT_EQ(console_.lines[3], Out("22:13:20: Sleeping for 10 secs before next shot"));
    EXPECT_EQ(ReadFile("webcam.jpg"), "b");
}

TEST_F(WebcamTest, ExistingWebcamFileIsReplaced) {
    WriteFile("webcam.jpg", "old picture");
    camera_.shots = {Picture("new")};
    Run(1, 10);
    EXPECT_EQ(ReadFile("webcam.jpg"), "new");
}

TEST_F(WebcamTest, WebcamFileThatCannotBeReplacedStopsAndKeepsThePicture) {
    fs::create_directories("webcam.jpg/occupied");
    camera_.shots = {Picture("a"), Picture("b")};
    Run(2, 10);
    const std::string a = (host_.path() / "IMG_a.jpg").string();
    EXPECT_EQ(console_.lines, (std::vector<Line>{
                                  Out("Starting webcam sequence of 2 shots with 10 secs between shots"),
                                  Out("22:13:20: Taking shot number: 1"),
                                  Out("22:13:20: Image saved as: " + a),
                                  Err("Error renaming file"),
                              }));
    EXPECT_EQ(ReadFile(a), "a") << "the picture stays under the host's path";
    EXPECT_EQ(camera_.calls.size(), 1u);
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(WebcamTest, HostSavingAsWebcamFileItselfLosesNothing) {
    for (const std::string& name : {std::string("webcam.jpg"), (cwd_.path() / "webcam.jpg").string(),
                                    (cwd_.path() / "." / "webcam.jpg").string()}) {
        console_.lines.clear();
        Shot same;
        same.path = name;
        same.before = [] { WriteFile("webcam.jpg", "same"); };
        camera_.shots = {same};
        Run(1, 10);
        EXPECT_EQ(ReadFile("webcam.jpg"), "same") << name;
        EXPECT_EQ(console_.lines.back(), Out("22:13:20: Image renamed 'webcam.jpg'"));
    }
}

TEST_F(WebcamTest, ClockSetBackDuringAShotWaitsNoMoreThanTheInterval) {
    camera_.shots = {Picture("a", -3600), Picture("b")};
    Run(2, 10);
    EXPECT_EQ(clock_.sleeps, std::vector<std::int64_t>{10000});
}

TEST_F(WebcamTest, LongestIntervalIsSleptWithoutOverflow) {
    camera_.shots = {Picture("a", 5), Picture("b")};
    Run(2, 2147483647);
    EXPECT_EQ(console_.lines[4].text.substr(10), "Sleeping for 2147483642 secs before next shot");
    EXPECT_EQ(clock_.sleptMs, 2147483642LL * 1000);
}

#if !defined(_WIN32)
// Needs a second file system; the temporary directory and /dev/shm usually are.
TEST_F(WebcamTest, PictureOnAnotherFileSystemIsCopiedAcross) {
    struct stat here {}, there {};
    if (stat(".", &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system here";
    }
    char tmpl[] = "/dev/shm/quenby-host-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path other(tmpl);
    WriteFile("webcam.jpg", "old");
    camera_.shots = {Picture("far", 0, other)};
    Run(1, 10);
    EXPECT_EQ(ReadFile("webcam.jpg"), "far");
    EXPECT_FALSE(fs::exists(other / "IMG_far.jpg"));
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd_.path()), {}), 1) << "no temporary file left";
    EXPECT_EQ(console_.lines.back(), Out("22:13:20: Image renamed 'webcam.jpg'"));

    // A failed copy keeps the picture where the host put it, and nothing else.
    fs::remove("webcam.jpg");
    fs::create_directories("webcam.jpg/occupied");
    console_.lines.clear();
    camera_.shots = {Picture("kept", 0, other)};
    Run(1, 10);
    EXPECT_EQ(console_.lines.back(), Err("Error renaming file"));
    EXPECT_EQ(ReadFile(other / "IMG_kept.jpg"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd_.path()), {}), 1) << "no temporary file left";
    fs::remove_all(other);
}
#endif

TEST(PictureFile, MissingPictureIsAFileError) {
    ScratchDir dir;
    EXPECT_THROW(ReplaceWithPicture((dir.path() / "none.jpg").string(), (dir.path() / "webcam.jpg").string()),
                 FileError);
}

}  // namespace
}  // namespace quenby::tool
