// The helper-process support the other suites stand on: what a child is
// given arrives as it was given, and every way it can end is reported.
#include "tests/support/child_roles.h"
#include "tests/support/run_program.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace quenby {
namespace {

using testing::ChildProcess;
using testing::ProgramOptions;
using Clock = std::chrono::steady_clock;

std::vector<std::string> Lines(ChildProcess& child) {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = child.ReadLine(30000)) lines.push_back(*line);
    return lines;
}

TEST(ChildProcess, ArgumentsArriveAsGivenAndTheExitStatusComesBack) {
    // What a command line must quote or escape (Windows rebuilds argv from one string).
    const std::vector<std::string> args = {
        "plain", "", "two words", "say \"cheese\"", "back\\slash", "trailing\\", "\\\"", "tab\there", "dir with space\\",
    };
    ChildProcess child;
    ASSERT_TRUE(testing::StartRole(child, "print-args", args));
    EXPECT_EQ(Lines(child), args);
    EXPECT_EQ(child.Wait(30000), 3);
    EXPECT_EQ(child.Errors(), "");
}

TEST(ChildProcess, InheritsOurEnvironmentWithAdditionsAndGetsItsWorkingDirectory) {
    testing::IsolatedNamespace world;  // sets XDG_RUNTIME_DIR here
    testing::ScratchDir dir;
    ProgramOptions options;
    options.environment = {{"QUENBY_CHILD_PROBE", "a value with spaces"}};
    options.workingDir = dir.str();

    ChildProcess added, inherited, located;
    ASSERT_TRUE(testing::StartRole(added, "print-env", {"QUENBY_CHILD_PROBE"}, options));
    ASSERT_TRUE(testing::StartRole(inherited, "print-env", {"XDG_RUNTIME_DIR"}, options));
    ASSERT_TRUE(testing::StartRole(located, "print-cwd", {}, options));
    EXPECT_EQ(added.ReadLine(30000).value_or("(nothing)"), "a value with spaces");
    EXPECT_EQ(inherited.ReadLine(30000).value_or("(nothing)"), std::string(std::getenv("XDG_RUNTIME_DIR")));
    std::string cwd = located.ReadLine(30000).value_or("(nothing)");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::equivalent(cwd, dir.path(), ec)) << cwd;
    EXPECT_EQ(std::getenv("QUENBY_CHILD_PROBE"), nullptr) << "the addition is the child's alone";
}

TEST(ChildProcess, WaitsGiveUpOnTimeAndKillEndsIt) {
    ChildProcess child;
    ASSERT_TRUE(testing::StartRole(child, "wait-forever", {}));
    ASSERT_EQ(child.ReadLine(30000).value_or("(nothing)"), testing::kReadyLine);
    auto start = Clock::now();
    EXPECT_FALSE(child.ReadLine(200).has_value());
    EXPECT_EQ(child.Wait(200), ChildProcess::kStillRunning);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(390));
    EXPECT_FALSE(child.Interrupt()) << "not started interruptible";
    EXPECT_EQ(child.Wait(200), ChildProcess::kStillRunning);
    child.Kill();
    EXPECT_EQ(child.Wait(0), ChildProcess::kKilled);
    EXPECT_FALSE(child.ReadLine(30000).has_value()) << "its output ended with it";
}

// A program without a Ctrl+C handler of its own ends by it. How it reports
// that is the system's: a signal on POSIX, STATUS_CONTROL_C_EXIT on Windows
// (both kKilled here), exit status 0 under Wine.
TEST(ChildProcess, InterruptEndsAProgramThatDoesNotHandleIt) {
    ChildProcess child;
    ProgramOptions options;
    options.interruptible = true;
    ASSERT_TRUE(testing::StartRole(child, "wait-forever", {}, options));
    ASSERT_TRUE(child.WaitForLine(testing::kReadyLine, 30000));
    EXPECT_TRUE(child.Interrupt());
    EXPECT_NE(child.Wait(30000), ChildProcess::kStillRunning);
}

TEST(ChildProcess, MissingProgramDoesNotStart) {
    const std::string missing = (testing::OwnDirectory() / "no-such-program").string();
    ChildProcess child;
    EXPECT_FALSE(child.Start(missing, {}));
    EXPECT_FALSE(child.started());
    EXPECT_EQ(testing::RunProgram(missing, {}).status, -1);
}

}  // namespace
}  // namespace quenby
