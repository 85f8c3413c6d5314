// The webcam sequence with a fake clock and camera: every line, the
// schedule and the moves to webcam.jpg, exactly and instantly.
#include "tool/picture_file.h"
#include "tests/support/files.h"
#include "tests/support/test_world.h"
#include "tests/support/tool_fakes.h"
#include "tool/webcam.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quenby::tool {
namespace {

namespace fs = std::filesystem;
using quenby::testing::ReadFile;
using quenby::testing::WriteFile;
using testing::Err;
using testing::FakeCamera;
using testing::FakeClock;
using testing::Line;
using testing::Out;
using testing::RecordingConsole;
using testing::ScratchDir;
using testing::Shot;

// Runs in a scratch current directory (webcam.jpg is a relative name), with
// the host's pictures in another, and local time in UTC.
class WebcamTest : public ::testing::Test {
protected:
    // The old directory must be read before the change, or TearDown would have nothing to go back
    // to. TZ is set again for each test, so the zone one test puts in the environment does not
    // reach the others of this fixture.
    void SetUp() override {
        oldCwd_ = fs::current_path();
        fs::current_path(cwd_.path());
        testing::SetEnv("TZ", "UTC0");
    }
    // Runs before the fixture's members are destroyed, so the process no longer stands in cwd_
    // when that goes.
    void TearDown() override { fs::current_path(oldCwd_); }

    // A shot whose picture file the "host" writes just before answering.
    Shot Picture(const std::string& content, std::int64_t takes = 0, const fs::path& dir = {}) {
        // The content also names the file: Picture("a") gives IMG_a.jpg holding "a", so what
        // webcam.jpg holds at the end tells which shot it came from. An empty dir means the host's
        // directory.
        fs::path path = (dir.empty() ? host_.path() : dir) / ("IMG_" + content + ".jpg");
        Shot shot;
        shot.path = path.string();
        shot.takes = takes;
        // Captured by value, because the shot runs it long after this function has returned.
        // Queued pictures therefore do not exist on disk until their own turn comes.
        shot.before = [path, content] { WriteFile(path, content); };
        return shot;
    }

    // The context is new for each run, but console, camera and clock are the fixture's: lines,
    // calls and time carry over to a second run in the same test unless it clears them. The
    // interval is in seconds.
    void Run(std::int32_t shots, std::int32_t interval) {
        ToolContext context{console_, camera_, clock_};
        RunWebcam(shots, interval, context);
    }

    ScratchDir cwd_;
    ScratchDir host_;
    fs::path oldCwd_;
    FakeClock clock_;
    // Camera and sequence share one clock, so the seconds a shot takes are missing from the wait
    // that follows it.
    FakeCamera camera_{&clock_};
    RecordingConsole console_;
};

// The interval counts from start to start. Shot 1 starts at :20 and takes 2 s, so 8 s are left
// until :30; shot 2 ends at :33, which leaves 7 s until :40. After the last shot there is nothing
// to wait for and no sleeping line.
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
    // Exactly 10 s apart although the shots took 2 and 3 s: the time taken does not add up to a
    // drift.
    EXPECT_EQ(camera_.releaseTimes, (std::vector<std::int64_t>{1'700'000'000, 1'700'000'010, 1'700'000'020}));
    EXPECT_EQ(camera_.calls.front(), "ReleaseShutter(60,1024)");
    // Each move replaces the picture before it, so the last shot's content remains.
    EXPECT_EQ(ReadFile("webcam.jpg"), "c");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(c)) << "moved, not copied";
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd_.path()), {}), 1) << "only webcam.jpg, no temporary file";
}

TEST_F(WebcamTest, ZeroShotsPrintsOnlyTheHeader) {
    Run(0, 10);
    EXPECT_EQ(console_.lines, std::vector<Line>{Out("Starting webcam sequence of 0 shots with 10 secs between shots")});
    EXPECT_TRUE(camera_.calls.empty());
    // A negative count takes no shot either. The console still holds the first run's header, so
    // just the camera's calls are checked here.
    Run(-3, 10);
    EXPECT_TRUE(camera_.calls.empty());
}

TEST_F(WebcamTest, OneShotNeverSleeps) {
    camera_.shots = {Picture("a")};
    Run(1, 100);
    // Header, taking, saved and renamed. With an interval of 100 s, a wait after the last shot
    // would show up both here and in the sleeps.
    EXPECT_EQ(console_.lines.size(), 4u);
    EXPECT_TRUE(clock_.sleeps.empty());
}

// With shots that take no time, each next start is due at once. A remainder of 0 must give neither
// a call to sleep nor a line about it.
TEST_F(WebcamTest, IntervalZeroNeverSleeps) {
    camera_.shots = {Picture("a"), Picture("b"), Picture("c")};
    Run(3, 0);
    EXPECT_TRUE(clock_.sleeps.empty());
    for (const Line& line : console_.lines) EXPECT_EQ(line.text.find("Sleeping"), std::string::npos);
    EXPECT_EQ(ReadFile("webcam.jpg"), "c");
}

// The second shot was due at +10 s but the first ends at +15 s. It starts right then, rather than
// waiting for the next multiple of the interval at +20 s.
TEST_F(WebcamTest, ShotLongerThanTheIntervalStartsTheNextAtOnce) {
    camera_.shots = {Picture("a", 15), Picture("b")};
    Run(2, 10);
    EXPECT_TRUE(clock_.sleeps.empty());
    EXPECT_EQ(camera_.releaseTimes, (std::vector<std::int64_t>{1'700'000'000, 1'700'000'015}));
}

// The deadline counts from the first try, not from the one that succeeds: two busy waits bring the
// clock from :20 to :22, and 8 s remain until :30. Sleeps are recorded in milliseconds.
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
    // A seventh call would succeed, so a retry too many would show as a saved picture.
    camera_.shots = {busy, busy, busy, busy, busy, busy, Picture("never")};
    Run(3, 10);
    ASSERT_EQ(console_.lines.size(), 8u);
    for (int i = 2; i < 7; ++i) EXPECT_EQ(console_.lines[i].text.substr(10), "Camera is busy, wait 1 sec and try again");
    EXPECT_EQ(console_.lines.back(), Err("Camera is busy"));
    EXPECT_EQ(camera_.calls.size(), 6u) << "the first call and five retries";
    // Six calls but five waits: the last busy answer is reported at once, without another second's
    // sleep.
    EXPECT_EQ(clock_.sleeps, std::vector<std::int64_t>(5, 1000));
}

TEST_F(WebcamTest, FailureEndsTheSequenceWithoutAWait) {
    for (const testing::FailureCase& c : testing::kFailureLines) {
        if (c.result == REMOTE_BUSY) continue;  // retried first: its own test
        // The fixture is not rebuilt between cases, so each case clears the records of the one
        // before. The clock is not reset, which is why the expected stamp below is formatted from
        // its present time.
        console_.lines.clear();
        camera_.calls.clear();
        clock_.sleeps.clear();
        Shot failed;
        failed.result = c.result;
        // The second shot would succeed, so a sequence that went on after the failure would show
        // as a second call.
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
    // An empty path on a successful shot means that the host has no file. No rename line follows,
    // so the sleeping line stands at index 3 instead of 4, and the sequence goes on to the second
    // shot.
    card.path = "";
    camera_.shots = {card, Picture("b")};
    WriteFile("webcam.jpg", "old");
    Run(2, 10);
    EXPECT_EQ(console_.lines[2], Out("22:13:20: Image saved to CF card only?"));
    EXPECT_EQ(console_.lines[3], Out("22:13:20: Sleeping for 10 secs before next shot"));
    EXPECT_EQ(ReadFile("webcam.jpg"), "b");
}

TEST_F(WebcamTest, ExistingWebcamFileIsReplaced) {
    // A target that exists is a case of its own: the C library's rename replaces it on POSIX but
    // fails on Windows.
    WriteFile("webcam.jpg", "old picture");
    camera_.shots = {Picture("new")};
    Run(1, 10);
    EXPECT_EQ(ReadFile("webcam.jpg"), "new");
}

TEST_F(WebcamTest, WebcamFileThatCannotBeReplacedStopsAndKeepsThePicture) {
    // A directory with something in it can be neither overwritten by a file nor removed by a plain
    // remove, and this holds for root too, unlike a test by permissions.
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
    // The second picture is not asked for once the first could not be moved.
    EXPECT_EQ(camera_.calls.size(), 1u);
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(WebcamTest, HostSavingAsWebcamFileItselfLosesNothing) {
    // Three spellings of one file: relative, absolute, and with a "." in the middle that a
    // comparison of strings would take for another file. Deleting the target before the move would
    // delete the picture itself.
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

// The clock falls from 22:13:20 to 21:13:20 while the next shot is due at 22:13:30. The plain
// difference would be 3610 s; the wait is held to the interval, 10 s.
TEST_F(WebcamTest, ClockSetBackDuringAShotWaitsNoMoreThanTheInterval) {
    camera_.shots = {Picture("a", -3600), Picture("b")};
    Run(2, 10);
    EXPECT_EQ(clock_.sleeps, std::vector<std::int64_t>{10000});
}

// The start, 1,700,000,000, plus the interval is 3,847,483,647, too much for 32 signed bits, and
// so is the wait in milliseconds. After a shot of 5 s, 2147483642 s remain.
TEST_F(WebcamTest, LongestIntervalIsSleptWithoutOverflow) {
    camera_.shots = {Picture("a", 5), Picture("b")};
    Run(2, 2147483647);
    EXPECT_EQ(console_.lines[4].text.substr(10), "Sleeping for 2147483642 secs before next shot");
    EXPECT_EQ(clock_.sleptMs, 2147483642LL * 1000);
}

// Every other test runs in UTC, where a clock read as UTC would pass unseen.
TEST_F(WebcamTest, TimesAreTheLocalTimeOfTheZoneInTheEnvironment) {
    testing::SetEnv("TZ", "XXX-05:30");  // 5 h 30 min east of UTC; needs no zone files
    camera_.shots = {Picture("a", 2), Picture("b")};
    Run(2, 10);
    ASSERT_EQ(console_.lines.size(), 8u);
    // 22:13:20 UTC plus 5:30 passes midnight and reads 03:43:20. The half hour also shows a
    // conversion that handles whole hours alone.
    EXPECT_EQ(console_.lines[1], Out("03:43:20: Taking shot number: 1"));
    EXPECT_EQ(console_.lines[3], Out("03:43:22: Image renamed 'webcam.jpg'"));
    EXPECT_EQ(console_.lines[4], Out("03:43:22: Sleeping for 8 secs before next shot"));
    EXPECT_EQ(console_.lines[5], Out("03:43:30: Taking shot number: 2"));
}

#if !defined(_WIN32)
// A scratch directory on another file system than the current directory,
// removed again afterwards; empty when there is none (the temporary
// directory and /dev/shm usually differ).
class OtherFileSystemDir {
public:
    // Compares the device of the current directory with that of /dev/shm, so it must be built
    // after SetUp has moved to the scratch directory. A failure at any step leaves the path empty,
    // and the tests then skip. mkdtemp fills in the X's in place, hence the writable array.
    OtherFileSystemDir() {
        struct stat here {}, there {};
        if (stat(".", &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) return;
        char tmpl[] = "/dev/shm/quenby-host-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
    }
    // A test may have left the directory read-only, and its entries cannot be deleted until the
    // owner may write again. The error code keeps these calls from throwing a file system error
    // out of a destructor.
    ~OtherFileSystemDir() {
        std::error_code ec;
        if (!path_.empty()) fs::permissions(path_, fs::perms::owner_all, ec);
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A rename cannot cross file systems, so the move has to copy the content and then remove the
// original. Both halves are checked, and that the old webcam.jpg gave way.
TEST_F(WebcamTest, PictureOnAnotherFileSystemIsCopiedAcross) {
    OtherFileSystemDir otherDir;
    if (otherDir.path().empty()) GTEST_SKIP() << "no second file system here";
    const fs::path& other = otherDir.path();
    WriteFile("webcam.jpg", "old");
    camera_.shots = {Picture("far", 0, other)};
    Run(1, 10);
    EXPECT_EQ(ReadFile("webcam.jpg"), "far");
    EXPECT_FALSE(fs::exists(other / "IMG_far.jpg"));
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd_.path()), {}), 1) << "no temporary file left";
    EXPECT_EQ(console_.lines.back(), Out("22:13:20: Image renamed 'webcam.jpg'"));

    // A failed copy keeps the picture where the host put it, and nothing else.
    fs::remove("webcam.jpg");
    // The picture of the first half had to be removed first, as no directory can be made where a
    // file of that name stands.
    fs::create_directories("webcam.jpg/occupied");
    console_.lines.clear();
    camera_.shots = {Picture("kept", 0, other)};
    Run(1, 10);
    EXPECT_EQ(console_.lines.back(), Err("Error renaming file"));
    EXPECT_EQ(ReadFile(other / "IMG_kept.jpg"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd_.path()), {}), 1) << "no temporary file left";
}

// Takes the place of the removal step in ReplaceWithPicture and fails as a refused removal would,
// with errno set. This way the case can be tested as root too.
bool CannotRemove(const std::string&) {
    errno = EACCES;
    return false;
}

// As a move to another volume does on Windows: copied but not removed is
// still moved, and the host's file stays.
TEST_F(WebcamTest, PictureCopiedAcrossButNotRemovableCountsAsMoved) {
    OtherFileSystemDir other;
    if (other.path().empty()) GTEST_SKIP() << "no second file system here";
    const fs::path saved = other.path() / "IMG_stays.jpg";
    WriteFile(saved, "stays");
    WriteFile("webcam.jpg", "old");
    EXPECT_NO_THROW(ReplaceWithPicture(saved.string(), kWebcamFile, CannotRemove));
    EXPECT_EQ(ReadFile("webcam.jpg"), "stays");
    EXPECT_EQ(ReadFile(saved), "stays");
    EXPECT_EQ(std::distance(fs::directory_iterator(cwd_.path()), {}), 1) << "no temporary file left";
}

// The same through the sequence, with a host directory this user may not
// remove from; permissions stop no removal for root, so it runs only as
// another user.
TEST_F(WebcamTest, SequenceGoesOnWhenTheHostsCopyCannotBeRemoved) {
    OtherFileSystemDir other;
    if (other.path().empty()) GTEST_SKIP() << "no second file system here";
    // Tries out whether the lock used below has any effect: removing a file needs write permission
    // on its directory, which root has regardless of the mode. Full permissions come back before
    // the skip or the shots.
    fs::permissions(other.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const bool protectedDir = access(other.path().c_str(), W_OK) != 0;
    fs::permissions(other.path(), fs::perms::owner_all);
    if (!protectedDir) GTEST_SKIP() << "this user may remove files from a read-only directory (root)";

    // Wraps the step that writes the picture: unlock, write, lock. The lock must come after the
    // write or the picture could not be created, and the unlock is needed because the first shot
    // leaves the directory locked for the second. Read and execute permission stay, so the picture
    // can still be copied out.
    auto lockAfter = [](Shot shot, const fs::path& dir) {
        auto write = shot.before;
        shot.before = [write, dir] {
            fs::permissions(dir, fs::perms::owner_all);
            write();
            fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        };
        return shot;
    };
    camera_.shots = {lockAfter(Picture("a", 0, other.path()), other.path()),
                     lockAfter(Picture("b", 0, other.path()), other.path())};
    Run(2, 10);
    const std::string a = (other.path() / "IMG_a.jpg").string();
    const std::string b = (other.path() / "IMG_b.jpg").string();
    EXPECT_EQ(console_.lines, (std::vector<Line>{
                                  Out("Starting webcam sequence of 2 shots with 10 secs between shots"),
                                  Out("22:13:20: Taking shot number: 1"),
                                  Out("22:13:20: Image saved as: " + a),
                                  Out("22:13:20: Image renamed 'webcam.jpg'"),
                                  Out("22:13:20: Sleeping for 10 secs before next shot"),
                                  Out("22:13:30: Taking shot number: 2"),
                                  Out("22:13:30: Image saved as: " + b),
                                  Out("22:13:30: Image renamed 'webcam.jpg'"),
                              }));
    EXPECT_EQ(ReadFile("webcam.jpg"), "b");
    // The first picture is still under the host's path, though its copy in webcam.jpg has since
    // been replaced by the second.
    EXPECT_EQ(ReadFile(a), "a");
}
#endif

// Calls the move directly with full paths, so it needs no change of directory and no fixture.
// Leaving out the third argument uses the default removal.
TEST(PictureFile, MissingPictureIsAFileError) {
    ScratchDir dir;
    EXPECT_THROW(ReplaceWithPicture((dir.path() / "none.jpg").string(), (dir.path() / "webcam.jpg").string()),
                 FileError);
}

}  // namespace
}  // namespace quenby::tool
