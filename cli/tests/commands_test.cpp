// The commands against a fake camera and clock: which calls they make in
// which order, what they print, the exit status, and the retry schedule of
// --wait-for-host, exactly and without waiting.
#include "cli/commands.h"
#include "cli/tests/json_parser.h"
#include "cli/results.h"
#include "common/local_time.h"
#include "tests/support/environment.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>

namespace quenby::cli {
namespace {

using namespace std::chrono_literals;
using quenby::testing::JsonValue;
using quenby::testing::ParseJson;
using Args = std::vector<std::string>;

using quenby::testing::FakeClock;

// Each sleep's point in time, from the start.
std::vector<std::chrono::milliseconds> Targets(const FakeClock& clock) {
    // The clock keeps plain millisecond counts; as chrono values they can be compared with
    // literals such as 500ms. The conversion has to be spelled out through emplace_back, because
    // the constructor of a duration from a bare number is explicit.
    std::vector<std::chrono::milliseconds> targets;
    for (std::int64_t t : clock.targets) targets.emplace_back(t);
    return targets;
}

// A camera that answers from scripts and writes down each call. Pings and releases go through
// Answer, which also moves the fake clock, so the time a call takes is part of the script.
// Settings go through Setting and, like GetOutputPath, take no time and leave no entry in
// callTimes.
class FakeCamera final : public RemoteCamera {
public:
    explicit FakeCamera(FakeClock& clock) : clock_(clock) {}

    RemoteResult Ping() override { return Answer("Ping()", pings); }
    RemoteResult ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length) override {
        // Answer runs first and moves the clock by the length of the call, so the picture below
        // appears at the moment the release reports back, as it would with a real host.
        RemoteResult result = Answer("ReleaseShutter(" + std::to_string(timeoutSeconds) + ")", releases);
        // A file is written only for a successful release and only when a test supplied a picture.
        // The tests that keep `picture` empty can therefore use made-up paths such as /pictures
        // without touching the disk.
        if (result == REMOTE_OK && !picture.empty()) testing::WriteFile(path, picture);
        // On a failure the buffer is left as the caller had it, so a command that printed a path
        // without looking at the result would be caught.
        if (result == REMOTE_OK) Copy(path, buffer, length);
        return result;
    }
    RemoteResult SetShutterAperture(int32_t shutterStep, int32_t apertureStep) override {
        std::string call =
            "SetShutterAperture(" + std::to_string(shutterStep) + "," + std::to_string(apertureStep) + ")";
        // Decides which scripted setting the call stands for. The commands set one value at a time
        // with -1 for the other, so (5,-1) looks up "shutter" and (-1,3) looks up "aperture". A
        // call with both values would count as shutter.
        return Setting(call, shutterStep >= 0 ? "shutter" : "aperture");
    }
    RemoteResult SetComment(const char* comment) override {
        return Setting(std::string("SetComment(") + comment + ")", "comment");
    }
    RemoteResult SetOutputPath(const char* dir) override {
        return Setting(std::string("SetOutputPath(") + dir + ")", "output-dir");
    }
    RemoteResult GetOutputPath(char* buffer, int32_t length) override {
        calls.push_back("GetOutputPath()");
        // As with a release, the buffer is filled only on success.
        if (directoryResult == REMOTE_OK) Copy(directory, buffer, length);
        return directoryResult;
    }
    RemoteResult SetZoomPosition(int32_t position) override {
        // Written down and refused, so a command that moved the zoom would show up in the
        // comparison of `calls`.
        calls.push_back("SetZoomPosition(" + std::to_string(position) + ")");
        return REMOTE_FAILED;
    }

    // Answered in turn; when empty, the last one stays.
    std::deque<RemoteResult> pings{REMOTE_OK};
    std::deque<RemoteResult> releases{REMOTE_OK};
    std::deque<std::chrono::milliseconds> callTakes{0ms};  // in turn; the last one stays
    std::string path = "/pictures/IMG_0001.jpg";
    std::string picture;  // when not empty, what the host writes at `path` as it saves
    std::map<std::string, RemoteResult> settingResults;  // by setting name; REMOTE_OK when absent
    std::string directory = "/pictures";
    RemoteResult directoryResult = REMOTE_OK;
    // Every call in order with its arguments as text, which lets a test compare a whole run with
    // one list. It grows over the runs of a test until the test clears it.
    std::vector<std::string> calls;
    // When each ping or release began, counted from the start of the clock. The settings and
    // GetOutputPath are not in it, so its entries do not line up with `calls` once those are used.
    std::vector<std::chrono::milliseconds> callTimes;

private:
    RemoteResult Answer(const std::string& call, std::deque<RemoteResult>& answers) {
        calls.push_back(call);
        // Noted before the clock moves, so it is the beginning of the call. With calls of 300 ms
        // on a 500 ms schedule the entries read 0, 500, 1000, whereas the calls end at 300, 800
        // and 1300.
        callTimes.emplace_back(clock_.ms - FakeClock::kStartMs);
        clock_.Advance(Next(callTakes).count());
        return Next(answers);
    }
    RemoteResult Setting(const std::string& call, const std::string& name) {
        calls.push_back(call);
        // A test names only the settings that are to fail; one without an entry succeeds.
        auto found = settingResults.find(name);
        return found == settingResults.end() ? REMOTE_OK : found->second;
    }
    template <typename T>
    static T Next(std::deque<T>& queue) {
        // The queue must hold at least one entry, as front() on an empty deque is undefined. The
        // last entry is kept and given again: {BUSY, OK} answers BUSY, OK, OK and so on, so a
        // queue of one is a constant answer.
        T front = queue.front();
        if (queue.size() > 1) queue.pop_front();
        return front;
    }
    static void Copy(const std::string& text, char* buffer, int32_t length) {
        // Keeps one byte for the terminating zero and cuts longer text without a sign: "/pictures"
        // into a buffer of 5 copies 4 bytes, "/pic", then the zero. The length must be at least 1,
        // since 0 minus 1 wraps to a huge size and would allow a copy past the end.
        std::size_t n = std::min(text.size(), static_cast<std::size_t>(length) - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    FakeClock& clock_;
};

// A stop (Ctrl+C) that comes when the fake clock reaches `atMs`.
class FakeStop final : public common::StopToken {
public:
    explicit FakeStop(FakeClock& clock) : clock_(clock) {}
    // The moment itself counts as stopped, so a wait that ends exactly at `atMs` finds the request
    // made.
    bool Requested() override { return clock_.ms >= atMs; }
    void Wait(base::Clock& clock, std::int64_t deadlineMs) override {
        // Sleeps to the deadline or to the stop, whichever is first. At 1000 with a deadline of
        // 1500 and a stop at 1200 it wakes at 1200. The inner max covers a stop that lies in the
        // past: the target is then the present and not an earlier time.
        clock.SleepUntil(std::min(deadlineMs, std::max(atMs, clock_.ms)));
    }
    // Absolute clock time, not time since the start, so tests add kStartMs. The default is so far
    // off that the deadline wins each wait and no stop comes.
    std::int64_t atMs = std::numeric_limits<std::int64_t>::max();

private:
    FakeClock& clock_;
};

// Where a run looked for the host, as the fixture's look reports it.
const std::string kLooked =
    "quenby: looked for the host in /run/user/1000/quenby-ipc because XDG_RUNTIME_DIR (/run/user/1000) is yours "
    "and closed to others\nquenby: found no window there\n";

// The report behind kLooked; `where` and `why` must stay word for word what that text contains.
// The window list is left empty while windowsComplete is true, and that pair is what produces
// "found no window there".
base::NamespaceReport Looked() {
    base::NamespaceReport report;
    report.where = "/run/user/1000/quenby-ipc";
    report.why = "XDG_RUNTIME_DIR (/run/user/1000) is yours and closed to others";
    report.exists = true;
    report.state = "exists, yours (user 1000) and closed to others";
    report.windowsComplete = true;
    report.blockName = "Quenby";
    return report;
}

class QuenbyCommands : public ::testing::Test {
protected:
    Outcome Run(const Args& args) {
        // The look at the host is passed as a function, so the command decides whether it happens
        // and looks_ counts it. It returns report_ as it stands at that moment. Clock, camera and
        // stop are shared by the runs of one test: time goes on and used-up answers stay used up.
        return RunQuenby(args, camera_, clock_, stop_, [this] {
            ++looks_;
            return report_;
        });
    }

    // The one JSON object of a --json run's output.
    JsonValue Json(const Outcome& outcome) {
        std::string error;
        // The first newline must be the last character, which rules out both a second line and a
        // missing line end.
        EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << "one line: " << outcome.out;
        auto value = ParseJson(outcome.out, &error);
        EXPECT_TRUE(value) << error << ": " << outcome.out;
        return value ? *value : JsonValue();
    }

    static std::vector<std::string> Strings(const JsonValue* list) {
        std::vector<std::string> strings;
        // A missing member gives a list no real answer would contain, so it cannot pass for an
        // empty one. A test that expects {} thus checks that the member is there.
        if (list == nullptr) return {"(missing)"};
        for (const JsonValue& v : list->array) strings.push_back(v.string);
        return strings;
    }

    // Declared before the camera and the stop because both keep a reference to it; members are
    // built in this order and destroyed in the reverse one.
    FakeClock clock_;
    FakeCamera camera_{clock_};
    FakeStop stop_{clock_};
    base::NamespaceReport report_ = Looked();
    int looks_ = 0;
};

TEST_F(QuenbyCommands, PingSaysReady) {
    Outcome run = Run({"ping"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "ready\n");
    EXPECT_EQ(run.err, "");
    JsonValue json = Json(Run({"ping", "--json"}));
    EXPECT_EQ(json.Find("result")->number, 0);
    EXPECT_EQ(json.Find("code")->string, "REMOTE_OK");
    EXPECT_EQ(json.Find("message"), nullptr);
    // Exactly two members, result and code. This catches any extra member on success, beyond the
    // message looked for above.
    EXPECT_EQ(json.object.size(), 2u);
}

TEST_F(QuenbyCommands, EveryResultBecomesItsExitStatusAndName) {
    struct Case {
        RemoteResult result;
        // The library's own codes are passed on as the status, while undocumented ones become 70.
        // On POSIX only the low 8 bits of a status reach the parent, so 256 passed on as it is
        // would read as 0, a success, and 64 would look like the status of a usage error.
        int status;
        const char* code;  // nullptr: JSON null
        std::string err;
    };
    const Case cases[] = {
        {REMOTE_NOT_RUNNING, 1, "REMOTE_NOT_RUNNING", "quenby: Quenby is not running\n"},
        {REMOTE_NO_CAMERA, 2, "REMOTE_NO_CAMERA", "quenby: the camera is not connected\n"},
        {REMOTE_BUSY, 3, "REMOTE_BUSY", "quenby: the camera is busy\n"},
        {REMOTE_FAILED, 4, "REMOTE_FAILED", "quenby: the picture was not saved in time\n"},
        {REMOTE_RELEASE_REFUSED, 5, "REMOTE_RELEASE_REFUSED", "quenby: the host did not start the release\n"},
        // Not answers of a release, but the status is the code all the same.
        {REMOTE_PATH_REFUSED, 8, "REMOTE_PATH_REFUSED", "quenby: the host refused the output directory\n"},
        {REMOTE_COMMENT_TOO_LONG, 9, "REMOTE_COMMENT_TOO_LONG", "quenby: the comment is longer than 255 bytes\n"},
        // Codes the library does not document: status 70, the number in words.
        {6, 70, nullptr, "quenby: the library returned an unknown result (6)\n"},
        {-1, 70, nullptr, "quenby: the library returned an unknown result (-1)\n"},
        {64, 70, nullptr, "quenby: the library returned an unknown result (64)\n"},
        {256, 70, nullptr, "quenby: the library returned an unknown result (256)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        camera_.releases = {c.result};
        // Each call takes the release's whole wait: a failure is then one the
        // wait ran into, not one the host ended the release with.
        camera_.callTakes = {60000ms};
        // Only "not running" is followed by the lines on where the host was looked for; the other
        // results end after their one message.
        const std::string err = c.err + (c.result == REMOTE_NOT_RUNNING ? kLooked : "");
        Outcome plain = Run({"shoot"});
        EXPECT_EQ(plain.status, c.status);
        EXPECT_EQ(plain.out, "");
        EXPECT_EQ(plain.err, err);

        Outcome run = Run({"--json", "shoot"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, err);
        JsonValue json = Json(run);
        // JSON carries the number as the library returned it, even where the status is 70, so an
        // unknown code such as 256 is not lost.
        EXPECT_EQ(json.Find("result")->number, c.result);
        if (c.code != nullptr) {
            EXPECT_EQ(json.Find("code")->string, c.code);
        } else {
            EXPECT_TRUE(json.Find("code")->IsNull());
        }
        // Compared with c.err and not with `err`: the JSON message is the first sentence only, and
        // the lines on where the host was looked for stay on standard error.
        EXPECT_EQ("quenby: " + json.Find("message")->string + "\n", c.err);
        EXPECT_EQ(json.Find("path"), nullptr);
    }
}

// REMOTE_FAILED from a release is three things to a person: which one shows
// in the time it took and in a look at the host afterwards.
TEST_F(QuenbyCommands, AnUnsavedPictureSaysWhoseDoingItWas) {
    struct Case {
        const char* name;
        // Set against the 7 s timeout of the run below. A release that used all 7000 ms ran out of
        // time, and one back after 500 ms was ended by the host. In the third row the ping
        // afterwards decides, although the time alone would say that the wait ran out.
        std::chrono::milliseconds takes;
        RemoteResult pingAfter;
        std::string err;
    };
    const Case cases[] = {
        {"WaitRanOut", 7000ms, REMOTE_OK, "quenby: the picture was not saved in time\n"},
        {"HostEndedIt", 500ms, REMOTE_OK, "quenby: the host did not save the picture\n"},
        {"HostDied", 7000ms, REMOTE_NOT_RUNNING, "quenby: the host stopped during the release\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera_.calls.clear();
        camera_.releases = {REMOTE_FAILED};
        camera_.pings = {c.pingAfter};
        camera_.callTakes = {c.takes};
        Outcome run = Run({"shoot", "--timeout", "7"});
        // The three differ in words only; the status stays that of REMOTE_FAILED.
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(QuenbyCommands, ShootPrintsThePathAndPassesTheTimeout) {
    // Plain output gives the space and the quotes as they are, without shell quoting. In JSON the
    // quotes must be escaped, and parsing has to bring back the same path.
    camera_.path = "/pictures/with space \"and quote\".jpg";
    Outcome run = Run({"shoot", "--timeout", "7"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "/pictures/with space \"and quote\".jpg\n");
    EXPECT_EQ(run.err, "");
    // Without --wait-for-host the library's own ping is enough.
    EXPECT_EQ(camera_.calls, (std::vector<std::string>{"ReleaseShutter(7)"}));
    JsonValue json = Json(Run({"shoot", "--json"}));
    EXPECT_EQ(json.Find("code")->string, "REMOTE_OK");
    EXPECT_EQ(json.Find("path")->string, camera_.path);
    EXPECT_EQ(json.Find("path_bytes"), nullptr);
    // This run gave no --timeout, so the 60 is the default.
    EXPECT_EQ(camera_.calls.back(), "ReleaseShutter(60)");
}

TEST_F(QuenbyCommands, CardOnlyShotPrintsNoPathAndSaysSo) {
    camera_.path = "";
    Outcome run = Run({"shoot"});
    EXPECT_EQ(run.status, 0);
    // Not even an empty line, so a script reading the path gets nothing at all, while the
    // explanation goes to standard error and the status stays 0. JSON tells the same by an empty
    // path and no message.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quenby: the host saved the picture on the camera's card only and reported no file\n");
    Outcome json = Run({"shoot", "--json"});
    EXPECT_EQ(json.status, 0);
    JsonValue value = Json(json);
    EXPECT_EQ(value.Find("path")->string, "");
    EXPECT_EQ(value.Find("message"), nullptr);
}

TEST_F(QuenbyCommands, PathThatIsNotUtf8KeepsItsBytes) {
    // Neither 0xE9 byte starts a valid UTF-8 sequence here, as the bytes after them, 't' and '.',
    // are not continuation bytes. JSON text cannot hold them, so each becomes U+FFFD in `path`,
    // and path_bytes gives the original in hex, where the middle of the name reads e974e9. A valid
    // path has no path_bytes, as an earlier test checks.
    camera_.path = "/pictures/\xE9t\xE9.jpg";
    Outcome plain = Run({"shoot"});
    EXPECT_EQ(plain.out, "/pictures/\xE9t\xE9.jpg\n");  // plain output is the bytes as they are
    JsonValue json = Json(Run({"shoot", "--json"}));
    EXPECT_EQ(json.Find("path")->string, "/pictures/\xEF\xBF\xBDt\xEF\xBF\xBD.jpg");
    EXPECT_EQ(json.Find("path_bytes")->string, "2f70696374757265732fe974e92e6a7067");
}

TEST_F(QuenbyCommands, SettingsGoInTheirOwnOrder) {
    // The options are given in reverse to show that the order of the calls is fixed: shutter,
    // aperture, comment, directory. Shutter and aperture go in two calls, each with -1 for the
    // value left alone, so a refusal belongs to one setting.
    Outcome run = Run({"set", "--output-dir", "/d", "--comment", "c", "--aperture", "3", "--shutter", "5", "--json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(camera_.calls, (std::vector<std::string>{"SetShutterAperture(5,-1)", "SetShutterAperture(-1,3)",
                                                       "SetComment(c)", "SetOutputPath(/d)"}));
    JsonValue json = Json(run);
    EXPECT_EQ(json.Find("code")->string, "REMOTE_OK");
    EXPECT_EQ(Strings(json.Find("applied")),
              (std::vector<std::string>{"shutter", "aperture", "comment", "output-dir"}));
    EXPECT_TRUE(json.Find("failed")->IsNull());
    // In plain form a successful set is silent on standard output.
    EXPECT_EQ(Run({"set", "--comment", "c"}).out, "");
}

TEST_F(QuenbyCommands, SetStopsAtTheFirstRefusal) {
    struct Case {
        std::string refused;
        RemoteResult result;
        std::vector<std::string> applied;
        std::string err;
    };
    const Case cases[] = {
        {"shutter", REMOTE_FAILED, {}, "quenby: cannot set the shutter speed: the host refused it\n"},
        {"shutter", REMOTE_NOT_RUNNING, {}, "quenby: cannot set the shutter speed: Quenby is not running\n"},
        {"aperture", REMOTE_NO_CAMERA, {"shutter"}, "quenby: cannot set the aperture: the camera is not connected\n"},
        // A refusal that names the setting stands alone.
        {"comment", REMOTE_COMMENT_TOO_LONG, {"shutter", "aperture"},
         "quenby: the comment is longer than 255 bytes\n"},
        {"output-dir", REMOTE_PATH_REFUSED, {"shutter", "aperture", "comment"},
         "quenby: the host refused the output directory\n"},
        {"output-dir", REMOTE_BUSY, {"shutter", "aperture", "comment"},
         "quenby: cannot set the output directory: the camera is busy\n"},
        {"comment", 12, {"shutter", "aperture"},
         "quenby: cannot set the comment: the library returned an unknown result (12)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused + " " + std::to_string(c.result));
        // Replaces the whole map, so the refusal of the previous row is gone and just this one
        // setting fails.
        camera_.settingResults = {{c.refused, c.result}};
        camera_.calls.clear();
        Outcome run =
            Run({"set", "--json", "--comment", "c", "--output-dir", "/d", "--shutter", "1", "--aperture", "2"});
        EXPECT_EQ(run.status, ExitStatus(c.result));
        EXPECT_EQ(run.err, c.err + (c.result == REMOTE_NOT_RUNNING ? kLooked : ""));
        // The settings that went through plus the refused one. When the comment is refused,
        // shutter and aperture make 2 and the calls are 3: SetOutputPath is not reached. What was
        // applied before stays applied, which is why JSON lists it.
        EXPECT_EQ(camera_.calls.size(), c.applied.size() + 1) << "nothing is tried after the refusal";
        JsonValue json = Json(run);
        EXPECT_EQ(json.Find("result")->number, c.result);
        EXPECT_EQ(Strings(json.Find("applied")), c.applied);
        EXPECT_EQ(json.Find("failed")->string, c.refused);
        EXPECT_EQ("quenby: " + json.Find("message")->string + "\n", c.err);
    }
}

// The library refuses a directory over 260 bytes without asking the host:
// the message says which of the two it was, as the program knows.
TEST_F(QuenbyCommands, RefusedDirectorySaysWhatIsKnown) {
    const struct {
        // The full length of the path in bytes. 260 is the last length that can reach the host and
        // 261 the first that cannot, so these two rows hold the limit from both sides.
        std::size_t length;
        std::string err;
    } cases[] = {
        {1, "quenby: the host refused the output directory\n"},
        {260, "quenby: the host refused the output directory\n"},
        {261, "quenby: the output directory is longer than 260 bytes (261)\n"},
        {4000, "quenby: the output directory is longer than 260 bytes (4000)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        camera_.settingResults = {{"output-dir", REMOTE_PATH_REFUSED}};
        // One slash and length - 1 letters give exactly the length wanted; for 1 it is the slash
        // alone. The fake refuses every length with the same code, so the difference in words can
        // come only from the program measuring the path itself.
        Outcome run = Run({"set", "--output-dir", "/" + std::string(c.length - 1, 'd')});
        EXPECT_EQ(run.status, 8);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(QuenbyCommands, OutputDirPrintsTheDirectory) {
    Outcome run = Run({"output-dir"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "/pictures\n");
    // A control character next to an invalid byte. 0x01 is valid UTF-8 and comes through
    // unchanged, while 0xFF becomes U+FFFD; the hex form is added because of the latter.
    camera_.directory = "/\x01\xFF";
    JsonValue json = Json(Run({"output-dir", "--json"}));
    EXPECT_EQ(json.Find("directory")->string, "/\x01\xEF\xBF\xBD");
    EXPECT_EQ(json.Find("directory_bytes")->string, "2f01ff");
    camera_.directoryResult = REMOTE_FAILED;
    run = Run({"output-dir"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "");
    // The same code as an unsaved picture, and the same status 4, but the words depend on the
    // command that got it.
    EXPECT_EQ(run.err, "quenby: the host did not report its output directory\n");
}

TEST_F(QuenbyCommands, UsageErrorsCallNothing) {
    Outcome run = Run({"shoot", "--timeout", "61"});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    // The hint to --help is a second line for people. The JSON message of the next run holds only
    // the mistake itself.
    EXPECT_EQ(run.err,
              "quenby: --timeout takes a whole number from 1 to 60, not '61'\n"
              "Try 'quenby --help' for more information.\n");
    run = Run({"--json", "snap"});
    EXPECT_EQ(run.status, 64);
    JsonValue json = Json(run);
    // Null because the library was not called and so gave no number; the code USAGE_ERROR tells
    // this from a null code for an unknown result.
    EXPECT_TRUE(json.Find("result")->IsNull());
    EXPECT_EQ(json.Find("code")->string, "USAGE_ERROR");
    EXPECT_EQ(json.Find("message")->string, "unknown command 'snap'");
    EXPECT_TRUE(camera_.calls.empty());
}

TEST_F(QuenbyCommands, HelpAndVersionGoToStandardOutput) {
    for (const char* asked : {"--help", "-h", "help"}) {
        SCOPED_TRACE(asked);
        Outcome help = Run({asked});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, UsageText());
        EXPECT_EQ(help.err, "");
    }
    Outcome version = Run({"--version", "--json"});
    EXPECT_EQ(version.status, 0);
    // --json does not change this output: the version stays a plain line.
    EXPECT_EQ(version.out, std::string("quenby ") + QUENBY_VERSION + "\n");
    EXPECT_TRUE(camera_.calls.empty());
}

// ---- shoot --filename: the picture filed under a pattern ----

namespace fs = std::filesystem;

// Local time is UTC, and the host saves a real file in a folder of its
// own; the pictures are filed in another.
class QuenbyFiled : public QuenbyCommands {
protected:
    void SetUp() override {
        // The zone must be in the environment before LoadTimeZone takes it up; the other way round
        // the hours in the names would depend on the machine running the test.
        testing::SetEnv("TZ", "UTC0");
        common::LoadTimeZone();
        camera_.path = (host_.path() / "IMG_0001.jpg").string();
        // Not empty, so the fake writes a real file at each successful release. That is what lets
        // a test shoot repeatedly although filing moves the file away each time.
        camera_.picture = "the picture";
    }
    // Serves for patterns as well as for finished paths: the fields in `name` are passed on as
    // they are, behind the scratch folder.
    std::string Out(const std::string& name) const { return (out_.path() / name).string(); }
    std::vector<std::string> Filed() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out_.path())) names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared. Only the top level is read; a file in a subfolder shows as the folder's name.
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::ScratchDir host_;
    testing::ScratchDir out_;
};

// The fake clock starts at 2023-11-14 22:13:20; the release takes 5 s and
// the fields tell the time the host reported the picture.
TEST_F(QuenbyFiled, ThePictureIsFiledUnderThePatternAndItsPathPrinted) {
    // 22:13:20 plus 5 s gives 221325 in the first name. The clock is not set back between the
    // runs, so the second shot ends at 22:13:30. That name is new too, which is why %n is 1 both
    // times.
    camera_.callTakes = {5000ms};
    Outcome run = Run({"shoot", "--filename", Out("%Y%m%d/%H%M%S-%n.jpg")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, Out("20231114/221325-1.jpg") + "\n");
    EXPECT_EQ(testing::ReadFile(Out("20231114/221325-1.jpg")), "the picture");
    EXPECT_FALSE(fs::exists(camera_.path)) << "moved, not copied";

    run = Run({"--json", "shoot", "--filename", Out("%Y%m%d/%H%M%S-%n.jpg")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    JsonValue json = Json(run);
    EXPECT_EQ(json.Find("code")->string, "REMOTE_OK");
    EXPECT_EQ(json.Find("path")->string, Out("20231114/221330-1.jpg"));
    // After filing, `path` is the new place and host_path the one the host reported, where the
    // file no longer is.
    EXPECT_EQ(json.Find("host_path")->string, camera_.path);
    EXPECT_EQ(json.Find("message"), nullptr);
}

// %n: the lowest number whose name is free; without it a taken name is
// numbered; a file is replaced only with --overwrite, and then under 1.
TEST_F(QuenbyFiled, NamesTakenAreNeverReplacedUnlessAskedTo) {
    // Two files already there. The first %n shot gets 1, and the second finds 1 and 2 taken and
    // gets 3. %03n writes 001, a different name and still free. latest.jpg is taken, so it becomes
    // latest-1 and then latest-2, until --overwrite replaces it.
    testing::WriteFile(Out("shot-2.jpg"), "someone else's");
    testing::WriteFile(Out("latest.jpg"), "yesterday's");
    struct Case {
        std::vector<std::string> options;
        std::string filed;
    };
    const Case cases[] = {
        {{"--filename", Out("shot-%n.jpg")}, "shot-1.jpg"},
        {{"--filename", Out("shot-%n.jpg")}, "shot-3.jpg"},
        {{"--filename", Out("shot-%03n.jpg")}, "shot-001.jpg"},
        {{"--filename", Out("latest.jpg")}, "latest-1.jpg"},
        {{"--filename", Out("latest.jpg")}, "latest-2.jpg"},
        {{"--filename", Out("latest.jpg"), "--overwrite"}, "latest.jpg"},
        {{"--overwrite", "--filename", Out("shot-%n.jpg")}, "shot-1.jpg"},
    };
    int shot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filed);
        // Each shot has its own content, so reading the file back proves that this picture landed
        // there and not that an earlier one was left in place.
        camera_.picture = "picture " + std::to_string(++shot);
        Args args = {"shoot"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Outcome run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, Out(c.filed) + "\n");
        EXPECT_EQ(testing::ReadFile(Out(c.filed)), camera_.picture);
    }
    EXPECT_EQ(testing::ReadFile(Out("shot-2.jpg")), "someone else's");
    // Seven shots onto two files leave seven names: five shots made new ones and the two with
    // --overwrite replaced a file. Any temporary file left behind would show here.
    EXPECT_EQ(Filed(), (std::vector<std::string>{"latest-1.jpg", "latest-2.jpg", "latest.jpg", "shot-001.jpg",
                                                 "shot-1.jpg", "shot-2.jpg", "shot-3.jpg"}));
}

// The core refuses what is not a regular file, or a folder it cannot make:
// the picture stays where the host saved it, and the message says where.
TEST_F(QuenbyFiled, APictureNotFiledStaysWhereTheHostSavedIt) {
    struct Case {
        const char* what;
        std::string hostPath;
        std::string pattern;
        std::string words;  // after "it stays at HOST: "
    };
    // A folder at the path the host reports, so the release succeeds but there is no regular file
    // to move.
    const std::string folder = (host_.path() / "DIR_0001.jpg").string();
    fs::create_directory(folder);
    testing::WriteFile(Out("plain"), "a file, not a folder");
    const Case cases[] = {
        {"a folder", folder, Out("shot-%n.jpg"), "'" + folder + "' is not a regular file (a directory)"},
        {"a folder's place taken by a file", camera_.path, Out("plain/shot.jpg"), "cannot make the folder '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera_.path = c.hostPath;
        // With the folder as the host's path the fake must not try to write a picture over it; an
        // empty picture turns the writing off.
        camera_.picture = c.hostPath == folder ? "" : "the picture";
        // Compared below as a prefix only, because the rest of the message about the folder
        // depends on the system's own words.
        const std::string failure = "the picture is not filed, it stays at " + c.hostPath + ": " + c.words;
        Outcome run = Run({"shoot", "--filename", c.pattern});
        // The release succeeded, so the status cannot be the library's code, which would be 0. A
        // script learns from 74 that the picture exists but is not where it asked; JSON shows both
        // sides, result 0 with a null path.
        EXPECT_EQ(run.status, 74);
        EXPECT_EQ(run.out, "") << "the host's path is not the one asked for";
        EXPECT_EQ(run.err.rfind("quenby: " + failure, 0), 0u) << run.err;
        EXPECT_TRUE(fs::exists(c.hostPath));

        run = Run({"shoot", "--json", "--filename", c.pattern});
        EXPECT_EQ(run.status, 74);
        JsonValue json = Json(run);
        EXPECT_EQ(json.Find("result")->number, 0) << "the release itself went well";
        EXPECT_TRUE(json.Find("path")->IsNull());
        EXPECT_EQ(json.Find("host_path")->string, c.hostPath);
        EXPECT_EQ(json.Find("message")->string.rfind(failure, 0), 0u) << json.Find("message")->string;
        EXPECT_EQ("quenby: " + json.Find("message")->string + "\n", run.err);
    }
    EXPECT_EQ(Filed(), std::vector<std::string>{"plain"}) << "nothing was filed, nothing left beside the names";
}

TEST_F(QuenbyFiled, ACardOnlyShotFilesNothingAndSaysSo) {
    camera_.path = "";
    camera_.picture = "";
    Outcome run = Run({"shoot", "--filename", Out("shot-%n.jpg")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // With a pattern given, the note goes on to say that it was not used and quotes it as typed,
    // with %n not filled in.
    EXPECT_EQ(run.err, "quenby: the host saved the picture on the camera's card only and reported no file, so "
                       "nothing was filed under '" + Out("shot-%n.jpg") + "'\n");
    JsonValue json = Json(Run({"shoot", "--json", "--filename", Out("shot-%n.jpg")}));
    EXPECT_EQ(json.Find("path")->string, "");
    EXPECT_EQ(json.Find("host_path")->string, "");
    EXPECT_EQ(json.Find("message"), nullptr);
    EXPECT_TRUE(Filed().empty());
}

TEST_F(QuenbyFiled, APatternRefusedSendsNothing) {
    for (const std::string& pattern : {std::string("%Q.jpg"), Out("%n/shot.jpg"), std::string("")}) {
        SCOPED_TRACE(pattern);
        Outcome run = Run({"shoot", "--filename", pattern});
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.err.rfind("quenby: --filename '" + pattern + "': ", 0), 0u) << run.err;
    }
    // The pattern is refused before the camera is asked for anything; a picture taken first would
    // be left without a name to file it under.
    EXPECT_TRUE(camera_.calls.empty());
}

// Help on one command, however it is asked for, whatever else is wrong.
TEST_F(QuenbyCommands, HelpOnOneCommandIsItsOwnText) {
    for (const Args& asked : {Args{"help", "shoot"}, Args{"shoot", "--help"}, Args{"shoot", "--filename", "%Q", "-h"},
                              Args{"--json", "help", "shoot"}}) {
        SCOPED_TRACE(asked.back());
        Outcome help = Run(asked);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, CommandUsageText(Command::Shoot));
        EXPECT_EQ(help.err, "");
    }
    // Guards against a shared text: the two commands must really have different ones.
    EXPECT_NE(Run({"help", "set"}).out, Run({"help", "shoot"}).out);
    EXPECT_EQ(Run({"help", "set"}).out, CommandUsageText(Command::Set));
    EXPECT_EQ(Run({"snap", "--help"}).out, UsageText()) << "no command to tell of";
    EXPECT_TRUE(camera_.calls.empty());
}

// ---- where the host was looked for ----

// A host that is not running may run elsewhere: the message says where the
// call looked, why there, and what it found or what kept it out. Only a
// "not running" looks; nothing else needs it.
TEST_F(QuenbyCommands, NotRunningSaysWhereItLookedAndWhy) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas capture nothing. Each edits a fresh
        // copy of Looked(), so a row states only how it differs from that report.
        void (*change)(base::NamespaceReport&);
        std::string lines;  // after "Quenby is not running"
    };
    const Case cases[] = {
        {"no window in the user's own place", [](base::NamespaceReport&) {}, kLooked},
        {"cron: no XDG_RUNTIME_DIR",
         [](base::NamespaceReport& r) {
             r.where = "/tmp/quenby-ipc-1000";
             r.why = "XDG_RUNTIME_DIR is unset";
         },
         "quenby: looked for the host in /tmp/quenby-ipc-1000 because XDG_RUNTIME_DIR is unset\n"
         "quenby: found no window there\n"},
        {"another user's directory",
         [](base::NamespaceReport& r) {
             r.where = "/tmp/quenby-ipc-1000";
             r.why = "XDG_RUNTIME_DIR is unset";
             // A reason for refusing the place takes the line of the window count: nothing is said
             // about windows in a directory that cannot be used.
             r.refused = "it belongs to user 1001, not to you (user 1000)";
         },
         "quenby: looked for the host in /tmp/quenby-ipc-1000 because XDG_RUNTIME_DIR is unset\n"
         "quenby: /tmp/quenby-ipc-1000 cannot be used: it belongs to user 1001, not to you (user 1000)\n"},
        {"windows that did not answer",
         [](base::NamespaceReport& r) {
             r.windows = {0x10, 0xabcdef01};
             // 0x77 is marked hung but is not among the windows, and it is not reported. The count
             // and the list come from `windows`; `hung` only adds the mark to those in it.
             r.hung = {0xabcdef01, 0x77};
         },
         kLooked.substr(0, kLooked.find('\n') + 1) +
             "quenby: found 2 window(s) there: 00000010, abcdef01 (marked hung)\n"},
        {"a session, where not every window can be told apart",
         [](base::NamespaceReport& r) {
             r.where = "Windows session 1";
             r.why = "named objects and windows belong to the session";
             // No window was seen, but the list is known to be incomplete, so the line "found no
             // window there" is left out instead of claiming more than is known.
             r.windowsComplete = false;
         },
         "quenby: looked for the host in Windows session 1 because named objects and windows belong to the "
         "session\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        report_ = Looked();
        c.change(report_);
        camera_.pings = {REMOTE_NOT_RUNNING};
        for (const Args& args : {Args{"ping"}, Args{"ping", "--json"}}) {
            Outcome run = Run(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "quenby: Quenby is not running\n" + c.lines);
        }
    }
    // The rows above have looked many times, so the count starts anew for the results that must
    // not look at all.
    looks_ = 0;
    for (RemoteResult result : {REMOTE_OK, REMOTE_NO_CAMERA, REMOTE_BUSY}) {
        camera_.pings = {result};
        Run({"ping"});
    }
    EXPECT_EQ(looks_, 0);
}

TEST_F(QuenbyCommands, DoctorReportsAndCallsNothing) {
    // Windows are printed as eight hex digits, hence 0000002a. The block's line appears with its
    // name and the text from the report.
    report_.windows = {0x2a};
    report_.blockExists = true;
    report_.block = "1024 bytes, held by 1";
    Outcome run = Run({"doctor"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "namespace: /run/user/1000/quenby-ipc\n"
              "why: XDG_RUNTIME_DIR (/run/user/1000) is yours and closed to others\n"
              "state: exists, yours (user 1000) and closed to others\n"
              "windows: 0000002a\n"
              "block Quenby: 1024 bytes, held by 1\n");

    report_ = Looked();
    report_.where = "/tmp/quenby-ipc-1000";
    report_.why = "XDG_RUNTIME_DIR is unset";
    report_.refused = "it is a symbolic link";
    run = Run({"doctor", "--json"});
    EXPECT_EQ(run.status, 0);
    JsonValue json = Json(run);
    // Both are null: doctor asks the library nothing, so there is no result to name, and its
    // status is 0 even when the place is refused.
    EXPECT_TRUE(json.Find("result")->IsNull());
    EXPECT_TRUE(json.Find("code")->IsNull());
    EXPECT_EQ(json.Find("namespace")->string, "/tmp/quenby-ipc-1000");
    EXPECT_EQ(json.Find("why")->string, "XDG_RUNTIME_DIR is unset");
    EXPECT_EQ(json.Find("refused")->string, "it is a symbolic link");
    EXPECT_EQ(json.Find("exists")->type, JsonValue::Type::Bool);
    EXPECT_TRUE(json.Find("exists")->boolean);
    // The member is there and empty; a missing one would come back from Strings as "(missing)".
    EXPECT_EQ(Strings(json.Find("windows")), std::vector<std::string>{});
    EXPECT_FALSE(json.Find("block_exists")->boolean);
    EXPECT_TRUE(json.Find("block")->IsNull());
    EXPECT_TRUE(camera_.calls.empty());
    EXPECT_EQ(Run({"doctor", "--timeout", "5"}).status, 64);
}

// ---- shoot --wait-for-host: a ping, then the release, every 500 ms ----

TEST_F(QuenbyCommands, WaitForHostRetriesUntilTheHostIsUp) {
    // One try is a ping and, if that is OK, a release. The pings fail at 0, 500 and 1000 ms; at
    // 1500 the ping is OK but the release is busy, so the whole try is repeated at 2000. That
    // makes five tries, seven calls and four sleeps.
    camera_.pings = {REMOTE_NOT_RUNNING, REMOTE_NOT_RUNNING, REMOTE_BUSY, REMOTE_OK};
    camera_.releases = {REMOTE_BUSY, REMOTE_OK};
    Outcome run = Run({"shoot", "--wait-for-host", "10"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "/pictures/IMG_0001.jpg\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(camera_.calls, (std::vector<std::string>{"Ping()", "Ping()", "Ping()", "Ping()", "ReleaseShutter(60)",
                                                       "Ping()", "ReleaseShutter(60)"}));
    EXPECT_EQ(Targets(clock_), (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 1500ms, 2000ms}));
}

TEST_F(QuenbyCommands, WaitForHostGivesUpAtTheDeadline) {
    camera_.pings = {REMOTE_NOT_RUNNING};
    Outcome run = Run({"shoot", "--wait-for-host", "2", "--json"});
    EXPECT_EQ(run.status, 1);
    // The note on giving up names the wait that was asked for, 2 s, and stands in the message
    // before the lines on where the host was looked for.
    EXPECT_EQ(run.err, "quenby: Quenby is not running (gave up after 2 s)\n" + kLooked);
    EXPECT_EQ(Json(run).Find("code")->string, "REMOTE_NOT_RUNNING");
    // The last try falls on the deadline itself.
    EXPECT_EQ(Targets(clock_), (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 1500ms, 2000ms}));
    EXPECT_EQ(camera_.callTimes,
              (std::vector<std::chrono::milliseconds>{0ms, 500ms, 1000ms, 1500ms, 2000ms}));
}

TEST_F(QuenbyCommands, WaitForHostKeepsItsScheduleWhateverTheCallsTake) {
    camera_.pings = {REMOTE_BUSY};
    // Tries are spaced from start to start: a ping that takes 300 ms is followed 200 ms later, at
    // 500 and not at 800.
    camera_.callTakes = {300ms};
    EXPECT_EQ(Run({"shoot", "--wait-for-host", "1"}).status, 3);
    EXPECT_EQ(camera_.callTimes, (std::vector<std::chrono::milliseconds>{0ms, 500ms, 1000ms}));

    // A try longer than the interval is followed at once, and the ones
    // after it keep their distance: no burst to catch up.
    camera_.callTimes.clear();
    // The first try ends at 1700, past the points 500, 1000 and 1500, so the next begins at once
    // and the spacing counts from there: 2200, 2700. The step after that would be 3200, beyond the
    // deadline, and the last try is moved to 3000.
    camera_.callTakes = {1700ms, 0ms};
    EXPECT_EQ(Run({"shoot", "--wait-for-host", "3"}).status, 3);
    // The clock has gone on since the run above, so times are measured from this run's first call.
    std::chrono::milliseconds begin = camera_.callTimes.front();
    std::vector<std::chrono::milliseconds> relative;
    for (auto t : camera_.callTimes) relative.push_back(t - begin);
    EXPECT_EQ(relative, (std::vector<std::chrono::milliseconds>{0ms, 1700ms, 2200ms, 2700ms, 3000ms}));
}

TEST_F(QuenbyCommands, WaitForHostStopsAtOnceForOtherAnswers) {
    struct Case {
        std::deque<RemoteResult> pings, releases;
        int status;
        // 1 means that the ping settled it, 2 that a release followed. Only "not running" and
        // "busy" are worth another try; a missing camera, a failed or refused release and an
        // unknown code end the wait at once.
        std::size_t calls;
    };
    const Case cases[] = {
        {{REMOTE_NO_CAMERA}, {REMOTE_OK}, 2, 1},
        {{REMOTE_OK}, {REMOTE_FAILED}, 4, 2},
        {{REMOTE_OK}, {REMOTE_RELEASE_REFUSED}, 5, 2},
        {{REMOTE_OK}, {REMOTE_NO_CAMERA}, 2, 2},
        {{7}, {REMOTE_OK}, 70, 1},
    };
    for (const Case& c : cases) {
        camera_.pings = c.pings;
        camera_.releases = c.releases;
        camera_.calls.clear();
        // The clock is shared by the rows, so a sleep recorded in one would otherwise be blamed on
        // the next.
        clock_.sleeps.clear();
        clock_.targets.clear();
        EXPECT_EQ(Run({"shoot", "--wait-for-host", "5"}).status, c.status);
        EXPECT_EQ(camera_.calls.size(), c.calls);
        EXPECT_TRUE(clock_.sleeps.empty());
    }
}

// Ctrl+C while waiting for the host: nothing is under way, so the wait ends
// at once with the last answer, and no try is made after it.
TEST_F(QuenbyCommands, WaitForHostEndsAtOnceOnAStop) {
    camera_.pings = {REMOTE_NOT_RUNNING, REMOTE_NOT_RUNNING, REMOTE_BUSY};
    // Falls between the tries at 1000 and 1500 ms. The sleep toward 1500 ends at 1200, and the
    // result is the last answer, busy, with its status 3, although the two before it were "not
    // running".
    stop_.atMs = FakeClock::kStartMs + 1200;
    Outcome run = Run({"shoot", "--wait-for-host", "3600", "--json"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "quenby: the camera is busy (stopped waiting)\n");
    JsonValue json = Json(run);
    EXPECT_EQ(json.Find("code")->string, "REMOTE_BUSY");
    EXPECT_EQ(json.Find("message")->string, "the camera is busy (stopped waiting)");
    EXPECT_EQ(camera_.callTimes, (std::vector<std::chrono::milliseconds>{0ms, 500ms, 1000ms}));
    EXPECT_EQ(Targets(clock_), (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 1200ms}));

    // A stop that came before the first try lets that one try be made.
    camera_.calls.clear();
    camera_.pings = {REMOTE_NOT_RUNNING};
    // Earlier than the clock's present time, so the stop is already requested when the run begins.
    // The one ping is still made, which gives the message a real answer to report.
    stop_.atMs = 0;
    EXPECT_EQ(Run({"shoot", "--wait-for-host", "10"}).err,
              "quenby: Quenby is not running (stopped waiting)\n" + kLooked);
    EXPECT_EQ(camera_.calls, (std::vector<std::string>{"Ping()"}));
}

TEST_F(QuenbyCommands, WaitForHostZeroTriesOnce) {
    camera_.pings = {REMOTE_NOT_RUNNING};
    // With 0 the deadline is the start itself, so the first try is also the last and there is
    // nothing to sleep for.
    EXPECT_EQ(Run({"shoot", "--wait-for-host", "0"}).status, 1);
    EXPECT_EQ(camera_.calls, (std::vector<std::string>{"Ping()"}));
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(QuenbyCommands, WithoutWaitForHostNothingIsRetried) {
    // The second answer is there to expose a retry: it would turn the status into 0 and add a
    // second call. The list of calls also shows that no separate ping is sent without the option.
    camera_.releases = {REMOTE_NOT_RUNNING, REMOTE_OK};
    EXPECT_EQ(Run({"shoot"}).status, 1);
    EXPECT_EQ(camera_.calls, (std::vector<std::string>{"ReleaseShutter(60)"}));
    EXPECT_TRUE(clock_.sleeps.empty());
}

}  // namespace
}  // namespace quenby::cli
