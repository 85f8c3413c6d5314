// QuenbyTest as a user runs it, against the host simulator: what it prints
// on each stream and how it ends.
#include "lib/host_protocol.h"
#include "tests/support/run_program.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace quenby {
namespace {

namespace fs = std::filesystem;
using host::ReleaseScript;
using testing::Commands;
using testing::HostTest;
using testing::IsolatedNamespace;
using testing::ProgramOptions;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchDir;

const std::string kUsage =
    "Usage: QuenbyTest [-w [<shots>] [-i <interval>]] [-a <aperture>] [-s <shutter>]\n"
    "\t-w <shots>      run camera as a webcam for <shots> shots\n"
    "\t                images are saved as webcam.jpg in the current directory\n"
    "\t-i <interval>   specify the number of seconds between shots when used as a webcam\n"
    "\t-a <aperture>   set the aperture, 0 = widest aperture\n"
    "\t-s <shutter>    set the shutter speed, 0 = longest shutter speed\n"
    "\t-c <comment>    set comment to be added to images (max 255 chars)\n"
    "\t-o <directory>  set the output directory\n"
    "\t-q              query output directory\n"
    "\t-n              don't release shutter\n";

ProgramResult Quenby(const std::vector<std::string>& args, const ProgramOptions& options = {}) {
    return RunProgram(testing::BuiltProgram(QUENBYTEST_PATH, QUENBYTEST_NAME), args, options);
}

std::string RegexEscape(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

bool IsJpeg(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[3] = {};
    in.read(reinterpret_cast<char*>(head), 3);
    return in && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

class Cli : public HostTest {
protected:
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
        if (r.command != CMD_PING) settings.emplace_back(r.command, r.value);
    }
    EXPECT_EQ(settings, (std::vector<std::pair<int, int>>{
                            {CMD_SET_SHUTTER, 5}, {CMD_SET_APERTURE, 3}, {CMD_SET_COMMENT, 0},
                            {CMD_SET_OUTPUT_PATH, 0}, {CMD_GET_OUTPUT_PATH, 0}}));
    EXPECT_EQ(received[5].text, "hello world");
}

TEST_F(Cli, NoReleaseAloneDoesNothing) {
    ProgramResult run = Quenby({"-n"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_TRUE(host_->Received().empty());
}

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
    EXPECT_EQ(host_->PicturesSaved(), 0);
}

TEST_F(Cli, UsageGoesToStandardErrorWithStatusZero) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-i"}, {"-s", "x"}, {"-c"}, {"--help"}, {"-w", "many"}}) {
        ProgramResult run = Quenby(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kUsage);
    }
}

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
    host_->SetPingReply(HOST_READY);
    ReleaseScript never;
    never.end = ReleaseScript::End::WriteStatus;
    never.status = HOST_BUSY;
    host_->SetRelease(never);
    ProgramResult run = Quenby({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Timeout waiting for image to be saved\n");
}

TEST_F(Cli, LongSavedPathIsCutTo259Characters) {
    ReleaseScript longPath;
    longPath.end = ReleaseScript::End::ReportText;
    longPath.text = std::string(767, 'L');
    longPath.delayMs = 50;
    host_->SetRelease(longPath);
    ProgramResult run = Quenby({});
    EXPECT_EQ(run.out, "Success, image saved as: " + std::string(259, 'L') + "\n");
}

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
    options.workingDir = cwd.str();
    ProgramResult run = Quenby({"-w", "2", "-i", "1"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string t = "\\d\\d:\\d\\d:\\d\\d: ";
    const std::string first = RegexEscape((pictures_.path() / "IMG_0001.jpg").string());
    const std::string second = RegexEscape((pictures_.path() / "IMG_0002.jpg").string());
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
    EXPECT_FALSE(fs::exists(pictures_.path() / "IMG_0001.jpg"));
    EXPECT_FALSE(fs::exists(pictures_.path() / "IMG_0002.jpg"));
}

TEST_F(Cli, WebcamRetriesABusyCameraThroughTheLibrary) {
    FastRelease();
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

TEST(CliWithoutHost, UnusableStandardOutputIsAFatalStartUpError) {
    IsolatedNamespace world;
    ProgramOptions options;
    options.closeStdout = true;
    ProgramResult run = Quenby({"-n"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Fatal Error: MFC initialization failed\n");
}

}  // namespace
}  // namespace quenby
