// The argument walk, the immediate settings and the single shot, with a
// fake camera.
#include "tool/command_line.h"
#include "tests/support/tool_fakes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quenby::tool {
namespace {

using testing::Err;
using testing::FakeCamera;
using testing::FakeClock;
using testing::Line;
using testing::Out;
using testing::RecordingConsole;

// The usage text, a line on standard error for each line of the golden file.
std::vector<Line> UsageLines() {
    // Binary mode keeps line endings as they are in the file, so a stray carriage return would
    // show up as a difference. A file that cannot be opened gives an empty list, which the Usage
    // test catches.
    std::ifstream in(QUENBY_USAGE_GOLDEN, std::ios::binary);
    std::vector<Line> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(Err(line));
    return lines;
}

// kWalks copies this list during static initialization, which follows the order of definition
// within a file, so it has to stay above that table.
const std::vector<Line> kUsage = UsageLines();

// Both buffers hold any text the host can write (767 bytes and a NUL).
const char kShot[] = "ReleaseShutter(60,1024)";

struct ToolRun {
    int status;
    std::vector<Line> lines;
    std::vector<std::string> calls;
};

// One run's worth of fakes. A test can script the camera before calling the object. The clock is
// declared ahead of the camera because the camera is built with a pointer to it.
struct Tool {
    FakeClock clock;
    FakeCamera camera{&clock};
    RecordingConsole console;

    // Returns copies of what the fakes recorded. They are not cleared, so a second call on the
    // same object would return the first run's lines and calls as well.
    ToolRun operator()(const std::vector<std::string>& args) {
        ToolContext context{console, camera, clock};
        int status = RunTool(args, context);
        return {status, console.lines, camera.calls};
    }
};

// For runs that need no scripting: the fakes are gone when this returns, but the result holds its
// own copies.
ToolRun RunWith(const std::vector<std::string>& args) { return Tool()(args); }

struct WalkCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> calls;
    std::vector<Line> lines;
};

// GoogleTest finds this by name and prints the case's name in failure messages in place of the raw
// bytes of the struct.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class Walk : public ::testing::TestWithParam<WalkCase> {};

// The table's usage cases compare against whatever was loaded, so an unreadable file has to be
// reported here.
TEST(Usage, GoldenFileHoldsTheTenLines) { ASSERT_EQ(kUsage.size(), 10u) << QUENBY_USAGE_GOLDEN; }

TEST_P(Walk, CallsPrintsAndEnds) {
    const WalkCase& c = GetParam();
    ToolRun run = RunWith(c.args);
    EXPECT_EQ(run.status, c.status);
    // The calls are compared as one ordered list, so an additional call or a changed order fails,
    // not just a missing one.
    EXPECT_EQ(run.calls, c.calls);
    EXPECT_EQ(run.lines, c.lines);
}

const Line kSaved = Out("Success, image saved as: /pictures/IMG_0001.jpg");

// Each row gives the name, arguments, status, camera calls and printed lines. Options act as they
// are walked, so in EarlierSettingStays the shutter is set before the bad -a brings up the usage
// text. The -1 in SetShutterAperture stands in for the value not given: -s 3 calls (3,-1). An
// option that takes text swallows the next word whatever it is, so after "-c -n" the shot is still
// taken.
const WalkCase kWalks[] = {
    {"NoArguments", {}, 0, {kShot}, {kSaved}},
    {"NoReleaseAlone", {"-n"}, 0, {}, {}},
    {"QueryThenShot", {"-q"}, 0, {"GetOutputPath(1024)", kShot}, {Out("Output directory: /pictures"), kSaved}},
    {"QueryNoRelease", {"-q", "-n"}, 0, {"GetOutputPath(1024)"}, {Out("Output directory: /pictures")}},
    {"SettingsInOrder",
     {"-o", "/out dir", "-s", "3", "-a", "0", "-c", "a comment", "-n"},
     0,
     {"SetOutputPath(/out dir)", "SetShutterAperture(3,-1)", "SetShutterAperture(-1,0)", "SetComment(a comment)"},
     {}},
    {"DigitsThenLetters", {"-s", "12abc", "-a", "7f", "-n"}, 0,
     {"SetShutterAperture(12,-1)", "SetShutterAperture(-1,7)"}, {}},
    {"RepeatedSettingsEachAct", {"-s", "1", "-s", "2", "-n"}, 0,
     {"SetShutterAperture(1,-1)", "SetShutterAperture(2,-1)"}, {}},
    {"CommentTakesAnOptionLikeWord", {"-c", "-n"}, 0, {"SetComment(-n)", kShot}, {kSaved}},
    {"CommentMayBeEmpty", {"-c", "", "-n"}, 0, {"SetComment()"}, {}},
    {"DirectoryTakesAnything", {"-o", "-q", "-n"}, 0, {"SetOutputPath(-q)"}, {}},
    {"IntervalAlone", {"-i"}, 0, {}, kUsage},
    {"IntervalNotANumber", {"-i", "x", "-n"}, 0, {}, kUsage},
    {"ShutterAlone", {"-s"}, 0, {}, kUsage},
    {"ShutterNegative", {"-s", "-1"}, 0, {}, kUsage},
    {"ApertureAlone", {"-a"}, 0, {}, kUsage},
    {"ApertureWord", {"-a", "wide"}, 0, {}, kUsage},
    {"CommentAlone", {"-c"}, 0, {}, kUsage},
    {"DirectoryAlone", {"-o"}, 0, {}, kUsage},
    {"EarlierSettingStays", {"-s", "3", "-a"}, 0, {"SetShutterAperture(3,-1)"}, kUsage},
    {"UnknownOption", {"-x"}, 0, {}, kUsage},
    {"UpperCaseOption", {"-N"}, 0, {}, kUsage},
    {"EmptyArgument", {""}, 0, {}, kUsage},
    {"WordAfterWebcam", {"-w", "many"}, 0, {}, kUsage},
    {"SettingAfterUnknownNotMade", {"-z", "-s", "3"}, 0, {}, kUsage},
};

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Arguments, Walk, ::testing::ValuesIn(kWalks),
                         [](const ::testing::TestParamInfo<WalkCase>& param) { return param.param.name; });

struct RefusalCase {
    std::vector<std::string> args;
    RemoteResult result;
    std::string line;
};

TEST(Refusals, FailedImmediateOptionEndsWithStatusOne) {
    // The number at the end of each line is the RemoteResult itself. A failing -q prints the same
    // words as a failing -o.
    const RefusalCase cases[] = {
        {{"-s", "99"}, REMOTE_FAILED, "Error setting shutter speed, error: 4"},
        {{"-a", "99"}, REMOTE_FAILED, "Error setting aperture, error: 4"},
        {{"-c", "x"}, REMOTE_COMMENT_TOO_LONG, "Error setting comment, error: 9"},
        {{"-o", "x"}, REMOTE_PATH_REFUSED, "Error setting output directory, error: 8"},
        {{"-q"}, REMOTE_NOT_RUNNING, "Error setting output directory, error: 1"},
        {{"-s", "1"}, REMOTE_BUSY, "Error setting shutter speed, error: 3"},
    };
    for (const RefusalCase& c : cases) {
        Tool tool;
        tool.camera.settingResult = c.result;
        std::vector<std::string> args = c.args;
        // Had the walk gone on, this would add a second call to the log, so a count of one proves
        // that it stopped at the failure.
        args.insert(args.end(), {"-s", "5"});  // never reached
        ToolRun run = tool(args);
        EXPECT_EQ(run.status, 1) << c.line;
        EXPECT_EQ(run.lines, std::vector<Line>{Err(c.line)});
        EXPECT_EQ(run.calls.size(), 1u) << "nothing after the failure, no picture";
    }
}

TEST(SingleShot, ReportsEveryResultAndEndsWithZero) {
    for (const testing::FailureCase& c : testing::kFailureLines) {
        Tool tool;
        // A single scripted result with no path. The one expected call shows that even a busy
        // camera is not tried again here, unlike in a webcam sequence.
        tool.camera.shots.push_back({c.result, "", 0, nullptr});
        ToolRun run = tool({});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.lines, std::vector<Line>{c.line});
        EXPECT_EQ(run.calls, std::vector<std::string>{kShot}) << "no retry";
    }
}

TEST(SingleShot, EmptyPathMeansTheCardOnly) {
    Tool tool;
    tool.camera.shots.push_back({REMOTE_OK, "", 0, nullptr});
    ToolRun run = tool({});
    EXPECT_EQ(run.lines, std::vector<Line>{Out("Success, image saved on CF card?")});
}

TEST(SingleShot, LongestTextsOfTheHostArePrintedWhole) {
    Tool tool;
    tool.camera.directory = std::string(767, 'd');
    // Covers both buffers in one run: the directory text passes through GetOutputPath and the
    // picture's path through ReleaseShutter.
    tool.camera.shots.push_back({REMOTE_OK, std::string(767, 'p'), 0, nullptr});
    ToolRun run = tool({"-q"});
    EXPECT_EQ(run.lines, (std::vector<Line>{Out("Output directory: " + std::string(767, 'd')),
                                            Out("Success, image saved as: " + std::string(767, 'p'))}));
}

// The heading is the first line a sequence prints; a run that printed nothing gives an empty
// string and so fails the comparison.
std::string Header(const ToolRun& run) { return run.lines.empty() ? "" : run.lines.front().text; }

TEST(WebcamOptions, ShotsAndIntervalReachTheSequence) {
    struct Case {
        std::vector<std::string> args;
        std::string header;
    };
    // Without numbers the sequence has 10 shots and 30 seconds. The count after -w may be left
    // out, the last of several values wins, and -n does not hold a sequence back. Values too large
    // for 32 bits stop at 2147483647 instead of wrapping, where 4294967296 would have become 0.
    const Case cases[] = {
        {{"-w"}, "Starting webcam sequence of 10 shots with 30 secs between shots"},
        {{"-w", "-i", "5"}, "Starting webcam sequence of 10 shots with 5 secs between shots"},
        {{"-w", "-n"}, "Starting webcam sequence of 10 shots with 30 secs between shots"},
        {{"-n", "-w", "2"}, "Starting webcam sequence of 2 shots with 30 secs between shots"},
        {{"-w", "3x", "-i", "7s"}, "Starting webcam sequence of 3 shots with 7 secs between shots"},
        {{"-w", "3", "-w", "4", "-i", "1", "-i", "2"}, "Starting webcam sequence of 4 shots with 2 secs between shots"},
        {{"-i", "0", "-w", "0"}, "Starting webcam sequence of 0 shots with 0 secs between shots"},
        {{"-w", "99999999999", "-i", "4294967296"},
         "Starting webcam sequence of 2147483647 shots with 2147483647 secs between shots"},
    };
    for (const Case& c : cases) {
        Tool tool;
        // One shot fails at once, so even a long sequence ends quickly.
        tool.camera.shots.push_back({REMOTE_NOT_RUNNING, "", 0, nullptr});
        ToolRun run = tool(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(Header(run), c.header);
    }
}

// IsNumber looks for a digit at the very start, so signs and blanks are refused while "9z" passes.
// NumberValue stops at the first non-digit: "12abc34" gives 12, not 1234. 2147483648 is the first
// value past the limit and is held at 2147483647.
TEST(Numbers, LeadingDigitsSaturate) {
    EXPECT_TRUE(IsNumber("0"));
    EXPECT_TRUE(IsNumber("9z"));
    EXPECT_FALSE(IsNumber(""));
    EXPECT_FALSE(IsNumber("-1"));
    EXPECT_FALSE(IsNumber("+1"));
    EXPECT_FALSE(IsNumber(" 1"));
    EXPECT_FALSE(IsNumber("\xd9\xa3"));  // a non-ASCII digit
    EXPECT_EQ(NumberValue("0"), 0);
    EXPECT_EQ(NumberValue("007"), 7);
    EXPECT_EQ(NumberValue("12abc34"), 12);
    EXPECT_EQ(NumberValue("2147483647"), 2147483647);
    EXPECT_EQ(NumberValue("2147483648"), 2147483647);
    EXPECT_EQ(NumberValue("99999999999999999999999"), 2147483647);
}

}  // namespace
}  // namespace quenby::tool
