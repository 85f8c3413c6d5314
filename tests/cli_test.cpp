// QuenbyTest as a user runs it, against the host simulator: what it prints
// on each stream and how it ends.
#include "lib/host_protocol.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/test_world.h"
#include "common/console.h"
#include "tool/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#if !defined(_WIN32)
#include "tests/support/file_systems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quenby {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::IsJpeg;
using host::ReleaseScript;
using testing::Commands;
using testing::HostTest;
using testing::IsolatedNamespace;
using testing::ProgramOptions;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchDir;

// Read once while the program starts, before any test runs. A missing or short file shows up in
// the usage test, which first counts the lines.
const std::string kUsage = ReadFile(QUENBY_USAGE_GOLDEN);

// Runs the built tool to its end and returns its status and both streams. The default is to wait
// without limit; a test in which the tool could hang has to pass a limit and check timedOut.
ProgramResult Quenby(const std::vector<std::string>& args, const ProgramOptions& options = {},
                     int timeoutMs = testing::ChildProcess::kForever) {
    return RunProgram(testing::BuiltProgram(QUENBYTEST_PATH, QUENBYTEST_NAME), args, options, timeoutMs);
}

// Puts a backslash before each character that has a meaning in a regular expression, so a path
// matches itself and nothing else: IMG_0001.jpg becomes IMG_0001\.jpg. Backslashes in Windows
// paths are covered too. In the replacement, $& stands for the character found.
std::string RegexEscape(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

class Cli : public HostTest {
protected:
    // Shortens the saving of a picture to 50 ms. Call it before the tool runs, since the script
    // applies to the releases that follow.
    void FastRelease() {
        ReleaseScript quick;
        quick.delayMs = 50;
        host_->SetRelease(quick);
    }
};

TEST_F(Cli, SingleShotPrintsTheSavedPath) {
    FastRelease();
    ProgramResult run = Quenby({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    std::string expected = "Success, image saved as: " + (pictures_.path() / "IMG_0001.jpg").string() + "\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_TRUE(IsJpeg(pictures_.path() / "IMG_0001.jpg"));
}

// The settings must reach the host in the order of the command line, and -n keeps the release out,
// so no CMD_RELEASE may turn up in the list. The query prints the new directory because -q comes
// after -o.
TEST_F(Cli, SettingsReachTheHostInCommandLineOrder) {
    ScratchDir other;
    ProgramResult run =
        Quenby({"-s", "5", "-a", "3", "-c", "hello world", "-o", other.str(), "-q", "-n"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Output directory: " + other.str() + "\n");
    auto received = host_->Received();
    std::vector<std::pair<int, int>> settings;
    for (const auto& r : received) {
        // Each call sends its own ping first. Leaving the pings out lets the list show just the
        // order of the settings.
        if (r.command != CMD_PING) settings.emplace_back(r.command, r.value);
    }
    EXPECT_EQ(settings, (std::vector<std::pair<int, int>>{
                            {CMD_SET_SHUTTER, 5}, {CMD_SET_APERTURE, 3}, {CMD_SET_COMMENT, 0},
                            {CMD_SET_OUTPUT_PATH, 0}, {CMD_GET_OUTPUT_PATH, 0}}));
    // Pings stand at the even indices and settings at the odd ones, so the third setting, the
    // comment, is at index 5.
    EXPECT_EQ(received[5].text, "hello world");
}

// Not even a ping is sent: with the release turned off and no setting given, the tool has no
// reason to contact the host.
TEST_F(Cli, NoReleaseAloneDoesNothing) {
    ProgramResult run = Quenby({"-n"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_TRUE(host_->Received().empty());
}

// Each row fails at its one setting, and the number printed is the API's result. The path of 261
// bytes is refused for its length and the missing directory by the host, yet both print 8.
TEST_F(Cli, RefusedSettingsEndWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-s", "99"}, "Error setting shutter speed, error: 4\n"},
        {{"-a", "99"}, "Error setting aperture, error: 4\n"},
        {{"-c", std::string(256, 'c')}, "Error setting comment, error: 9\n"},
        {{"-o", std::string(261, 'o')}, "Error setting output directory, error: 8\n"},
        {{"-o", "/no/such/dir"}, "Error setting output directory, error: 8\n"},
    };
    for (const Case& c : cases) {
        ProgramResult run = Quenby(c.args);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // A refused setting ends the run before the release, so five runs without -n still leave no
    // picture.
    EXPECT_EQ(host_->PicturesSaved(), 0);
}

TEST_F(Cli, UsageGoesToStandardErrorWithStatusZero) {
    // A golden file that is missing or cut short would otherwise show up as a puzzling difference
    // in the tool's output, so its ten lines are checked first.
    ASSERT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 10) << "golden file " << QUENBY_USAGE_GOLDEN;
    // The first element spells out its type so that the type of the list can be deduced; the
    // others convert to it. They cover a missing value, a value that is no number and an option
    // that is not known.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-i"}, {"-s", "x"}, {"-c"}, {"--help"}, {"-w", "many"}}) {
        ProgramResult run = Quenby(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kUsage);
    }
}

// The API turns this reply into REMOTE_RELEASE_REFUSED. The tool prints the number and still ends
// with status 0: a failed release does not change the exit status, a failed setting does.
TEST_F(Cli, ReleaseRefusedByTheHost) {
    host_->SetReply(CMD_RELEASE, HOST_ACCEPTED);
    ProgramResult run = Quenby({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "ERROR: unexpected return status: 5\n");
}

TEST_F(Cli, CameraStatesOfTheSingleShot) {
    host_->SetPingReply(HOST_BUSY);
    EXPECT_EQ(Quenby({}).err, "Camera is busy\n");
    host_->SetPingReply(HOST_NO_CAMERA);
    EXPECT_EQ(Quenby({}).err, "Camera is not connected\n");
    // A ping reply stays in force until it is replaced. Without this line the last run would stop
    // at "not connected" and never reach the release.
    host_->SetPingReply(HOST_READY);
    ReleaseScript never;
    // The host writes a busy status during the wait. The API returns REMOTE_FAILED for that as it
    // does for a wait that ran out, so the same message is printed for both.
    never.end = ReleaseScript::End::WriteStatus;
    never.status = HOST_BUSY;
    host_->SetRelease(never);
    ProgramResult run = Quenby({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Timeout waiting for image to be saved\n");
}

// The single shot's buffer holds any text the host can write.
TEST_F(Cli, LongestSavedPathIsPrintedWhole) {
    // The text is reported without a file behind it, which is enough because a single shot just
    // prints it. A caller's buffer of 260 bytes would cut it to 259 characters.
    ReleaseScript longPath;
    longPath.end = ReleaseScript::End::ReportText;
    longPath.text = std::string(767, 'L');
    longPath.delayMs = 50;
    host_->SetRelease(longPath);
    ProgramResult run = Quenby({});
    EXPECT_EQ(run.out, "Success, image saved as: " + longPath.text + "\n");
}

// A directory of exactly `length` bytes below `base`, made of nested
// directories (one name may not exceed 255 bytes); empty when it cannot be made.
std::string MakeDirectoryOfLength(const fs::path& base, std::size_t length) {
    std::string path = base.string();
    // At least a separator and one byte of name must fit below the base, so a base too long for
    // that gives the empty result.
    if (path.size() + 2 > length) return {};
    // Each round adds a separator and a name of up to 100 bytes, with the next letter for each
    // level. From a base of 30 bytes to 259, the path grows to 131, then 232, then takes a last
    // name of 26 bytes.
    for (char c = 'a'; path.size() < length; ++c) {
        std::size_t left = length - path.size() - 1;  // after the separator
        std::size_t name = std::min<std::size_t>(left, 100);
        // With 101 bytes left, a name of 100 would leave one byte, room for a separator but for no
        // name after it. Taking 99 leaves two, and the next round ends exactly on the length.
        if (left - name == 1) --name;  // a last name of one byte needs two
        path = (fs::path(path) / std::string(name, c)).string();
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec && fs::is_directory(path, ec) ? path : std::string();
}

TEST_F(Cli, OutputDirectoryOfTheLongestLengthsIsPrintedWhole) {
    FastRelease();
    // The lengths 259 and 260 lie at the upper end of what the library sends; 260 bytes go out and
    // 261 are refused.
    for (std::size_t length : {std::size_t{259}, std::size_t{260}}) {
        std::string dir = MakeDirectoryOfLength(pictures_.path(), length);
        if (dir.empty()) GTEST_SKIP() << "this system cannot make a directory path of " << length << " bytes";
        ASSERT_EQ(dir.size(), length);
        ProgramResult run = Quenby({"-o", dir, "-q"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // The number in the picture's name is left open because the test makes one picture in each
        // round with the same host.
        const std::string picture = RegexEscape((fs::path(dir) / "IMG_").string()) + "\\d{4}\\.jpg";
        std::smatch match;
        EXPECT_TRUE(std::regex_match(run.out, match,
                                     std::regex("Output directory: " + RegexEscape(dir) +
                                                "\nSuccess, image saved as: (" + picture + ")\n")))
            << run.out;
        // After a failed match there is no group to read, so the size is tested first: 2 means the
        // whole text and the one group.
        EXPECT_TRUE(match.size() == 2 && IsJpeg(match[1].str())) << "the printed path names the picture";
    }
}

// The host reports the picture as saved but gives an empty path. That is a success, and the tool
// tells it from a saved file by the empty text alone.
TEST_F(Cli, CardOnlySingleShot) {
    ReleaseScript card;
    card.end = ReleaseScript::End::EmptyPath;
    card.delayMs = 50;
    host_->SetRelease(card);
    EXPECT_EQ(Quenby({}).out, "Success, image saved on CF card?\n");
}

TEST_F(Cli, WebcamSequenceKeepsTheLatestPictureInWebcamJpg) {
    FastRelease();
    ScratchDir cwd;
    ProgramOptions options;
    // The tool writes webcam.jpg to its working directory, so the run gets a scratch directory of
    // its own, apart from the one where the host saves.
    options.workingDir = cwd.str();
    ProgramResult run = Quenby({"-w", "2", "-i", "1"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string t = "\\d\\d:\\d\\d:\\d\\d: ";
    const std::string first = RegexEscape((pictures_.path() / "IMG_0001.jpg").string());
    const std::string second = RegexEscape((pictures_.path() / "IMG_0002.jpg").string());
    // The two shots must appear in order, each with its three stamped lines. The sleeping line
    // between them is optional in the pattern, so the test does not depend on how long the first
    // shot took.
    std::regex expected(
        "Starting webcam sequence of 2 shots with 1 secs between shots\n" +
        t + "Taking shot number: 1\n" +
        t + "Image saved as: " + first + "\n" +
        t + "Image renamed 'webcam\\.jpg'\n"
        "(" + t + "Sleeping for 1 secs before next shot\n)?" +
        t + "Taking shot number: 2\n" +
        t + "Image saved as: " + second + "\n" +
        t + "Image renamed 'webcam\\.jpg'\n");
    EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out;
    EXPECT_TRUE(IsJpeg(cwd.path() / "webcam.jpg"));
    // Both pictures have left the host's directory: the second replaced the first as webcam.jpg,
    // and nothing was merely copied.
    EXPECT_FALSE(fs::exists(pictures_.path() / "IMG_0001.jpg"));
    EXPECT_FALSE(fs::exists(pictures_.path() / "IMG_0002.jpg"));
}

#if !defined(_WIN32)
// webcam.jpg on a file system that keeps no file modes (FAT through FUSE
// says ENOSYS, some network and NTFS mounts EPERM): the picture is copied
// across all the same.
TEST_F(Cli, WebcamCopiesAcrossToAFileSystemThatKeepsNoModes) {
    // A rename cannot cross file systems, so a working directory on another one than the pictures
    // forces the tool to copy the data and remove the source.
    testing::OtherFileSystemDir cwd(pictures_.path());
    if (cwd.path().empty()) GTEST_SKIP() << "no second file system here";
    FastRelease();
    for (const char* error : {"ENOSYS", "EPERM"}) {
        // Removes the picture of the round before, so the check for a JPEG cannot be met by an old
        // file. The first round finds nothing to remove, which is no error.
        fs::remove(cwd.path() / "webcam.jpg");
        ProgramOptions options;
        options.workingDir = cwd.path().string();
        options.environment = testing::RefusedModes(QUENBY_REFUSED_MODES_PATH, error);
        ProgramResult run = Quenby({"-w", "1", "-i", "1"}, options);
        EXPECT_EQ(run.status, 0) << error;
        EXPECT_EQ(run.err, "") << error;
        EXPECT_TRUE(std::regex_search(run.out, std::regex(": Image renamed 'webcam\\.jpg'\n$"))) << run.out;
        EXPECT_TRUE(IsJpeg(cwd.path() / "webcam.jpg")) << error;
        EXPECT_EQ(std::distance(fs::directory_iterator(cwd.path()), {}), 1) << "no temporary file left";
        EXPECT_TRUE(fs::is_empty(pictures_.path())) << "moved from where the host saved it";
    }
}
#endif

TEST_F(Cli, WebcamRetriesABusyCameraThroughTheLibrary) {
    FastRelease();
    // The first two pings get these replies and the third gets the host's own answer. That fits
    // the pattern below: two waiting lines under one "Taking shot number: 1", so a retry is not
    // counted as a new shot.
    host_->QueuePingReplies({HOST_BUSY, HOST_BUSY});
    ScratchDir cwd;
    ProgramOptions options;
    options.workingDir = cwd.str();
    ProgramResult run = Quenby({"-w", "1"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string t = "\\d\\d:\\d\\d:\\d\\d: ";
    std::regex expected("Starting webcam sequence of 1 shots with 30 secs between shots\n" + t +
                        "Taking shot number: 1\n" + t + "Camera is busy, wait 1 sec and try again\n" + t +
                        "Camera is busy, wait 1 sec and try again\n" + t + "Image saved as: .*IMG_0001\\.jpg\n" + t +
                        "Image renamed 'webcam\\.jpg'\n");
    EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out;
    EXPECT_TRUE(IsJpeg(cwd.path() / "webcam.jpg"));
}

// A busy camera is tried again, but a refused release ends the sequence at once: of three shots
// asked for, the output shows the start of the first and nothing after it.
TEST_F(Cli, WebcamStopsAtAFailureWithStatusZero) {
    host_->SetReply(CMD_RELEASE, HOST_ACCEPTED);
    ScratchDir cwd;
    ProgramOptions options;
    options.workingDir = cwd.str();
    ProgramResult run = Quenby({"-w", "3", "-i", "1"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "ERROR: unexpected return status: 5\n");
    EXPECT_TRUE(std::regex_match(run.out, std::regex("Starting webcam sequence of 3 shots with 1 secs between shots\n"
                                                     "\\d\\d:\\d\\d:\\d\\d: Taking shot number: 1\n")))
        << run.out;
}

// What the host names that is not a regular file (a broken host's path) is
// left as it is, and nothing waits on it: a FIFO would hold the open until
// a writer came, a device would be copied for ever, a directory renamed to
// webcam.jpg. The sequence stops as at any picture it cannot move.
TEST_F(Cli, WebcamLeavesWhatIsNotARegularFileAndStops) {
    const fs::path folder = pictures_.path() / "IMG_0001.jpg";
    // The inner directory gives the final check something to find: had the folder been moved or
    // replaced, it would be gone from here.
    fs::create_directories(folder / "inside");
    std::vector<std::string> paths = {folder.string()};
#if !defined(_WIN32)
    const std::string fifo = (pictures_.path() / "IMG_0002.jpg").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    paths.push_back(fifo);
    paths.push_back("/dev/zero");
#endif
    const std::string t = "\\d\\d:\\d\\d:\\d\\d: ";
    for (const std::string& path : paths) {
        ReleaseScript named;
        named.end = ReleaseScript::End::ReportText;
        named.text = path;
        named.delayMs = 50;
        host_->SetRelease(named);
        ScratchDir cwd;
        ProgramOptions options;
        options.workingDir = cwd.str();
        // The limit of 30 s turns a tool stuck on the FIFO or the endless device into a failed
        // test instead of a test run that does not end.
        ProgramResult run = Quenby({"-w", "2", "-i", "1"}, options, 30000);
        ASSERT_FALSE(run.timedOut) << path << " held the run";
        EXPECT_EQ(run.status, 0) << path;
        EXPECT_EQ(run.err, "Error renaming file\n") << path;
        EXPECT_TRUE(std::regex_match(run.out, std::regex("Starting webcam sequence of 2 shots with 1 secs between shots\n" +
                                                         t + "Taking shot number: 1\n" + t + "Image saved as: " +
                                                         RegexEscape(path) + "\n")))
            << run.out;
        // Neither webcam.jpg nor a partial copy may be left in the working directory.
        EXPECT_TRUE(fs::is_empty(cwd.path())) << path << " was moved";
    }
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
#if !defined(_WIN32)
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
#endif
}

// The same cause ends in two ways: the single shot prints a sentence and returns 0, while a path
// option fails with the API's number and returns 1. The empty namespace shows that the tool leaves
// nothing behind when there is no host.
TEST(CliWithoutHost, SaysTheHostIsNotRunning) {
    IsolatedNamespace world;
    ProgramResult run = Quenby({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Quenby is not running\n");
    run = Quenby({"-q"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error setting output directory, error: 1\n");
    EXPECT_TRUE(world.Entries().empty());
}

// No console is needed for the work: its lines are lost, its status stays.
TEST_F(Cli, ClosedStandardOutputLosesOnlyTheLines) {
    FastRelease();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        bool picture;
    };
    // The first row shows that the work is done with nowhere to print. The second shows that a
    // refused setting still ends with status 1, reaches standard error and stops the run before
    // the webcam sequence.
    const Case cases[] = {
        {{"-w", "1"}, 0, "", true},
        {{"-s", "99", "-w", "1"}, 1, "Error setting shutter speed, error: 4\n", false},
    };
    for (const Case& c : cases) {
        ScratchDir cwd;
        ProgramOptions options;
        options.workingDir = cwd.str();
        options.closeStdout = true;
        ProgramResult run = Quenby(c.args, options);
        EXPECT_EQ(run.status, c.status) << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(IsJpeg(cwd.path() / "webcam.jpg"), c.picture) << c.err;
    }
    ProgramOptions options;
    options.closeStdout = true;
    ProgramResult run = Quenby({}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The count covers the whole test: the row with the refused setting adds nothing to it.
    EXPECT_EQ(host_->PicturesSaved(), 2) << "the webcam shot and the single shot";
}

// Every test runs in UTC, where a clock read as UTC would pass unseen.
TEST_F(Cli, WebcamLinesCarryTheLocalTimeOfTheZoneInTheEnvironment) {
    FastRelease();
    // The variable is changed in this process because the tool inherits its environment, so the
    // old value is kept to be put back after the run.
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    testing::SetEnv("TZ", "XXX-05:30");  // 5 h 30 min east of UTC, no zone files needed
    ScratchDir cwd;
    ProgramOptions options;
    options.workingDir = cwd.str();
    // The two readings enclose the run, so each stamp printed must be one of the seconds between
    // them, both ends included.
    std::time_t before = std::time(nullptr);
    ProgramResult run = Quenby({"-w", "1"}, options);
    std::time_t after = std::time(nullptr);
    testing::SetEnv("TZ", saved.c_str());  // this process ends with the test anyway

    std::set<std::string> expected;  // the zone's time of day at any moment of the run
    for (std::time_t t = before; t <= after; ++t) {
        // Adds the zone's 19,800 s and formats the result as UTC, so the expected text does not
        // rest on this process's own zone handling. Midnight UTC gives 05:30:00.
        std::time_t shifted = t + (5 * 60 + 30) * 60;
        char text[16];
        std::strftime(text, sizeof text, "%H:%M:%S", std::gmtime(&shifted));
        expected.insert(text);
    }
    std::regex stamped("(\\d\\d:\\d\\d:\\d\\d): .*");
    std::istringstream lines(run.out);
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        // The opening line of the sequence carries no stamp and is passed over. The three stamped
        // lines of the one shot remain, and the count below makes sure they were really seen.
        if (!std::regex_match(line, match, stamped)) continue;
        ++seen;
        EXPECT_EQ(expected.count(match[1]), 1u) << line;
    }
    EXPECT_EQ(seen, 3) << run.out;
}

#if !defined(_WIN32)
// What start-up does about standard descriptors it was given closed or
// broken; each case runs in a child process of its own.
bool IsDevNull(int fd) {
    // Two paths to the same device share its device number in st_rdev. That field has a meaning
    // for device files, so the file type is tested as well.
    struct stat at {}, null {};
    return fstat(fd, &at) == 0 && stat("/dev/null", &null) == 0 && at.st_rdev == null.st_rdev &&
           S_ISCHR(at.st_mode);
}

TEST(StartUpDeathTest, ClosedStandardDescriptorsAreFilledSoNoFileLandsThere) {
    // POSIX gives a new file the lowest free descriptor, so with 0 and 1 closed the directory
    // opened here would become standard input unless start-up had filled the gaps. Exit status 2
    // means that start-up failed, 3 that a descriptor was not as expected. Standard error is left
    // open.
    EXPECT_EXIT(
        {
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
            if (!tool::StartUp()) _exit(2);
            int file = open(".", O_RDONLY | O_DIRECTORY);
            _exit(file > STDERR_FILENO && IsDevNull(STDIN_FILENO) && IsDevNull(STDOUT_FILENO) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(StartUpDeathTest, StandardOutputWithoutAReaderDoesNotEndTheProcess) {
    // A write to a pipe with no reader raises SIGPIPE, which by default kills the process, and
    // then the exit with code 0 would not be seen. The broken pipe is put in place before
    // start-up, so start-up meets it as a real run would.
    EXPECT_EXIT(
        {
            int ends[2];
            if (pipe(ends) != 0) _exit(2);
            close(ends[0]);
            dup2(ends[1], STDOUT_FILENO);
            if (!tool::StartUp()) _exit(3);
            common::StdConsole console;
            console.Out("lost");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace quenby
