// The quenby program as a script runs it, against the host simulator in
// each of its moods: exit status, both streams, and --json read by value.
#include "cli/tests/json_parser.h"
#include "lib/host_protocol.h"
#include "base/namespace_report.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quenby {
namespace {

namespace fs = std::filesystem;
using testing::IsJpeg;
using host::ReleaseScript;
using testing::HostTest;
using testing::IsolatedNamespace;
using testing::JsonValue;
using testing::ProgramResult;
using testing::ScratchDir;

// The constants here are whole lines with their newline, so a test can join the lines that follow
// and compare all of standard error, as in kNotRunning + LookedHere().
const std::string kNotRunning = "quenby: Quenby is not running\n";
const std::string kCardOnly = "quenby: the host saved the picture on the camera's card only and reported no file\n";
const std::string kReplacement = "\xEF\xBF\xBD";

// What a run adds to "Quenby is not running" in a world of its own with
// no host: where it looked and why there.
std::string LookedHere() {
#ifdef _WIN32
    // The test process asks the library itself for the place, so the expected text names the
    // session the tests run in and needs no fixed value here.
    return "quenby: looked for the host in " + base::InspectNamespace(kBlockName, kBlockSize).where +
           " because named objects and windows belong to the session (XDG_RUNTIME_DIR plays no part)\n";
#else
    // getenv gives a null pointer for an unset variable, and a std::string must not be built from
    // one. Call this only while XDG_RUNTIME_DIR is set in the test's own environment, as the tests
    // do with an IsolatedNamespace alive.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    return "quenby: looked for the host in " + testing::NamespaceDir().string() + " because XDG_RUNTIME_DIR (" +
           runtime + ") is yours and closed to others\nquenby: found no window there\n";
#endif
}

// Runs the built program to its end and gives back its exit status and both streams. Tests that
// need a working directory, a lost standard output or a Ctrl+C pass their own options through
// QuenbyIn, RunProgram or Started instead.
ProgramResult Quenby(const std::vector<std::string>& args) {
    return testing::RunProgram(testing::BuiltProgram(QUENBY_PATH, QUENBY_NAME), args);
}

// The one JSON object of a --json run; fails the test when the output is
// anything else.
JsonValue Json(const ProgramResult& run) {
    std::string error;
    // The first newline must also be the last character, which rules out a second line as well as
    // a missing line end. For empty output both sides are npos, since 0 - 1 wraps round, so that
    // case passes here and is caught by the parser, which rejects an empty text.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
    auto value = testing::ParseJson(run.out, &error);
    EXPECT_TRUE(value) << error << ": " << run.out;
    // EXPECT_TRUE records the failure but goes on, so the empty optional must not be dereferenced
    // below. The Null value returned has no members: the helpers then report "(missing)" or -1000
    // instead of crashing the test.
    if (!value) return JsonValue();
    EXPECT_EQ(value->type, JsonValue::Type::Object);
    return *value;
}

// The bracketed words keep three answers apart that a script must tell apart too: no such field, a
// null field, and an empty string. A card-only shot has path "", while a picture that could not be
// filed has path null, read here as "(null)". The string is taken without a look at the field's
// type.
std::string Text(const JsonValue& json, const char* name) {
    const JsonValue* field = json.Find(name);
    if (field == nullptr) return "(missing)";
    if (field->IsNull()) return "(null)";
    return field->string;
}

// -1000 is no status these tests expect, so a missing field, or one that is null or text, fails
// the comparison. A usage error has a null result and is therefore checked through Find, not
// through this.
double Number(const JsonValue& json, const char* name) {
    const JsonValue* field = json.Find(name);
    return field != nullptr && field->type == JsonValue::Type::Number ? field->number : -1000;
}

// An absent field gives one marker element, so an expected empty list is met only when the field
// is there. In RefusedSettingStopsTheRest that is the difference between "applied" being [] and
// being left out.
std::vector<std::string> List(const JsonValue& json, const char* name) {
    std::vector<std::string> strings;
    const JsonValue* field = json.Find(name);
    if (field == nullptr) return {"(missing)"};
    for (const JsonValue& v : field->array) strings.push_back(v.string);
    return strings;
}

// Fixture for tests with a simulated host: HostTest's SetUp must run first, because host_ is used
// right after it. The release is then set to take 50 ms, so that a plain shot ends quickly; a test
// that needs another ending replaces the script before it starts the program.
class QuenbyProgram : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ReleaseScript quick;
        quick.delayMs = 50;
        host_->SetRelease(quick);
    }

    // SetRelease gets a whole new script, so the short delay from SetUp is set again here. `text`
    // matters for endings that report one, such as ReportText.
    void ReleaseEnds(ReleaseScript::End end, const std::string& text = "") {
        ReleaseScript script;
        script.end = end;
        script.text = text;
        script.delayMs = 50;
        host_->SetRelease(script);
    }

    // The settings the host received, in order, without the pings.
    std::vector<int> Settings() const {
        std::vector<int> commands;
        for (int command : testing::Commands(*host_)) {
            // Only pings are dropped. A release, or a setting sent out of turn, stays in the list
            // and makes the comparison fail.
            if (command != CMD_PING) commands.push_back(command);
        }
        return commands;
    }
};

// Both runs meet the same simulator, which numbers its files on: the first shot is IMG_0001.jpg,
// the second IMG_0002.jpg. The JSON of a success leaves out "message", and "path_bytes" too when
// the path is valid UTF-8.
TEST_F(QuenbyProgram, ShootPrintsTheSavedPath) {
    ProgramResult run = Quenby({"shoot"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, (pictures_.path() / "IMG_0001.jpg").string() + "\n");
    EXPECT_TRUE(IsJpeg(pictures_.path() / "IMG_0001.jpg"));

    run = Quenby({"--json", "shoot", "--timeout", "10"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    JsonValue json = Json(run);
    EXPECT_EQ(Number(json, "result"), 0);
    EXPECT_EQ(Text(json, "code"), "REMOTE_OK");
    EXPECT_EQ(Text(json, "path"), (pictures_.path() / "IMG_0002.jpg").string());
    EXPECT_EQ(json.Find("path_bytes"), nullptr);
    EXPECT_EQ(json.Find("message"), nullptr);
    EXPECT_TRUE(IsJpeg(pictures_.path() / "IMG_0002.jpg"));
}

// ---- shoot --filename ----

// Run in a folder of its own: the pattern is from the current directory.
ProgramResult QuenbyIn(const ScratchDir& cwd, const std::vector<std::string>& args) {
    testing::ProgramOptions options;
    // The program prints paths relative to this folder, just as the pattern was given, so the
    // tests must put cwd.path() in front of them before they look for a file.
    options.workingDir = cwd.str();
    return testing::RunProgram(testing::BuiltProgram(QUENBY_PATH, QUENBY_NAME), args, options);
}

TEST_F(QuenbyProgram, FilenameFilesThePictureTheHostSaved) {
    ScratchDir cwd;
    // The folder "shots" does not exist yet, so the program has to make it. The two runs are
    // separate processes, yet %n gives 1 and then 2: the number cannot come from the program's
    // memory.
    ProgramResult run = QuenbyIn(cwd, {"shoot", "--filename", "shots/shot-%n.jpg"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "shots/shot-1.jpg\n");
    EXPECT_TRUE(IsJpeg(cwd.path() / "shots" / "shot-1.jpg"));
    EXPECT_FALSE(fs::exists(pictures_.path() / "IMG_0001.jpg")) << "moved, not copied";

    run = QuenbyIn(cwd, {"--json", "shoot", "--filename", "shots/shot-%n.jpg"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    JsonValue json = Json(run);
    EXPECT_EQ(Text(json, "code"), "REMOTE_OK");
    EXPECT_EQ(Text(json, "path"), "shots/shot-2.jpg");
    // With a pattern there are two places to report: "path" is where the picture was filed,
    // "host_path" where the host had saved it before the move.
    EXPECT_EQ(Text(json, "host_path"), (pictures_.path() / "IMG_0002.jpg").string());
    EXPECT_TRUE(IsJpeg(cwd.path() / "shots" / "shot-2.jpg"));
    EXPECT_EQ(host_->PicturesSaved(), 2);
}

// What cannot be filed stays where the host put it, and the message says
// where; what is not a regular file the core refuses.
TEST_F(QuenbyProgram, APictureThatCannotBeFiledStaysWithTheHost) {
    ScratchDir cwd;
    // A regular file stands where the pattern needs a folder, so making the folder 'plain' must
    // fail after the picture has already been taken.
    testing::WriteFile(cwd.path() / "plain", "a file, not a folder");
    const std::string saved = (pictures_.path() / "IMG_0001.jpg").string();
    ProgramResult run = QuenbyIn(cwd, {"shoot", "--filename", "plain/shot.jpg"});
    EXPECT_EQ(run.status, 74);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 can match at the start only, so a result of 0 means "starts with". The
    // end of the line is left open because the system's own error text follows the last colon.
    EXPECT_EQ(run.err.rfind("quenby: the picture is not filed, it stays at " + saved + ": cannot make the folder "
                            "'plain': ", 0), 0u) << run.err;
    EXPECT_TRUE(IsJpeg(saved));

    // The host now reports the pictures folder itself as the saved file. That path exists, so a
    // mere check for existence would let the program move a whole folder; the checks at the end
    // see that it is still in place and that nothing was filed.
    ReleaseEnds(ReleaseScript::End::ReportText, pictures_.str());
    run = QuenbyIn(cwd, {"--json", "shoot", "--filename", "shot.jpg"});
    EXPECT_EQ(run.status, 74);
    JsonValue json = Json(run);
    EXPECT_EQ(Text(json, "path"), "(null)");
    EXPECT_EQ(Text(json, "host_path"), pictures_.str());
    EXPECT_EQ(Text(json, "message"), "the picture is not filed, it stays at " + pictures_.str() + ": '" +
                                         pictures_.str() + "' is not a regular file (a directory)");
    EXPECT_TRUE(fs::is_directory(pictures_.path()));
    EXPECT_FALSE(fs::exists(cwd.path() / "shot.jpg"));
}

TEST_F(QuenbyProgram, ARefusedPatternReachesNoHost) {
    // The pattern puts %n in the folder part, which is a usage error (64). The list of commands
    // must be empty even of pings, so the pattern has to be checked before the host is spoken to.
    ProgramResult run = Quenby({"shoot", "--filename", "%n/shot.jpg", "--json"});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(Text(Json(run), "code"), "USAGE_ERROR");
    EXPECT_TRUE(testing::Commands(*host_).empty());
}

TEST_F(QuenbyProgram, PingSaysReady) {
    ProgramResult run = Quenby({"ping"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "ready\n");
    EXPECT_EQ(run.err, "");
    JsonValue json = Json(Quenby({"ping", "--json"}));
    EXPECT_EQ(Text(json, "code"), "REMOTE_OK");
    // Counting the members catches any extra one, such as a path or a message, that a ping has no
    // use for.
    EXPECT_EQ(json.object.size(), 2u);
    EXPECT_EQ(testing::Commands(*host_), (std::vector<int>{CMD_PING, CMD_PING}));
}

TEST_F(QuenbyProgram, CardOnlyShotPrintsNoPath) {
    // The release succeeds but reports an empty path. The status stays 0 and the notice goes to
    // standard error, so a script that captures standard output reads nothing rather than a
    // sentence it would take for a path.
    ReleaseEnds(ReleaseScript::End::EmptyPath);
    ProgramResult run = Quenby({"shoot"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kCardOnly);
    run = Quenby({"shoot", "--json"});
    EXPECT_EQ(run.status, 0);
    JsonValue json = Json(run);
    EXPECT_EQ(Text(json, "code"), "REMOTE_OK");
    EXPECT_EQ(Text(json, "path"), "");
}

TEST_F(QuenbyProgram, PathsAreEscapedOrKeptAsBytes) {
    struct Case {
        std::string reported;
        std::string path;       // as JSON gives it back
        std::string pathBytes;  // empty: no such field
    };
    // The first two paths are valid UTF-8 and come back as they were. In the third, each lone E9
    // byte becomes one U+FFFD, and the hex keeps the true bytes: 2f 70 2f for "/p/", then e9 74
    // e9. In the fourth, the three bytes of an encoded surrogate give three U+FFFD.
    const Case cases[] = {
        {"C:\\pictures\\\"quoted\"\ttab.jpg", "C:\\pictures\\\"quoted\"\ttab.jpg", ""},
        {"/pictures/caf\xC3\xA9 \xE2\x82\xAC.jpg", "/pictures/caf\xC3\xA9 \xE2\x82\xAC.jpg", ""},
        {"/p/\xE9t\xE9", "/p/" + kReplacement + "t" + kReplacement, "2f702fe974e9"},
        {"/p/\xED\xA0\x80", "/p/" + kReplacement + kReplacement + kReplacement, "2f702feda080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pathBytes);
        ReleaseEnds(ReleaseScript::End::ReportText, c.reported);
        ProgramResult plain = Quenby({"shoot"});
        EXPECT_EQ(plain.status, 0);
        // Plain output carries the host's bytes unchanged, valid UTF-8 or not, so a script can
        // open the file by what it read. Replacement is for JSON alone.
        EXPECT_EQ(plain.out, c.reported + "\n");
        ProgramResult run = Quenby({"shoot", "--json"});
        EXPECT_EQ(run.status, 0);
        JsonValue json = Json(run);
        EXPECT_EQ(Text(json, "path"), c.path);
        EXPECT_EQ(Text(json, "path_bytes"), c.pathBytes.empty() ? "(missing)" : c.pathBytes);
    }
}

TEST_F(QuenbyProgram, CameraStatesEndWithTheirCodes) {
    struct Case {
        std::int32_t ping;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // "quenby: " is 8 characters long, so substr(8) below leaves the bare reason, which follows
    // "cannot set the shutter speed: " when a setting meets the same state of the camera.
    const std::string noCamera = "quenby: the camera is not connected\n";
    const std::string busy = "quenby: the camera is busy\n";
    const Case cases[] = {
        {HOST_NO_CAMERA, {"ping"}, 2, noCamera},
        {HOST_NO_CAMERA, {"shoot"}, 2, noCamera},
        {HOST_NO_CAMERA, {"set", "--shutter", "3"}, 2, "quenby: cannot set the shutter speed: " + noCamera.substr(8)},
        // The host takes texts without a camera.
        {HOST_NO_CAMERA, {"set", "--comment", "no camera yet"}, 0, ""},
        {HOST_BUSY, {"ping"}, 3, busy},
        {HOST_BUSY, {"shoot"}, 3, busy},
        {HOST_BUSY, {"set", "--aperture", "1"}, 3, "quenby: cannot set the aperture: " + busy.substr(8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " with ping reply " + std::to_string(c.ping));
        host_->SetPingReply(c.ping);
        ProgramResult run = Quenby(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        run = Quenby(args);
        EXPECT_EQ(run.status, c.status);
        JsonValue json = Json(run);
        EXPECT_EQ(Number(json, "result"), c.status);
        if (!c.err.empty()) {
            // The JSON message is the plain line without its "quenby: " and newline; putting both
            // back must give the same text, which keeps the two forms from drifting apart.
            EXPECT_EQ("quenby: " + Text(json, "message") + "\n", c.err);
        }
    }
    // Both shoot cases, each run plain and with --json, must be turned away before a release, so
    // the simulator has saved nothing after the whole table.
    EXPECT_EQ(host_->PicturesSaved(), 0);
}

TEST_F(QuenbyProgram, RefusedReleaseEndsWithFive) {
    // A release answered with the code that accepts a setting does not count as started. The
    // program must report status 5 at once and not wait for a picture.
    host_->SetReply(CMD_RELEASE, HOST_ACCEPTED);
    ProgramResult run = Quenby({"shoot"});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quenby: the host did not start the release\n");
    JsonValue json = Json(Quenby({"shoot", "--json"}));
    EXPECT_EQ(Number(json, "result"), 5);
    EXPECT_EQ(Text(json, "code"), "REMOTE_RELEASE_REFUSED");
    EXPECT_EQ(Text(json, "message"), "the host did not start the release");
}

TEST_F(QuenbyProgram, UnsavedPictureEndsWithFour) {
    // The release starts but does not end, so the program's own deadline has to end the run; one
    // second, the least --timeout takes, keeps the test short.
    ReleaseScript never;
    never.end = ReleaseScript::End::Never;
    host_->SetRelease(never);
    ProgramResult run = Quenby({"shoot", "--timeout", "1"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "quenby: the picture was not saved in time\n");
}

// A host that ends the release without a picture (its disk is full, say)
// has not been slow: it said so at once.
TEST_F(QuenbyProgram, AHostThatEndsTheReleaseUnsavedIsNotCalledSlow) {
    ReleaseScript full;
    // The host goes back to ready without reporting a path. The status is 4, as for a deadline
    // that passed, so the message is what tells the two cases apart.
    full.end = ReleaseScript::End::WriteStatus;
    full.status = HOST_READY;
    full.delayMs = 50;
    host_->SetRelease(full);
    ProgramResult run = Quenby({"shoot"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "quenby: the host did not save the picture\n");
}

// A host gone during the release: the call ends at its deadline all the
// same, and then the host is looked for.
TEST_F(QuenbyProgram, AHostThatStopsDuringTheReleaseIsNamed) {
    ReleaseScript hanging;
    // A manual release waits for CompleteRelease, which this test does not call, so the release is
    // still open when the host goes away.
    hanging.manual = true;
    host_->SetRelease(hanging);
    // Quenby() blocks until the program ends, so the host has to be stopped from a second thread.
    // The 400 ms give the program time to start its release, and the two-second deadline falls
    // well after the stop. The join comes before any check, so no thread still uses host_ when the
    // test ends.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        host_->Stop();
    });
    ProgramResult run = Quenby({"shoot", "--timeout", "2"});
    stopper.join();
    EXPECT_EQ(run.status, 4);
    // Only the first line is compared, because more lines may follow it. Without any newline, npos
    // + 1 is 0 and the empty substring fails the check.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), "quenby: the host stopped during the release\n") << run.err;
}

// A release that waits no time at all would report a failure while the
// host goes on saving, and the next shot would meet that capture: it is
// refused before anything reaches the host.
TEST_F(QuenbyProgram, ZeroTimeoutReleasesNothing) {
    ReleaseScript slow;
    slow.delayMs = 2000;
    host_->SetRelease(slow);
    // The empty string stands for a run without --json. It is not passed on, since the program
    // would receive it as an empty argument of its own.
    for (const char* json : {"", "--json"}) {
        std::vector<std::string> args = {"shoot", "--timeout", "0"};
        if (*json != '\0') args.push_back(json);
        ProgramResult run = Quenby(args);
        EXPECT_EQ(run.status, 64) << json;
        EXPECT_EQ(run.err.rfind("quenby: --timeout takes a whole number from 1 to 60, not '0'\n", 0), 0u) << run.err;
    }
    EXPECT_TRUE(testing::Commands(*host_).empty());
}

TEST_F(QuenbyProgram, SettingsReachTheHostInTheirOwnOrder) {
    ScratchDir other;
    // The options are given as directory, comment, aperture, shutter, but the host must receive
    // shutter, aperture, comment, directory. The order is the program's own, whatever the command
    // line says.
    ProgramResult run =
        Quenby({"set", "--output-dir", other.str(), "--comment", "north side", "--aperture", "3", "--shutter", "5"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(Settings(), (std::vector<int>{CMD_SET_SHUTTER, CMD_SET_APERTURE, CMD_SET_COMMENT, CMD_SET_OUTPUT_PATH}));
    auto received = host_->Received();
    std::vector<int> values;
    std::vector<std::string> texts;
    for (const auto& r : received) {
        // Numbers are collected for the two numeric settings alone, and texts where there are any,
        // so pings add to neither list. The result {5, 3} shows again that the shutter went ahead
        // of the aperture.
        if (r.command == CMD_SET_SHUTTER || r.command == CMD_SET_APERTURE) values.push_back(r.value);
        if (!r.text.empty()) texts.push_back(r.text);
    }
    EXPECT_EQ(values, (std::vector<int>{5, 3}));
    EXPECT_EQ(texts, (std::vector<std::string>{"north side", other.str()}));

    // This is a new process that was told nothing of the directory, so the answer shows what the
    // host holds since the `set` above.
    run = Quenby({"output-dir"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, other.str() + "\n");
    JsonValue json = Json(Quenby({"output-dir", "--json"}));
    EXPECT_EQ(Text(json, "code"), "REMOTE_OK");
    EXPECT_EQ(Text(json, "directory"), other.str());
}

TEST_F(QuenbyProgram, RefusedSettingStopsTheRest) {
    struct Case {
        std::int32_t refusedCommand;  // answered with a refusal; 0 for none
        std::vector<std::string> args;
        int status;
        std::vector<std::string> applied;
        std::string failed;
        std::vector<int> reached;  // settings the host received
        std::string message;
    };
    // Each text is one byte over its limit: 256 against 255 for the comment, 261 against 260 for
    // the directory. The program refuses these itself, so `reached` lacks that setting, while a
    // refusal by the host leaves the refused setting in the list.
    const std::string longComment(256, 'c');
    const std::string longDir(261, 'd');
    const Case cases[] = {
        {CMD_SET_SHUTTER, {"set", "--comment", "hi", "--shutter", "5"}, 4, {}, "shutter", {CMD_SET_SHUTTER},
         "cannot set the shutter speed: the host refused it"},
        // The simulated camera has 20 aperture steps.
        {0, {"set", "--comment", "hi", "--aperture", "99", "--shutter", "5"}, 4, {"shutter"}, "aperture",
         {CMD_SET_SHUTTER, CMD_SET_APERTURE}, "cannot set the aperture: the host refused it"},
        {CMD_SET_COMMENT, {"set", "--aperture", "3", "--comment", "x", "--output-dir", "."}, 4, {"aperture"},
         "comment", {CMD_SET_APERTURE, CMD_SET_COMMENT}, "cannot set the comment: the host refused it"},
        {0, {"set", "--shutter", "1", "--comment", longComment, "--output-dir", "."}, 9, {"shutter"}, "comment",
         {CMD_SET_SHUTTER}, "the comment is longer than 255 bytes"},
        {0, {"set", "--comment", "ok", "--output-dir", "/no/such/dir"}, 8, {"comment"}, "output-dir",
         {CMD_SET_COMMENT, CMD_SET_OUTPUT_PATH}, "the host refused the output directory"},
        {0, {"set", "--output-dir", longDir}, 8, {}, "output-dir", {},
         "the output directory is longer than 260 bytes (261)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared once for each case and not between its two runs, so what is received below
        // covers both the plain run and the JSON run of this case alone.
        host_->ClearReceived();
        if (c.refusedCommand != 0) host_->SetReply(c.refusedCommand, HOST_NO_REPLY);
        ProgramResult run = Quenby(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "quenby: " + c.message + "\n");

        std::vector<std::string> args = c.args;
        // --json goes in front of the command here and behind it in other tests; the program takes
        // it in both places.
        args.insert(args.begin(), "--json");
        run = Quenby(args);
        EXPECT_EQ(run.status, c.status);
        JsonValue json = Json(run);
        EXPECT_EQ(Number(json, "result"), c.status);
        EXPECT_EQ(List(json, "applied"), c.applied);
        EXPECT_EQ(Text(json, "failed"), c.failed);
        EXPECT_EQ(Text(json, "message"), c.message);

        // The plain run and the JSON run each send the same settings. For the aperture case, that
        // makes shutter, aperture, shutter, aperture.
        std::vector<int> twice = c.reached;
        twice.insert(twice.end(), c.reached.begin(), c.reached.end());
        EXPECT_EQ(Settings(), twice) << "nothing after the refusal reaches the host";
        // Back to accepting (every value these cases use) for the next case.
        if (c.refusedCommand != 0) host_->SetReply(c.refusedCommand, HOST_ACCEPTED);
    }
}

TEST_F(QuenbyProgram, WaitForHostShootsAtOnceWhenTheHostIsUp) {
    // The first two pings are answered with busy, and later ones as usual. Without --wait-for-host
    // the first busy answer would end the run with status 3, so this shows that waiting covers a
    // busy camera as well as an absent host.
    host_->QueuePingReplies({HOST_BUSY, HOST_BUSY});
    ProgramResult run = Quenby({"shoot", "--wait-for-host", "10"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, (pictures_.path() / "IMG_0001.jpg").string() + "\n");
}

TEST_F(QuenbyProgram, DoctorFindsTheHostsWindowAndBlock) {
    ProgramResult run = Quenby({"doctor"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The window is the simulator's, in this process, and the program must find the same handle
    // from outside. The leading newline ties the text to the start of a line.
    EXPECT_NE(run.out.find("\nwindows: " + base::HandleText(host_->Window())), std::string::npos) << run.out;
#ifdef _WIN32
    EXPECT_NE(run.out.find("\nblock Quenby: exists, so some program holds it\n"), std::string::npos) << run.out;
#else
    EXPECT_NE(run.out.find("\nstate: exists, yours (user " + std::to_string(geteuid()) + ") and closed to others\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\nblock Quenby: 1024 bytes, held by 1\n"), std::string::npos) << run.out;
#endif
    JsonValue json = Json(Quenby({"doctor", "--json"}));
    EXPECT_EQ(List(json, "windows"), std::vector<std::string>{base::HandleText(host_->Window())});
    // EXPECT_TRUE does not stop the test, so the null check has to stand in the same condition as
    // the access.
    EXPECT_TRUE(json.Find("block_exists") != nullptr && json.Find("block_exists")->boolean);
    EXPECT_TRUE(testing::Commands(*host_).empty()) << "a look sends nothing";
}

TEST_F(QuenbyProgram, LostOutputOfASuccessEndsWithSeventyFour) {
    testing::ProgramOptions closed;
    // Standard output is closed for the program, where the next test instead leaves it with a
    // reader that is gone. In both, the shot itself succeeds, so 74 can come only from the lost
    // output.
    closed.closeStdout = true;
    ProgramResult run =
        testing::RunProgram(testing::BuiltProgram(QUENBY_PATH, QUENBY_NAME), {"shoot"}, closed);
    // The picture was taken, but a script would not learn where it went.
    EXPECT_EQ(run.status, 74);
    EXPECT_EQ(run.err, "quenby: cannot write to standard output\n");
    EXPECT_EQ(host_->PicturesSaved(), 1);
}

// `quenby shoot | true`: the picture is taken, only its path is lost.
TEST_F(QuenbyProgram, ReaderGoneAfterASuccessEndsWithSeventyFour) {
    testing::ProgramOptions broken;
    broken.brokenStdout = true;
    for (const char* json : {"", "--json"}) {
        SCOPED_TRACE(json);
        std::vector<std::string> args{"shoot"};
        if (*json != '\0') args.push_back(json);
        ProgramResult run = testing::RunProgram(testing::BuiltProgram(QUENBY_PATH, QUENBY_NAME), args, broken);
        EXPECT_EQ(run.status, 74);
        EXPECT_EQ(run.err, "quenby: cannot write to standard output\n");
    }
    EXPECT_EQ(host_->PicturesSaved(), 2);
}

// The program started so that it can be asked to stop.
class Started {
public:
    // Starts the program and returns without waiting for it. The `interruptible` option has to be
    // set before the start, because the tests send their Ctrl+C through this same child later.
    explicit Started(const std::vector<std::string>& args) {
        testing::ProgramOptions options;
        options.interruptible = true;
        child_.Start(testing::BuiltProgram(QUENBY_PATH, QUENBY_NAME), args, options);
    }
    testing::ChildProcess& child() { return child_; }
    // A wait of 0 ms is a mere look: it gives kStillRunning while the program has not ended.
    bool Running() { return child_.Wait(0) == testing::ChildProcess::kStillRunning; }
    // Waits up to 10 s for standard error to hold `part`.
    bool Says(const std::string& part) {
        // Counted on the steady clock, so a change of the system time cannot shorten or stretch
        // the wait. The text is looked for before the time is checked, so output that is already
        // there counts at once.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (child_.Errors().find(part) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    testing::ChildProcess child_;
};

const std::string kFinishing = "quenby: finishing the call under way; Ctrl+C again abandons it\n";

class QuenbyStopped : public QuenbyProgram {
protected:
    // Holds each release until CompleteRelease.
    void SetUp() override {
        // The base SetUp sets a release that ends by itself after 50 ms, so the manual script must
        // come after it. In the other order the picture would be saved before a test could
        // interrupt the program.
        QuenbyProgram::SetUp();
        ReleaseScript manual;
        manual.manual = true;
        host_->SetRelease(manual);
    }
    // Waits until the host has the release (and so the program is past its
    // start, taking its stops).
    bool ReleaseUnderWay() {
        // The limit makes a program that never sends its release fail the test instead of hanging
        // it.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::vector<int> commands = testing::Commands(*host_);
            if (std::find(commands.begin(), commands.end(), CMD_RELEASE) != commands.end()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

// Ctrl+C during the shot: the picture is waited for and its path printed.
TEST_F(QuenbyStopped, CtrlCFinishesTheShotUnderWay) {
    Started quenby({"shoot"});
    ASSERT_TRUE(ReleaseUnderWay());
    ASSERT_TRUE(quenby.child().Interrupt());
    ASSERT_TRUE(quenby.Says(kFinishing)) << quenby.child().Errors();
    // The notice has been printed, so the stop has been taken; a program still running at this
    // point shows that it waits for the picture. Only then is the release completed, so the saved
    // path cannot have come before the stop.
    EXPECT_TRUE(quenby.Running());
    ASSERT_TRUE(host_->CompleteRelease());
    EXPECT_EQ(quenby.child().Wait(30000), 0) << quenby.child().Errors();
    EXPECT_EQ(quenby.child().Output(), (pictures_.path() / "IMG_0001.jpg").string() + "\n");
    EXPECT_EQ(quenby.child().Errors(), kFinishing);
}

// A second Ctrl+C does not wait for a host that may take a minute.
TEST_F(QuenbyStopped, SecondCtrlCAbandonsTheShotWithStatus130) {
    Started quenby({"--json", "shoot"});
    ASSERT_TRUE(ReleaseUnderWay());
    ASSERT_TRUE(quenby.child().Interrupt());
    // The notice must be seen before the second Ctrl+C is sent. Two signals of the same kind sent
    // close together can merge into one on POSIX systems, and the program would then go on waiting
    // for the release.
    ASSERT_TRUE(quenby.Says(kFinishing)) << quenby.child().Errors();
    EXPECT_TRUE(quenby.Running());
    ASSERT_TRUE(quenby.child().Interrupt());
    // 130 is the shell convention for a program ended by Ctrl+C: 128 plus signal number 2. The
    // release is still open, and even with --json nothing is printed, so a script gets no
    // half-finished result.
    EXPECT_EQ(quenby.child().Wait(30000), 130) << quenby.child().Errors();
    EXPECT_EQ(quenby.child().Output(), "");
    EXPECT_EQ(quenby.child().Errors(), kFinishing + "quenby: abandoned by a second stop\n");
}

// Ctrl+C while waiting for the host: nothing is under way, the wait ends at
// once with the host's last answer.
TEST_F(QuenbyProgram, CtrlCEndsAWaitForTheHost) {
    host_->SetPingReply(HOST_BUSY);
    // An hour is far longer than the 30 seconds allowed below, so the run can end in time only
    // through the Ctrl+C.
    Started quenby({"shoot", "--wait-for-host", "3600"});
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The first ping would be sent without any waiting too; a second one shows that the program is
    // in its waiting loop. The time limit ends the loop in any case, and the check after it then
    // reports the failure.
    while (testing::Commands(*host_).size() < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(testing::Commands(*host_).size(), 2u) << "it is waiting";
    ASSERT_TRUE(quenby.child().Interrupt());
    EXPECT_EQ(quenby.child().Wait(30000), 3) << quenby.child().Errors();
    // (A ping under way at the Ctrl+C is finished first, and says so.)
    const std::string last = "quenby: the camera is busy (stopped waiting)\n";
    std::string errors = quenby.child().Errors();
    EXPECT_TRUE(errors == last || errors == kFinishing + last) << errors;
    EXPECT_EQ(host_->PicturesSaved(), 0);
}

// ---- no host at all ----

TEST(QuenbyProgramWithoutHost, EveryCommandSaysTheHostIsNotRunning) {
    IsolatedNamespace world;
    // One line for each kind of call that needs a host, with a text and a number for `set`, since
    // the two could take different ways through the program.
    const std::vector<std::vector<std::string>> lines = {
        {"ping"}, {"shoot"}, {"output-dir"}, {"set", "--comment", "x"}, {"set", "--shutter", "1"}};
    for (const auto& args : lines) {
        SCOPED_TRACE(args[0]);
        ProgramResult run = Quenby(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // Searched for and not compared whole, because the line may carry more in front for some
        // commands, and the place that was searched follows it.
        EXPECT_NE(run.err.find("Quenby is not running\n"), std::string::npos) << run.err;
        std::vector<std::string> json = args;
        json.push_back("--json");
        JsonValue value = Json(Quenby(json));
        EXPECT_EQ(Number(value, "result"), 1);
        EXPECT_EQ(Text(value, "code"), "REMOTE_NOT_RUNNING");
    }
    // Ten runs without a host must leave the namespace empty: a caller may not create what a host
    // is expected to make.
    EXPECT_TRUE(world.Entries().empty());
}

// `quenby --json ping | true`: the call's own result, not the lost output,
// decides the status.
TEST(QuenbyProgramWithoutHost, ReaderGoneAfterAFailureKeepsItsStatus) {
    IsolatedNamespace world;
    testing::ProgramOptions broken;
    // Here both things go wrong, the call and the output. Status 1 must win over 74, the reverse
    // of the same loss after a success, so that a script learns the more useful cause.
    broken.brokenStdout = true;
    ProgramResult run =
        testing::RunProgram(testing::BuiltProgram(QUENBY_PATH, QUENBY_NAME), {"--json", "ping"}, broken);
    EXPECT_EQ(run.status, 1);
    // (Between the two: where the call looked for the host.)
    EXPECT_EQ(run.err.rfind(kNotRunning, 0), 0u) << run.err;
    const std::string lost = "quenby: cannot write to standard output\n";
    // This must stop the test when it fails: with a shorter text the subtraction below would wrap
    // round, and substr would throw for a position past the end.
    ASSERT_GE(run.err.size(), lost.size());
    EXPECT_EQ(run.err.substr(run.err.size() - lost.size()), lost) << run.err;
}

TEST(QuenbyProgramWithoutHost, WaitForHostGivesUpAfterItsTime) {
    IsolatedNamespace world;
    auto start = std::chrono::steady_clock::now();
    ProgramResult run = Quenby({"shoot", "--wait-for-host", "2"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quenby: Quenby is not running (gave up after 2 s)\n" + LookedHere());
    // The measured time includes starting the program, so two seconds is a true lower bound: a run
    // that gave up early would fall below it.
    EXPECT_GE(took, std::chrono::seconds(2));
    // Generous: only "it gives up at all", not a speed goal.
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(QuenbyProgramWithoutHost, WaitForHostShootsOnceTheHostStarts) {
    IsolatedNamespace world;
    ScratchDir pictures;
    // Declared outside the thread, so that the simulator outlives the thread that starts it and
    // can take the shot and be stopped at the end.
    std::unique_ptr<host::HostSimulator> host;
    std::string error;
    bool started = false;
    // The program must begin with no host there, so the simulator starts a second later on its own
    // thread while Quenby() blocks below. `host`, `error` and `started` are shared by reference
    // without a lock; this thread may read them only after the join.
    std::thread starter([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        host = std::make_unique<host::HostSimulator>(pictures.str());
        ReleaseScript quick;
        quick.delayMs = 50;
        host->SetRelease(quick);
        started = host->Start(&error);
    });
    ProgramResult run = Quenby({"--json", "shoot", "--wait-for-host", "20"});
    starter.join();
    ASSERT_TRUE(started) << error;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    JsonValue json = Json(run);
    EXPECT_EQ(Text(json, "code"), "REMOTE_OK");
    EXPECT_EQ(Text(json, "path"), (pictures.path() / "IMG_0001.jpg").string());
    EXPECT_TRUE(IsJpeg(pictures.path() / "IMG_0001.jpg"));
    host->Stop();
    // The simulator must be gone before the entries are counted, since a running host has a block
    // of its own in this namespace.
    host.reset();
    EXPECT_TRUE(world.Entries().empty());
}

TEST(QuenbyProgramWithoutHost, NotRunningSaysWhereItLookedAndWhy) {
    IsolatedNamespace world;
    // The lines on where it looked go to standard error with --json as well, so the JSON on
    // standard output stays a single object.
    for (const char* command : {"ping", "shoot", "output-dir"}) {
        ProgramResult run = Quenby({command, "--json"});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.err, kNotRunning + LookedHere()) << command;
    }
}

// Looking changes nothing: no namespace, no block, before or after.
TEST(QuenbyProgramWithoutHost, DoctorChangesNothing) {
    IsolatedNamespace world;
    ProgramResult run = Quenby({"doctor"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("\nblock Quenby: does not exist\n"), std::string::npos) << run.out;
#ifndef _WIN32
    // The namespace line is the first of the output, so it is checked by position and has no
    // newline in front, unlike the other lines.
    EXPECT_EQ(run.out.rfind("namespace: " + world.Dir().string() + "\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nstate: does not exist yet (the first call or host makes it)\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(world.Dir()));
#endif
    EXPECT_FALSE(testing::BlockExists(kBlockName));
    EXPECT_EQ(Quenby({"doctor", "--json"}).status, 0);
    EXPECT_TRUE(world.Entries().empty());
}

#ifndef _WIN32
// A namespace the library refuses is named with the reason, where before
// "not running" was all a user saw.
TEST(QuenbyProgramWithoutHost, ARefusedNamespaceIsNamedWithItsReason) {
    // `make` is a plain function pointer, which the lambdas fit because they capture nothing. An
    // ASSERT inside one leaves only that lambda, not the test.
    struct Case {
        const char* what;
        bool needsRoot;
        std::string reason;
        void (*make)(const fs::path& dir);
    };
    // Each folder has just one thing wrong with it, so the reason named must be that one. The
    // umask takes bits off the mode given to mkdir: 022 leaves 0755 as the first case expects,
    // while 077 would turn it into 0700, which is closed to others.
    const Case cases[] = {
        {"open to others", false, "others may reach into it (mode 0755)",
         [](const fs::path& dir) { ASSERT_EQ(mkdir(dir.c_str(), 0755), 0); }},
        {"a symbolic link", false, "it is a symbolic link",
         [](const fs::path& dir) {
             // The link's target is itself a proper folder with mode 0700, so the link alone can
             // be the ground for refusal.
             ASSERT_EQ(mkdir((dir.string() + ".real").c_str(), 0700), 0);
             ASSERT_EQ(symlink((dir.string() + ".real").c_str(), dir.c_str()), 0);
         }},
        {"another user's", true, "it belongs to user 3000, not to you (user 0)",
         [](const fs::path& dir) {
             // Giving a folder to another user needs root, hence `needsRoot`; without it the case
             // is skipped. User 3000 need not exist, as chown takes the bare number.
             ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
             ASSERT_EQ(chown(dir.c_str(), 3000, 3000), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) continue;
        // A new world for each case, in which the folder does not exist yet, so that `make` can
        // create it in the state it wants.
        IsolatedNamespace world;
        const fs::path dir = world.Dir();
        c.make(dir);
        ProgramResult run = Quenby({"ping"});
        EXPECT_EQ(run.status, 1);
        const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(run.err, kNotRunning + "quenby: looked for the host in " + dir.string() +
                               " because XDG_RUNTIME_DIR (" + runtime + ") is yours and closed to others\nquenby: " +
                               dir.string() + " cannot be used: " + c.reason + "\n");
    }
}
#endif

TEST(QuenbyProgramWithoutHost, UsageErrorsHelpAndVersion) {
    IsolatedNamespace world;
    ProgramResult run = Quenby({"snap"});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quenby: unknown command 'snap'\nTry 'quenby --help' for more information.\n");

    // 61 is the first value above the range. The error is given as JSON even though the command
    // line was refused, so a script can read it like any other result.
    run = Quenby({"shoot", "--timeout", "61", "--json"});
    EXPECT_EQ(run.status, 64);
    JsonValue json = Json(run);
    // No call was made, so there is no result number: the field is present but null, which keeps a
    // usage error apart from every result of a call.
    EXPECT_TRUE(json.Find("result") != nullptr && json.Find("result")->IsNull());
    EXPECT_EQ(Text(json, "code"), "USAGE_ERROR");
    EXPECT_EQ(Text(json, "message"), "--timeout takes a whole number from 1 to 60, not '61'");

    for (const char* asked : {"--help", "-h", "help"}) {
        run = Quenby({asked});
        EXPECT_EQ(run.status, 0) << asked;
        EXPECT_EQ(run.err, "") << asked;
        EXPECT_EQ(run.out.rfind("Usage: quenby ", 0), 0u) << asked;
    }

    run = Quenby({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("quenby ") + QUENBY_VERSION + "\n");
    EXPECT_TRUE(world.Entries().empty());
}

TEST(QuenbyProgramWithoutHost, HelpOnOneCommand) {
    IsolatedNamespace world;
    ProgramResult run = Quenby({"help", "shoot"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("Usage: quenby [--json] shoot [", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\n  --filename PATTERN "), std::string::npos) << run.out;
    // --shutter belongs to `set`, so its absence shows that this is the help of one command and
    // not the full list.
    EXPECT_EQ(run.out.find("--shutter"), std::string::npos) << run.out;
    EXPECT_EQ(Quenby({"shoot", "--help"}).out, run.out);
    run = Quenby({"help", "snap"});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.err,
              "quenby: no help on 'snap', which is not a command\nTry 'quenby --help' for more information.\n");
    EXPECT_TRUE(world.Entries().empty());
}

}  // namespace
}  // namespace quenby
