// The quenby-host program as a person uses it.
#include "lib/QuenbyLib.h"
#include "tests/support/run_program.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <csignal>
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

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--bogus"}, 2, "quenby-host: unknown option '--bogus'\nTry 'quenby-host --help'.\n"},
        {{"--save-delay", "soon"}, 2,
         "quenby-host: --save-delay needs a number of milliseconds (0 to 3600000)\nTry 'quenby-host --help'.\n"},
        {{"-o"}, 2, "quenby-host: -o needs a directory\nTry 'quenby-host --help'.\n"},
        {{"--output-dir", "no/such/dir"}, 1, "quenby-host: 'no/such/dir' is not a directory\n"},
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
    options.interruptible = true;
    ASSERT_TRUE(host.Start(HostPath(), {"--output-dir", pictures.str(), "--busy"}, options));
    EXPECT_EQ(host.ReadLine(30000).value_or("(nothing)"),
              "quenby-host: ready, saving pictures in " + pictures.str() + " (Ctrl+C stops)");
    EXPECT_EQ(PingCamera(), REMOTE_BUSY) << "the program answers";

    ASSERT_TRUE(host.Interrupt());
    EXPECT_EQ(host.Wait(30000), 0) << host.Errors();
    EXPECT_EQ(host.Output(), "quenby-host: stopped after 0 picture(s)\n");
    EXPECT_TRUE(world.Entries().empty()) << "nothing left behind";
    EXPECT_EQ(PingCamera(), REMOTE_NOT_RUNNING);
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

}  // namespace
}  // namespace quenby
