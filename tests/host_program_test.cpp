// The quenby-host program as a person uses it.
#include "lib/QuenbyLib.h"
#include "tests/support/files.h"
#include "tests/support/namespaces.h"
#include "tests/support/run_program.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include "base/private_namespace.h"

#include <csignal>
#include <unistd.h>
#endif

namespace quenby {
namespace {

using testing::ProgramResult;
using testing::RunProgram;

std::string HostPath() { return testing::BuiltProgram(QUENBY_HOST_PATH, QUENBY_HOST_NAME); }

TEST(HostProgram, HelpAndBadOptions) {
    testing::IsolatedNamespace world;
    ProgramResult help = RunProgram(HostPath(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: quenby-host [options]\n", 0), 0u) << help.out;
    ProgramResult version = RunProgram(HostPath(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("quenby-host ") + QUENBY_VERSION + "\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--bogus"}, 64, "quenby-host: unknown option '--bogus'\nTry 'quenby-host --help' for more information.\n"},
        {{"--save-delay", "soon"}, 64,
         "quenby-host: --save-delay needs a number of milliseconds (0 to 3600000)\nTry 'quenby-host --help' for more information.\n"},
        {{"-o"}, 64, "quenby-host: -o needs a directory\nTry 'quenby-host --help' for more information.\n"},
        {{"--output-dir", "no/such/dir"}, 1, "quenby-host: 'no/such/dir' is not a directory\n"},
        {{"--release-log"}, 64, "quenby-host: --release-log needs a file\nTry 'quenby-host --help' for more information.\n"},
        {{"--release-log", "no/such/dir/releases"}, 1,
         "quenby-host: cannot open the release log 'no/such/dir/releases' for writing\n"},
    };
    for (const Case& c : cases) {
        ProgramResult run = RunProgram(HostPath(), c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_TRUE(world.Entries().empty());
}

TEST(HostProgram, SaysReadyServesAndStopsCleanlyOnCtrlC) {
    testing::IsolatedNamespace world;
    testing::ScratchDir pictures;
    testing::ChildProcess host;
    testing::ProgramOptions options;
    // Set for each host that Interrupt stops below; the test of ignored signals uses Terminate and
    // leaves it unset.
    options.interruptible = true;
    ASSERT_TRUE(host.Start(HostPath(), {"--output-dir", pictures.str(), "--busy"}, options));
    // Takes the ready line out of the output, so the Output check after the stop sees the last
    // line alone. If no line comes in time, the placeholder makes a readable mismatch.
    EXPECT_EQ(host.ReadLine(30000).value_or("(nothing)"),
              "quenby-host: ready, saving pictures in " + pictures.str() + " (Ctrl+C stops)");
    // --busy makes the answer differ from both REMOTE_OK and the REMOTE_NOT_RUNNING expected once
    // the host has gone.
    EXPECT_EQ(PingCamera(), REMOTE_BUSY) << "the program answers";

    ASSERT_TRUE(host.Interrupt());
    EXPECT_EQ(host.Wait(30000), 0) << host.Errors();
    EXPECT_EQ(host.Output(), "quenby-host: stopped after 0 picture(s)\n");
    EXPECT_TRUE(world.Entries().empty()) << "nothing left behind";
    EXPECT_EQ(PingCamera(), REMOTE_NOT_RUNNING);
}

TEST(HostProgram, ASecondHostInTheSameSessionRefusesToStart) {
    testing::IsolatedNamespace world;
    testing::ScratchDir pictures;
    testing::ChildProcess first;
    testing::ProgramOptions options;
    options.interruptible = true;
    ASSERT_TRUE(first.Start(HostPath(), {"--output-dir", pictures.str(), "--save-delay", "20"}, options));
    // The second host may start only once this one is ready; started together, either could win
    // the session.
    ASSERT_TRUE(first.WaitForLine("ready", 30000).has_value()) << first.Errors();

    ProgramResult second = RunProgram(HostPath(), {"--output-dir", pictures.str()});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "quenby-host: another host already serves this session; stop it first\n");

    char path[1024] = {};
    // The refused start must not have disturbed the first host: it still saves, in 20 ms against a
    // wait of 60 seconds.
    EXPECT_EQ(ReleaseShutter(60, path, sizeof path), REMOTE_OK);
    ASSERT_TRUE(first.Interrupt());
    EXPECT_EQ(first.Wait(30000), 0) << first.Errors();
    EXPECT_EQ(first.Output(), "quenby-host: stopped after 1 picture(s)\n") << "one release, one picture";

    // Once the first has gone, a host starts again.
    testing::ChildProcess next;
    ASSERT_TRUE(next.Start(HostPath(), {"--output-dir", pictures.str()}, options));
    EXPECT_TRUE(next.WaitForLine("ready", 30000).has_value()) << next.Errors();
    ASSERT_TRUE(next.Interrupt());
    EXPECT_EQ(next.Wait(30000), 0);
    EXPECT_TRUE(world.Entries().empty()) << "nothing left behind";
}

// The release log is what the rig's benchmark reads skew from: each line
// must carry the moment the release came, between the caller's send and its
// answer, numbered in order, and it appends to what an earlier host wrote.
TEST(HostProgram, ReleaseLogHasALineForEveryReleaseAsItCame) {
    testing::IsolatedNamespace world;
    testing::ScratchDir pictures;
    const std::filesystem::path logPath = pictures.path() / "releases.log";
    {
        std::ofstream earlier(logPath);
        earlier << "1 7\n";
    }
    testing::ChildProcess host;
    testing::ProgramOptions options;
    options.interruptible = true;
    ASSERT_TRUE(host.Start(HostPath(), {"--output-dir", pictures.str(), "--save-delay", "400", "--release-log",
                                        logPath.string()},
                           options));
    ASSERT_TRUE(host.WaitForLine("ready", 30000)) << host.Errors();

    auto wallNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    struct Call {
        std::int64_t before;
        std::int64_t after;
    };
    std::vector<Call> calls;
    char path[260] = {};
    std::int64_t before = wallNs();
    // Given up at once: the camera is still saving when the next comes.
    EXPECT_EQ(ReleaseShutter(0, path, sizeof path), REMOTE_FAILED);
    calls.push_back({before, wallNs()});
    before = wallNs();
    EXPECT_EQ(ReleaseShutter(0, path, sizeof path), REMOTE_BUSY);
    calls.push_back({before, wallNs()});
    for (int tries = 0; tries < 100 && PingCamera() == REMOTE_BUSY; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    before = wallNs();
    EXPECT_EQ(ReleaseShutter(30, path, sizeof path), REMOTE_OK);
    calls.push_back({before, wallNs()});

    ASSERT_TRUE(host.Interrupt());
    EXPECT_EQ(host.Wait(30000), 0) << host.Errors();
    std::istringstream lines(testing::ReadFile(logPath));
    std::int64_t ns = 0;
    std::int64_t number = 0;
    ASSERT_TRUE(lines >> ns >> number);
    EXPECT_EQ(ns, 1);
    EXPECT_EQ(number, 7) << "an earlier host's lines stay";
    // The library asks the camera first: a busy one is sent no release,
    // and the host counts only what it received.
    std::vector<std::pair<std::int64_t, std::int64_t>> logged;
    while (lines >> ns >> number) logged.emplace_back(ns, number);
    ASSERT_EQ(logged.size(), 2u);
    const Call* sent[] = {&calls[0], &calls[2]};
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].second, std::int64_t(i + 1));
        EXPECT_GE(logged[i].first, sent[i]->before) << "release " << i + 1;
        EXPECT_LE(logged[i].first, sent[i]->after) << "release " << i + 1;
    }
}

// A caller that gave up on a slow save and releases again at once is told
// that the camera is busy, not handed the first release's picture.
TEST(HostProgram, AnswersBusyWhileItSaves) {
    testing::IsolatedNamespace world;
    testing::ScratchDir pictures;
    testing::ChildProcess host;
    testing::ProgramOptions options;
    options.interruptible = true;
    // A save of 60 seconds outlasts the calls below, so they all meet a host that is still saving.
    ASSERT_TRUE(host.Start(HostPath(), {"--output-dir", pictures.str(), "--save-delay", "60000"}, options));
    ASSERT_TRUE(host.WaitForLine("ready", 30000)) << host.Errors();
    char path[260] = "untouched";
    // A wait of 0 seconds gives up at once, but the release goes on in the host. That is why the
    // next two calls answer busy, and not that the host is missing.
    EXPECT_EQ(ReleaseShutter(0, path, sizeof path), REMOTE_FAILED);
    EXPECT_EQ(PingCamera(), REMOTE_BUSY);
    EXPECT_EQ(ReleaseShutter(1, path, sizeof path), REMOTE_BUSY);
    EXPECT_STREQ(path, "untouched");

    ASSERT_TRUE(host.Interrupt());
    // The host ends within 30 seconds, before the save could finish, so the unfinished picture is
    // not counted.
    EXPECT_EQ(host.Wait(30000), 0) << host.Errors();
    EXPECT_EQ(host.Output(), "quenby-host: stopped after 0 picture(s)\n");
}

// A picture that cannot be written whole is no picture: the caller is told
// the release failed, and nothing is left on the disk that looks like one.
TEST(HostProgram, SavingOntoAFullDiskFailsTheReleaseAndLeavesNoFile) {
    testing::FullDisk disk;
    // An empty why() means the disk could be made; otherwise the test is skipped with the reason.
    if (!disk.why().empty()) GTEST_SKIP() << "no full disk can be made here: " << disk.why();
    testing::IsolatedNamespace world;
    testing::ChildProcess host;
    testing::ProgramOptions options;
    options.interruptible = true;
    ASSERT_TRUE(host.Start(HostPath(), {"--output-dir", disk.str(), "--save-delay", "0"}, options));
    ASSERT_TRUE(host.WaitForLine("ready", 30000)) << host.Errors();
    char path[260] = "untouched";
    EXPECT_EQ(ReleaseShutter(10, path, sizeof path), REMOTE_FAILED);
    EXPECT_STREQ(path, "untouched");
    // Compared with an empty list, not tested with empty(), so that a failure prints the names
    // left behind.
    EXPECT_EQ(disk.Entries(), std::vector<std::string>{}) << "no picture, empty or cut short, is left";
    // A failed save ends the release. If it did not, the ping would answer busy, as it does during
    // a slow save.
    EXPECT_EQ(PingCamera(), REMOTE_OK) << "the camera is free again";

    ASSERT_TRUE(host.Interrupt());
    EXPECT_EQ(host.Wait(30000), 0) << host.Errors();
    EXPECT_EQ(host.Output(), "quenby-host: stopped after 0 picture(s)\n");
}

// A host whose clocks run ten minutes ahead of its callers' (a time
// namespace of its own, as a restored container has) serves them all the same.
TEST(HostProgram, ServesCallersWhoseClocksAreNotItsOwn) {
    std::string why;
    std::vector<std::string> command = testing::InOtherTimeNamespace(600, &why);
    if (command.empty()) GTEST_SKIP() << "no time namespace can be made here: " << why;
    testing::IsolatedNamespace world;
    testing::ScratchDir pictures;
    testing::ChildProcess host;
    testing::ProgramOptions options;
    options.interruptible = true;
    command.insert(command.end(), {HostPath(), "--output-dir", pictures.str(), "--save-delay", "0"});
    ASSERT_TRUE(host.Start(command[0], std::vector<std::string>(command.begin() + 1, command.end()), options));
    ASSERT_TRUE(host.WaitForLine("ready", 30000)) << host.Errors();
    EXPECT_EQ(PingCamera(), REMOTE_OK);
    EXPECT_EQ(SetComment("ten minutes apart"), REMOTE_OK);
    char path[260] = "";
    EXPECT_EQ(ReleaseShutter(10, path, sizeof path), REMOTE_OK);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), pictures.path());

    ASSERT_TRUE(host.Interrupt());
    EXPECT_EQ(host.Wait(30000), 0) << host.Errors();
    EXPECT_EQ(host.Output(), "quenby-host: stopped after 1 picture(s)\n");
    EXPECT_TRUE(world.Entries().empty()) << "nothing left behind";
}

#if !defined(_WIN32)
// `nohup quenby-host &`, or a script's background job: a stop signal ignored
// at the start stays ignored; the others still stop it.
TEST(HostProgram, SignalIgnoredAtTheStartDoesNotStopIt) {
    const std::pair<const char*, int> cases[] = {{"HUP", SIGHUP}, {"INT", SIGINT}};
    for (const auto& [name, signal] : cases) {
        SCOPED_TRACE(name);
        testing::IsolatedNamespace world;
        testing::ScratchDir pictures;
        testing::ChildProcess host;
        testing::ProgramOptions options;
        options.ignoredSignals = {name};
        ASSERT_TRUE(host.Start(HostPath(), {"--output-dir", pictures.str(), "--save-delay", "0"}, options));
        ASSERT_TRUE(host.WaitForLine("quenby-host: ready", 30000));
        ASSERT_EQ(kill(static_cast<pid_t>(host.id()), signal), 0);
        // It would have ended at once; a second is plenty on any machine.
        EXPECT_EQ(host.Wait(1000), testing::ChildProcess::kStillRunning);
        char path[1024] = "";
        EXPECT_EQ(ReleaseShutter(10, path, sizeof path), REMOTE_OK) << "it still serves";
        ASSERT_TRUE(host.Terminate());
        EXPECT_EQ(host.Wait(30000), 0) << host.Errors();
        EXPECT_EQ(host.Output(), "quenby-host: stopped after 1 picture(s)\n");
    }
}
#endif


#if !defined(_WIN32)
// The name of the one window in the namespace, as the backend spells it.
std::string OnlyWindowLeaf(const testing::IsolatedNamespace& world) {
    std::string found;
    for (const std::string& entry : world.Entries()) {
        std::uint32_t handle = 0;
        if (base::posix::ParseWindowLeaf(entry.c_str(), &handle)) {
            EXPECT_TRUE(found.empty()) << "a second window: " << entry;
            found = entry;
        }
    }
    return found;
}

// A second host is turned away only while the first can be reached: a
// first host whose window lost its name names it again and still keeps a
// second out, while one that cannot serve any more (stopped, its name gone)
// keeps nobody out.
TEST(HostProgram, ASecondHostIsRefusedOnlyWhileTheFirstCanBeReached) {
    testing::IsolatedNamespace world;
    testing::ScratchDir pictures;
    testing::ChildProcess first;
    testing::ProgramOptions options;
    options.interruptible = true;
    ASSERT_TRUE(first.Start(HostPath(), {"--output-dir", pictures.str(), "--save-delay", "20"}, options));
    ASSERT_TRUE(first.WaitForLine("ready", 30000).has_value()) << first.Errors();

    std::string leaf = OnlyWindowLeaf(world);
    ASSERT_FALSE(leaf.empty());
    ASSERT_EQ(unlink((world.Dir() / leaf).c_str()), 0);
    ProgramResult refused = RunProgram(HostPath(), {"--output-dir", pictures.str()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "quenby-host: another host already serves this session; stop it first\n");
    EXPECT_EQ(PingCamera(), REMOTE_OK) << "the first host serves under its name again";

    ASSERT_EQ(kill(static_cast<pid_t>(first.id()), SIGSTOP), 0);
    leaf = OnlyWindowLeaf(world);
    ASSERT_FALSE(leaf.empty());
    ASSERT_EQ(unlink((world.Dir() / leaf).c_str()), 0);
    testing::ChildProcess second;
    ASSERT_TRUE(second.Start(HostPath(), {"--output-dir", pictures.str(), "--save-delay", "20"}, options));
    EXPECT_TRUE(second.WaitForLine("ready", 30000).has_value()) << second.Errors();
    char path[1024] = {};
    EXPECT_EQ(ReleaseShutter(60, path, sizeof path), REMOTE_OK) << "the second host serves";
    first.Kill();
    ASSERT_TRUE(second.Interrupt());
    EXPECT_EQ(second.Wait(30000), 0);
    EXPECT_EQ(second.Errors(), "quenby-host: the host that holds this session does not answer; serving in its place\n");
    EXPECT_EQ(second.Output(), "quenby-host: stopped after 1 picture(s)\n");
}
#endif

}  // namespace
}  // namespace quenby
