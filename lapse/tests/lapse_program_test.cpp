// quenby-lapse as a user runs it, against the in-process host simulator:
// what it prints, what it files where, and how it ends.
#include "common/stop_signal.h"
#include "lapse/options.h"
#include "lib/QuenbyLib.h"
#include "lib/host_protocol.h"
#include "base/namespace_report.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#if defined(_WIN32)
#include "base/win32.h"
#else
#include "tests/support/file_systems.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quenby {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::IsWholeJpeg;
using host::ReleaseScript;
using testing::HostTest;
using testing::IsolatedNamespace;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchDir;

std::string Lapse() { return testing::BuiltProgram(QUENBY_LAPSE_PATH, QUENBY_LAPSE_NAME); }
std::string Probe() { return testing::BuiltProgram(QUENBY_PROBE_PATH, QUENBY_PROBE_NAME); }

ProgramResult RunLapse(const std::vector<std::string>& args, const testing::ProgramOptions& options = {},
                       int timeoutMs = testing::ChildProcess::kForever) {
    return RunProgram(Lapse(), args, options, timeoutMs);
}

// What a run adds to "not running" in a world of its own with no host:
// where it looked and why there.
std::string LookedHere() {
#ifdef _WIN32
    return "quenby-lapse: looked for the host in " + base::InspectNamespace(kBlockName, kBlockSize).where +
           " because named objects and windows belong to the session (XDG_RUNTIME_DIR plays no part)\n";
#else
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    return "quenby-lapse: looked for the host in " + testing::NamespaceDir().string() + " because XDG_RUNTIME_DIR (" +
           runtime + ") is yours and closed to others\nquenby-lapse: found no window there\n";
#endif
}

std::string RegexEscape(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The paths of the frames a run filed, from its frame lines.
std::vector<std::string> FiledPaths(const std::string& out) {
    static const std::regex frameLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d frame \d+: (.+) \(\+\d+ ms\)$)");
    std::vector<std::string> paths;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, frameLine)) paths.push_back(m[1]);
    }
    return paths;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads a file as a web server must for a rename over it to go through
// while it reads: on Windows sharing its deletion, which the C runtime's
// streams do not.
bool ReadWhole(const std::string& path, std::string* content) {
#if defined(_WIN32)
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    content->clear();
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) content->append(buffer, n);
    CloseHandle(file);
    return true;
#else
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content->assign(std::istreambuf_iterator<char>(in), {});
    return true;
#endif
}

template <typename Condition>
bool WaitFor(Condition condition, int ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class LapseProgram : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        FastRelease(*host_);
    }
    static void FastRelease(host::HostSimulator& host) {
        ReleaseScript quick;
        quick.delayMs = 50;
        host.SetRelease(quick);
    }
    std::string In(const std::string& name) const { return (archive_.path() / name).string(); }

    ScratchDir archive_;
};

TEST(LapseCommandLine, HelpOnStandardOutput) {
    ProgramResult run = RunLapse({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, lapse::Usage());
    EXPECT_EQ(run.err, "");
}

TEST(LapseCommandLine, VersionOnStandardOutput) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"--every", "x", "--version"}}) {
        ProgramResult run = RunLapse(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, std::string("quenby-lapse ") + QUENBY_VERSION + "\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(LapseCommandLine, BadLineEndsWithStatus64) {
    ProgramResult run = RunLapse({"--every", "0"});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "quenby-lapse: --every needs 0.1 to 86400 seconds (at most three decimals), or 5s, 2m, 1h, not '0'\n"
              "Try 'quenby-lapse --help' for more information.\n");
}

// A --latest that a frame could be filed under would lose that frame to the
// next one: refused before any frame is taken.
TEST(LapseCommandLine, LatestThatAFrameCouldBeFiledUnderIsRefused) {
    ScratchDir dir;
    const std::string out = (dir.path() / "out").string();
    const std::pair<std::string, std::string> cases[] = {
        {out + "/latest.jpg", out + "/latest.jpg"},
        {out + "/%04n.jpg", out + "/0001.jpg"},
    };
    for (const auto& [pattern, latest] : cases) {
        ProgramResult run = RunLapse({"--every", "1", "--frames", "3", "--name", pattern, "--latest", latest});
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "quenby-lapse: --latest '" + latest + "' is a name a frame could be filed under (--name '" +
                               pattern + "')\nTry 'quenby-lapse --help' for more information.\n");
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(LapseWithoutHost, WaitForHostGivesUpWithNotRunning) {
    IsolatedNamespace world;
    ProgramResult run = RunLapse({"--every", "1", "--wait-for-host", "1", "--quiet"});
    EXPECT_EQ(run.status, REMOTE_NOT_RUNNING);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "quenby-lapse: gave up waiting for the host after 1 s: Quenby is not running (1)\n" + LookedHere());
}

// No host all through a run that goes on past failures: the run ends with
// its schedule, and its status says that no frame was taken.
TEST(LapseWithoutHost, ContinueEndsWithTheScheduleAndStatus69) {
    IsolatedNamespace world;
    ProgramResult run = RunLapse({"--every", "0.5", "--frames", "3", "--on-error", "continue"}, {}, 60000);
    ASSERT_FALSE(run.timedOut) << "the run waited for the host past its last slot";
    EXPECT_EQ(run.status, lapse::kExitNoFrame) << run.err;
    EXPECT_TRUE(Contains(run.err, " frame 1: failed: Quenby is not running (1)\n")) << run.err;
    EXPECT_TRUE(Contains(run.out, "quenby-lapse: done; taken 0, failed 1, late 0, skipped slots 2, ")) << run.out;
}

#ifndef _WIN32
// A namespace the library refuses is named with the reason, where before
// "not running" was all a user saw.
TEST(LapseWithoutHost, ARefusedNamespaceIsNamedWithItsReason) {
    IsolatedNamespace world;
    const fs::path dir = world.Dir();
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ProgramResult run = RunLapse({"--every", "1", "--wait-for-host", "1", "--quiet"});
    EXPECT_EQ(run.status, REMOTE_NOT_RUNNING);
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(run.err, "quenby-lapse: gave up waiting for the host after 1 s: Quenby is not running (1)\n"
                       "quenby-lapse: looked for the host in " +
                           dir.string() + " because XDG_RUNTIME_DIR (" + runtime +
                           ") is yours and closed to others\nquenby-lapse: " + dir.string() +
                           " cannot be used: others may reach into it (mode 0755)\n");
}
#endif

TEST_F(LapseProgram, FramesFiledUnderThePatternAndLatestKept) {
    fs::create_directory(In("www"));
    ProgramResult run = RunLapse({"--every", "1", "--frames", "3", "--name", In("%Y/%H%M%S-%03n.jpg"), "--latest",
                                  In("www/latest.jpg")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0], "quenby-lapse: 3 frame(s), one every 1 s");
    const std::string frame = R"(^(\d{4})-\d\d-\d\d (\d\d):(\d\d):(\d\d) frame (\d): )";
    for (int i = 1; i <= 3; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[i], m, std::regex(frame))) << lines[i];
        // Named after the frame's own start time and number.
        std::string name = In(m[1].str() + "/" + m[2].str() + m[3].str() + m[4].str() + "-00" + m[5].str() + ".jpg");
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(frame + RegexEscape(name) + R"( \(\+\d+ ms\)$)")))
            << lines[i];
        EXPECT_TRUE(IsWholeJpeg(ReadFile(name))) << name;
    }
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(quenby-lapse: done; taken 3, failed 0, late 0, )"
                                                      R"(skipped slots 0, worst lateness \d+ ms; \d s in all, )"
                                                      "the frames under " + RegexEscape(archive_.str()))))
        << lines[4];
    std::vector<std::string> filed = FiledPaths(run.out);
    ASSERT_EQ(filed.size(), 3u);
    EXPECT_EQ(ReadFile(In("www/latest.jpg")), ReadFile(filed[2]));
    EXPECT_NE(ReadFile(filed[1]), ReadFile(filed[2])) << "each frame is a picture of its own";
    EXPECT_TRUE(fs::is_empty(pictures_.path())) << "moved from where the host saved them";
}

TEST_F(LapseProgram, ATakenNameIsNeverOverwritten) {
    std::ofstream(In("frame.jpg"), std::ios::binary) << "an older picture";
    ProgramResult run = RunLapse({"--every", "1", "--frames", "2", "--name", In("frame.jpg")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(In("frame.jpg")), "an older picture");
    EXPECT_EQ(FiledPaths(run.out), (std::vector<std::string>{In("frame-1.jpg"), In("frame-2.jpg")}));
    EXPECT_TRUE(IsWholeJpeg(ReadFile(In("frame-1.jpg"))));
    EXPECT_TRUE(IsWholeJpeg(ReadFile(In("frame-2.jpg"))));
}

// A reader that opens --latest over and over while frames are taken never
// finds it missing, nor anything but a whole picture.
TEST_F(LapseProgram, LatestIsNeverMissingNorPartial) {
    const std::string latest = In("latest.jpg");
    std::ofstream(latest, std::ios::binary) << "the picture before";
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, missing{0};
    std::set<std::string> seen;
    std::thread reader([&] {
        std::string content;
        while (!done) {
            if (!ReadWhole(latest, &content)) {
                ++missing;
                continue;
            }
            seen.insert(content);
            ++reads;
        }
    });
    ProgramResult run = RunLapse({"--every", "0.25", "--frames", "8", "--name", In("%n.jpg"), "--latest", latest});
    done = true;
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> whole = {"the picture before"};
    for (const std::string& path : FiledPaths(run.out)) whole.insert(ReadFile(path));
    EXPECT_EQ(whole.size(), 9u);
    EXPECT_EQ(missing, 0);
    EXPECT_GT(reads, 8);
    for (const std::string& content : seen) EXPECT_EQ(whole.count(content), 1u) << "a partial picture was read";
    EXPECT_GE(seen.size(), 2u) << "the reader saw the pictures change";
}

// The slots passed over while the host was gone count as frames: the run
// ends with its schedule.
TEST_F(LapseProgram, HostStoppedAndStartedAgainMidRun) {
    auto running = std::async(std::launch::async, [&] {
        return RunLapse({"--every", "1", "--frames", "8", "--on-error", "continue", "--name", In("%n.jpg")});
    });
    ASSERT_TRUE(WaitFor([&] { return fs::exists(In("1.jpg")); }));
    host_->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    host_ = std::make_unique<host::HostSimulator>(pictures_.str());
    FastRelease(*host_);
    std::string error;
    ASSERT_TRUE(host_->Start(&error)) << error;
    ProgramResult run = running.get();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(frame 2: failed: Quenby is not running \(1\)\n)")))
        << run.err;
    EXPECT_TRUE(Contains(run.out, " waiting for the host, looking every 1 s\n")) << run.out;
    std::smatch back;
    ASSERT_TRUE(std::regex_search(run.out, back, std::regex(R"( the host is back after [\d.]+ s; skipped (\d) slot\(s\)\n)")))
        << run.out;
    const int skipped = std::stoi(back[1]);
    ASSERT_LE(skipped, 5) << run.out;
    std::vector<std::string> filed = {In("1.jpg")};
    for (int frame = 3; frame + skipped <= 8; ++frame) filed.push_back(In(std::to_string(frame) + ".jpg"));
    EXPECT_EQ(FiledPaths(run.out), filed);
    EXPECT_TRUE(Contains(run.out, "quenby-lapse: done; taken " + std::to_string(filed.size()) + ", failed 1, late 0, "))
        << run.out;
}

// The probe writes what the hook is told; it runs without a shell on every system.
// The frame's path is whole, so that a hook may change its directory; a
// hook that did its job is told of only with --verbose.
TEST_F(LapseProgram, HookIsToldItsFrame) {
    std::string told = In("told.txt");
    testing::ProgramOptions inArchive;
    inArchive.workingDir = archive_.str();
    ProgramResult run = RunLapse({"--every", "1", "--frames", "2", "--name", "%n.jpg", "--verbose", "--exec",
                                  Probe() + " " + told},
                                 inArchive);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = Lines(ReadFile(told));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"frame=1 result=0 path=" + In("1.jpg") + " host=",
                                               "frame=2 result=0 path=" + In("2.jpg") + " host="}));
    EXPECT_TRUE(Contains(run.out, " frame 1: hook exited with status 0\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, " frame 2: hook exited with status 0\n")) << run.out;
}

TEST_F(LapseProgram, HookSuccessIsNotLoggedUnlessVerbose) {
    std::string told = In("told.txt");
    ProgramResult run = RunLapse({"--every", "1", "--frames", "1", "--name", In("%n.jpg"), "--exec",
                                  Probe() + " " + told});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(ReadFile(told)).size(), 1u);
    EXPECT_FALSE(Contains(run.out, "hook exited")) << run.out;
    EXPECT_EQ(run.err, "");
}

// A frame that could not be filed: the hook can tell, and finds the picture
// where the host saved it.
TEST_F(LapseProgram, HookIsToldAFrameWasNotFiled) {
    std::string told = In("told.txt");
    std::ofstream(In("occupied")) << "a file where the folder goes";
    ProgramResult run = RunLapse({"--every", "1", "--frames", "1", "--name", In("occupied/%n.jpg"), "--exec",
                                  Probe() + " " + told});
    EXPECT_EQ(run.status, 74);
    const std::string saved = (pictures_.path() / "IMG_0001.jpg").string();
    EXPECT_TRUE(IsWholeJpeg(ReadFile(saved)));
    EXPECT_EQ(Lines(ReadFile(told)), std::vector<std::string>{"frame=1 result=74 path= host=" + saved});
}

// The slot is two seconds, so that a frame's own work under a slow
// emulator (qemu-user runs a 32-bit Wine frame in about a second) is not
// what makes it late; the hook outlasts the slot all the same.
TEST_F(LapseProgram, SlowHookLeavesTheScheduleAlone) {
    std::string told = In("told.txt");
    ProgramResult run = RunLapse({"--every", "2", "--frames", "2", "--name", In("%n.jpg"), "--exec",
                                  Probe() + " " + told + " 5 3000"});
    EXPECT_EQ(run.status, lapse::kExitHookFailed) << run.err;
    EXPECT_TRUE(Contains(run.out, " frame 1: hook still running\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, " waiting up to 10 s for 2 hook(s) (frames 1, 2)\n")) << run.out;
    EXPECT_TRUE(Contains(run.err, " frame 1: hook exited with status 5\n")) << run.err;
    EXPECT_TRUE(Contains(run.err, " frame 2: hook exited with status 5\n")) << run.err;
    EXPECT_TRUE(Contains(run.out, "taken 2, failed 0, late 0, ")) << run.out;
    EXPECT_EQ(Lines(ReadFile(told)).size(), 2u);
}

// Hooks that outlast the slots, as `--exec "sleep 300"` does: no more than
// --max-hooks at once, the frames without one say so, and at the end those
// still running are stopped, not left behind; the status says hooks failed.
TEST_F(LapseProgram, HooksAreBoundedAndStoppedAtTheEnd) {
    std::string told = In("told.txt");
    ProgramResult run = RunLapse({"--every", "0.7", "--frames", "4", "--name", In("%n.jpg"), "--max-hooks", "2",
                                  "--hooks-at-end", "stop", "--exec", Probe() + " " + told + " 0 300000"},
                                 {}, 60000);
    ASSERT_FALSE(run.timedOut) << "the hooks held the run";
    EXPECT_EQ(run.status, lapse::kExitHookFailed) << run.err;
    EXPECT_EQ(FiledPaths(run.out).size(), 4u) << run.out;
    for (int frame : {3, 4}) {
        EXPECT_TRUE(Contains(run.err, " frame " + std::to_string(frame) +
                                          ": hook not run: 2 hook(s) still running, the most --max-hooks allows\n"))
            << run.err;
    }
    EXPECT_TRUE(Contains(run.out, " waiting up to 10 s for 2 hook(s) (frames 1, 2)\n")) << run.out;
#if defined(_WIN32)
    const std::string ended = "hook stopped";
#else
    const std::string ended = "hook ended by signal 15";
#endif
    for (int frame : {1, 2}) {
        const std::string hook = " frame " + std::to_string(frame) + ": ";
        EXPECT_TRUE(Contains(run.err, hook + "hook still running; stopping it\n")) << run.err;
        EXPECT_TRUE(Contains(run.err, hook + ended + "\n")) << run.err;
    }
    EXPECT_FALSE(Contains(run.err, "left to finish on its own")) << run.err;
    EXPECT_TRUE(Contains(run.out, ", hooks failed 4; ")) << run.out;
    EXPECT_FALSE(fs::exists(told)) << "a hook ran to its end";
}

TEST_F(LapseProgram, HookThatCannotRunIsReported) {
    ProgramResult run = RunLapse({"--every", "1", "--frames", "1", "--name", In("%n.jpg"), "--exec",
                                  In("no-such-program")});
    EXPECT_EQ(run.status, lapse::kExitHookFailed);
    EXPECT_TRUE(Contains(run.err, " frame 1: hook cannot run '" + In("no-such-program") + "': ")) << run.err;
}

// What the host names that is not a regular file is not filed, and
// nothing waits on it: a FIFO would hold the open until a writer came, a
// device would be copied for ever, a directory filed whole. It stays where
// it is, and so does --latest.
TEST_F(LapseProgram, WhatIsNotARegularFileIsNotFiled) {
    const fs::path folder = pictures_.path() / "IMG_0001.jpg";
    fs::create_directories(folder / "inside");
    std::vector<std::pair<std::string, std::string>> cases = {{folder.string(), "a directory"}};
#if !defined(_WIN32)
    const std::string fifo = (pictures_.path() / "IMG_0002.jpg").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    cases.push_back({fifo, "a FIFO"});
    cases.push_back({"/dev/zero", "a device"});
#endif
    std::ofstream(In("latest.jpg"), std::ios::binary) << "the picture before";
    for (const auto& [path, kind] : cases) {
        ReleaseScript named;
        named.end = ReleaseScript::End::ReportText;
        named.text = path;
        named.delayMs = 50;
        host_->SetRelease(named);
        ProgramResult run =
            RunLapse({"--every", "1", "--frames", "2", "--name", In("%n.jpg"), "--latest", In("latest.jpg")}, {}, 30000);
        ASSERT_FALSE(run.timedOut) << path << " held the run";
        EXPECT_EQ(run.status, 74) << path;
        EXPECT_TRUE(Contains(run.err, " frame 1: not filed, it stays at " + path + ": '" + path +
                                          "' is not a regular file (" + kind + ")\n"))
            << run.err;
        EXPECT_EQ(FiledPaths(run.out), std::vector<std::string>{}) << run.out;
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(archive_.path())) names.insert(entry.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{"latest.jpg"}) << path << " was moved";
        EXPECT_EQ(ReadFile(In("latest.jpg")), "the picture before");
    }
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
#if !defined(_WIN32)
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
#endif
}

#if !defined(_WIN32)
// Frames filed, and --latest published, across to file systems that keep no
// file modes (FAT through FUSE says ENOSYS, some network and NTFS mounts
// EPERM): the copies are made all the same.
TEST_F(LapseProgram, FramesCopiedAcrossToAFileSystemThatKeepsNoModes) {
    testing::OtherFileSystemDir other(pictures_.path());
    if (other.path().empty()) GTEST_SKIP() << "no second file system here";
    for (const std::string error : {"ENOSYS", "EPERM"}) {
        const fs::path dir = other.path() / error;
        testing::ProgramOptions options;
        options.environment = testing::RefusedModes(QUENBY_REFUSED_MODES_PATH, error);
        // Filed over there, then published back here: a copy each way.
        ProgramResult run = RunLapse({"--every", "1", "--frames", "1", "--name", (dir / "%n.jpg").string(),
                                      "--latest", In(error + ".jpg")},
                                     options);
        EXPECT_EQ(run.status, 0) << error << ": " << run.err;
        EXPECT_EQ(run.err, "") << error;
        EXPECT_EQ(FiledPaths(run.out), std::vector<std::string>{(dir / "1.jpg").string()}) << run.out;
        EXPECT_TRUE(IsWholeJpeg(ReadFile(dir / "1.jpg"))) << error;
        EXPECT_EQ(ReadFile(In(error + ".jpg")), ReadFile(dir / "1.jpg")) << error;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1) << "no temporary file left";
        EXPECT_TRUE(fs::is_empty(pictures_.path())) << "moved from where the host saved it";
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(archive_.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"ENOSYS.jpg", "EPERM.jpg"})) << "no temporary file left";
}

// POSIX only: the hook through /bin/sh.

TEST_F(LapseProgram, ShellHookSeesTheVariables) {
    std::string told = In("told.txt");
    ProgramResult run =
        RunLapse({"--every", "1", "--frames", "2", "--name", In("%n.jpg"), "--shell", "--exec",
                  "echo \"$QUENBY_FRAME:$QUENBY_RESULT:$QUENBY_PATH\" >> '" + told + "'; exit 3"});
    EXPECT_EQ(run.status, lapse::kExitHookFailed) << run.err;
    std::vector<std::string> lines = Lines(ReadFile(told));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"1:0:" + In("1.jpg"), "2:0:" + In("2.jpg")}));
    EXPECT_TRUE(Contains(run.err, " frame 2: hook exited with status 3\n")) << run.err;
}

#if defined(__linux__)
// Stopping a hook stops what it started: a shell's command too, which a
// signal to the shell alone would leave running.
TEST_F(LapseProgram, StoppingAShellHookStopsWhatItStarted) {
    const std::string pids = In("pids.txt");
    ProgramResult run = RunLapse({"--every", "1", "--frames", "1", "--name", In("%n.jpg"), "--hooks-at-end", "stop",
                                  "--shell", "--exec", "sleep 300 > /dev/null 2>&1 & echo $! >> '" + pids + "'; wait"},
                                 {}, 60000);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, lapse::kExitHookFailed) << run.err;
    EXPECT_TRUE(Contains(run.err, " frame 1: hook ended by signal 15\n")) << run.err;
    std::vector<std::string> started = Lines(ReadFile(pids));
    ASSERT_EQ(started.size(), 1u);
    // Gone, or a zombie that nobody reaped yet: either way, not sleeping on.
    auto gone = [&] {
        std::ifstream stat("/proc/" + started[0] + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    EXPECT_TRUE(WaitFor(gone, 5000)) << "the shell's sleep still runs";
}
#endif

#endif

// The program started so that it can be asked to stop.
class Started {
public:
    explicit Started(const std::vector<std::string>& args) {
        testing::ProgramOptions options;
        options.interruptible = true;
        child_.Start(Lapse(), args, options);
    }
    testing::ChildProcess& child() { return child_; }
    bool Running() { return child_.Wait(0) == testing::ChildProcess::kStillRunning; }
    // The exit status; kStillRunning when it did not end within `ms`.
    int Wait(int ms) { return child_.Wait(ms); }
    // Everything it printed so far, both streams.
    std::string Output() {
        while (std::optional<std::string> line = child_.ReadLine(0)) seen_ += *line + "\n";
        return seen_ + child_.Output() + child_.Errors();
    }

private:
    testing::ChildProcess child_;
    std::string seen_;
};

// Ctrl+C while the host is saving: the frame is filed whole, then the run ends.
TEST_F(LapseProgram, CtrlCMidSaveFilesTheFrameThenStops) {
    ReleaseScript manual;
    manual.manual = true;
    host_->SetRelease(manual);
    Started lapse({"--every", "1", "--frames", "5", "--name", In("%n.jpg")});
    ASSERT_TRUE(WaitFor([&] {
        std::vector<int> commands = testing::Commands(*host_);
        return std::find(commands.begin(), commands.end(), CMD_RELEASE) != commands.end();
    }));
    ASSERT_TRUE(lapse.child().Interrupt());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(lapse.Running()) << "the frame under way is finished first";
    ASSERT_TRUE(host_->CompleteRelease());
    EXPECT_EQ(lapse.Wait(10000), 0) << lapse.Output();
    std::string out = lapse.Output();
    EXPECT_EQ(FiledPaths(out), std::vector<std::string>{In("1.jpg")});
    EXPECT_TRUE(IsWholeJpeg(ReadFile(In("1.jpg"))));
    EXPECT_TRUE(Contains(out, "\nquenby-lapse: stopped; taken 1, failed 0, late 0, skipped slots 0, ")) << out;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(archive_.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"1.jpg"}) << "nothing half-written beside it";
}

TEST_F(LapseProgram, TermDuringTheWaitEndsTheRunAtOnce) {
    Started lapse({"--every", "60", "--frames", "3", "--name", In("%n.jpg")});
    ASSERT_TRUE(WaitFor([&] { return Contains(lapse.Output(), " frame 1: "); })) << lapse.Output();
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(lapse.child().Terminate());
    EXPECT_EQ(lapse.Wait(20000), 0) << lapse.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(20)) << "not at the next slot, 60 s on";
    EXPECT_TRUE(Contains(lapse.Output(), "quenby-lapse: stopped; taken 1, failed 0, ")) << lapse.Output();
    EXPECT_FALSE(Contains(lapse.Output(), "finishing")) << "no frame was under way";
}

// Everything a child printed on standard error so far contains `part`;
// waits up to 10 s for it.
bool SaysOnErrors(testing::ChildProcess& child, const std::string& part) {
    return WaitFor([&] { return Contains(child.Errors(), part); });
}

const char kFinishing[] = "quenby-lapse: finishing the frame under way; Ctrl+C again abandons it\n";
const char kAbandoned[] = "quenby-lapse: abandoned by a second stop\n";

// A host that has died leaves a release waiting up to a minute, which the
// library cannot cut short: the first Ctrl+C says so, the second ends the
// run at once, and what was filed before stays whole.
TEST_F(LapseProgram, SecondCtrlCAbandonsTheFrameUnderWay) {
    ReleaseScript manual;
    manual.manual = true;
    host_->SetRelease(manual);
    const std::string latest = In("latest.jpg");
    Started lapse({"--every", "1", "--name", In("%n.jpg"), "--latest", latest});
    auto releases = [&] {
        std::vector<int> commands = testing::Commands(*host_);
        return std::count(commands.begin(), commands.end(), CMD_RELEASE);
    };
    ASSERT_TRUE(WaitFor([&] { return releases() == 1; }));
    ASSERT_TRUE(host_->CompleteRelease());
    ASSERT_TRUE(WaitFor([&] { return releases() == 2; })) << lapse.Output();

    ASSERT_TRUE(lapse.child().Interrupt());
    ASSERT_TRUE(SaysOnErrors(lapse.child(), kFinishing)) << lapse.Output();
    EXPECT_TRUE(lapse.Running()) << "the release under way is waited for";
    ASSERT_TRUE(lapse.child().Interrupt());
    // Long before the library's own minute is over.
    EXPECT_EQ(lapse.Wait(30000), common::kAbandonedStatus) << lapse.Output();
    std::string errors = lapse.child().Errors();
    EXPECT_EQ(errors, std::string(kFinishing) + kAbandoned);
    EXPECT_EQ(FiledPaths(lapse.Output()), std::vector<std::string>{In("1.jpg")});
    EXPECT_TRUE(IsWholeJpeg(ReadFile(In("1.jpg"))));
    EXPECT_EQ(ReadFile(latest), ReadFile(In("1.jpg")));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(archive_.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"1.jpg", "latest.jpg"})) << "nothing half-made beside them";
}

// Standard output that nobody reads from the start (`quenby-lapse | true`):
// no frame is worth taking for it, and the run says why on standard error.
TEST_F(LapseProgram, OutputLostFromTheStartEndsTheRunWithStatus74) {
    testing::ProgramOptions broken;
    broken.brokenStdout = true;
    ProgramResult run = RunProgram(Lapse(), {"--every", "1", "--frames", "3", "--name", In("%n.jpg")}, broken);
    EXPECT_EQ(run.status, lapse::kExitOutputLost) << run.err;
    std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0], "quenby-lapse: cannot write to standard output; stopping after the frame under way "
                        "(the rest goes to standard error)");
    EXPECT_EQ(lines[1], "quenby-lapse: 3 frame(s), one every 1 s");
    EXPECT_EQ(lines[2].rfind("quenby-lapse: stopped; taken 0, failed 0, ", 0), 0u) << lines[2];
    EXPECT_TRUE(fs::is_empty(archive_.path()));
}

#if !defined(_WIN32)
// POSIX only: a shell's pipeline, and signals ignored at the start.

// `quenby-lapse ... | head -n 1`: the reader goes after the first line. The
// frame under way is filed and published whole, the run ends there with
// its summary on standard error, and the status tells the lines were lost.
TEST_F(LapseProgram, ReaderGoneMidRunEndsTheRunAfterTheFrame) {
    const std::string latest = In("latest.jpg");
    const std::string status = In("status.txt");
    std::string lapse = Lapse() + " --every 0.2 --frames 50 --name '" + In("%n.jpg") + "' --latest '" + latest + "'";
    ProgramResult run =
        RunProgram("/bin/sh", {"-c", "{ " + lapse + "; echo $? > '" + status + "'; } | head -n 1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "quenby-lapse: 50 frame(s), one every 0.2 s\n");
    EXPECT_EQ(ReadFile(status), "74\n") << run.err;
    EXPECT_TRUE(Contains(run.err, "quenby-lapse: cannot write to standard output; stopping after the frame under way"))
        << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m, std::regex(R"(\nquenby-lapse: stopped; taken (\d+), failed 0, )")))
        << run.err;
    int taken = std::stoi(m[1]);
    ASSERT_GE(taken, 1);
    EXPECT_LT(taken, 50);
    std::set<std::string> expected{"latest.jpg", "status.txt"};
    for (int i = 1; i <= taken; ++i) {
        expected.insert(std::to_string(i) + ".jpg");
        EXPECT_TRUE(IsWholeJpeg(ReadFile(In(std::to_string(i) + ".jpg")))) << i;
    }
    EXPECT_EQ(ReadFile(latest), ReadFile(In(std::to_string(taken) + ".jpg"))) << "the last frame was published";
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(archive_.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, expected);
}

// `nohup quenby-lapse ... &` and a script's background job: a stop signal
// ignored at the start stays ignored, and the run goes on through it.
TEST_F(LapseProgram, SignalIgnoredAtTheStartDoesNotStopTheRun) {
    const std::pair<const char*, int> cases[] = {{"HUP", SIGHUP}, {"INT", SIGINT}};
    for (const auto& [name, signal] : cases) {
        SCOPED_TRACE(name);
        testing::ProgramOptions options;
        options.ignoredSignals = {name};
        testing::ChildProcess lapse;
        ASSERT_TRUE(lapse.Start(Lapse(), {"--every", "0.5", "--name", In(std::string(name) + "-%n.jpg")}, options));
        ASSERT_TRUE(lapse.WaitForLine(" frame 1: ", 30000));
        ASSERT_EQ(kill(static_cast<pid_t>(lapse.id()), signal), 0);
        EXPECT_TRUE(lapse.WaitForLine(" frame 3: ", 30000)) << lapse.Errors();
        ASSERT_TRUE(lapse.Terminate());
        EXPECT_EQ(lapse.Wait(30000), 0) << lapse.Errors();
        EXPECT_TRUE(Contains(lapse.Output(), "quenby-lapse: stopped; taken ")) << lapse.Output();
    }
}

#if defined(__linux__)
// A hook starts with the signals the run itself was given: what was ignored
// (nohup's SIGHUP) stays ignored, and SIGPIPE, which the run ignores for
// itself, is at its default again. cp copies what the kernel says of its
// own process.
TEST_F(LapseProgram, HookStartsWithTheSignalsTheRunWasGiven) {
    struct Case {
        std::vector<std::string> ignored;
        std::uint64_t expected;  // SigIgn's bits for SIGINT, SIGTERM, SIGHUP and SIGPIPE
    };
    auto bit = [](int signal) { return std::uint64_t{1} << (signal - 1); };
    const std::uint64_t watched = bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP) | bit(SIGPIPE);
    const Case cases[] = {
        {{}, 0},
        {{"HUP"}, bit(SIGHUP)},
        {{"INT", "HUP"}, bit(SIGINT) | bit(SIGHUP)},
    };
    for (const Case& c : cases) {
        std::string told = In("status-" + std::to_string(c.ignored.size()) + ".txt");
        SCOPED_TRACE(told);
        testing::ProgramOptions options;
        options.ignoredSignals = c.ignored;
        ProgramResult run = RunProgram(Lapse(), {"--every", "1", "--frames", "1", "--name", In("%n.jpg"), "--exec",
                                                 "/bin/cp /proc/self/status " + told}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        std::smatch ignored, blocked;
        std::string status = ReadFile(told);
        ASSERT_TRUE(std::regex_search(status, ignored, std::regex(R"(\nSigIgn:\s*([0-9a-f]+)\n)"))) << status;
        ASSERT_TRUE(std::regex_search(status, blocked, std::regex(R"(\nSigBlk:\s*([0-9a-f]+)\n)"))) << status;
        EXPECT_EQ(std::stoull(ignored[1], nullptr, 16) & watched, c.expected) << ignored[1];
        EXPECT_EQ(std::stoull(blocked[1], nullptr, 16), 0u) << "started unblocked, as the run was";
        fs::remove(In("1.jpg"));
    }
}
#endif

#endif

}  // namespace
}  // namespace quenby
