// The command-line convention as a person meets it in every program but
// QuenbyTest (whose lines are its own): help and the version on standard
// output with status 0, wherever they stand; an unknown option told in one
// line and where to read more, status 64; a --help nobody can read, 74.
#include "tests/support/run_program.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenby {
namespace {

using testing::BuiltProgram;
using testing::ProgramResult;
using testing::RunProgram;

// The name is also the text each program must print of itself in its usage, version and error
// lines; the path is only what gets started.
struct Program {
    std::string name;
    std::string path;
};

// Both tests loop over this list, so a program added here is held to every expectation below. The
// web program joins only in builds that define QUENBY_WEB_PATH.
std::vector<Program> Programs() {
    std::vector<Program> programs = {
        {"quenby", BuiltProgram(QUENBY_PATH, QUENBY_NAME)},
        {"quenby-lapse", BuiltProgram(QUENBY_LAPSE_PATH, QUENBY_LAPSE_NAME)},
        {"quenby-host", BuiltProgram(QUENBY_HOST_PATH, QUENBY_HOST_NAME)},
    };
#if defined(QUENBY_WEB_PATH)
    programs.push_back({"quenby-web", BuiltProgram(QUENBY_WEB_PATH, QUENBY_WEB_NAME)});
#endif
    return programs;
}

TEST(EveryProgram, HelpVersionAndAnUnknownOption) {
    testing::IsolatedNamespace world;
    enum class Expect { Usage, Version, UnknownBogus };
    struct Case {
        std::vector<std::string> args;
        Expect expect;
    };
    // Help outranks --version and an unknown option, and --version outranks an unknown option,
    // even when the other one stands first: --bogus --version must still exit with 0 and print no
    // error.
    const Case cases[] = {
        {{"--help"}, Expect::Usage},
        {{"-h"}, Expect::Usage},
        {{"--bogus", "--help"}, Expect::Usage},
        {{"--version", "--help"}, Expect::Usage},
        {{"--version"}, Expect::Version},
        {{"--bogus", "--version"}, Expect::Version},
        {{"--bogus"}, Expect::UnknownBogus},
        {{"--bogus=1"}, Expect::UnknownBogus},
    };
    for (const Program& program : Programs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(program.name + " " + ::testing::PrintToString(c.args));
            ProgramResult run = RunProgram(program.path, c.args);
            switch (c.expect) {
                case Expect::Usage:
                    EXPECT_EQ(run.status, 0);
                    // Searching backwards from position 0 can match only at the start, so this is
                    // a prefix test. The space after the name keeps "Usage: quenby-lapse" from
                    // passing for quenby.
                    EXPECT_EQ(run.out.rfind("Usage: " + program.name + " ", 0), 0u) << run.out;
                    // Each names the version it can be asked for.
                    EXPECT_NE(run.out.find("--version"), std::string::npos);
                    EXPECT_EQ(run.out.back(), '\n');
                    EXPECT_EQ(run.err, "");
                    break;
                case Expect::Version:
                    EXPECT_EQ(run.status, 0);
                    EXPECT_EQ(run.out, program.name + " " + QUENBY_VERSION + "\n");
                    EXPECT_EQ(run.err, "");
                    break;
                case Expect::UnknownBogus:
                    EXPECT_EQ(run.status, 64);
                    EXPECT_EQ(run.out, "");
                    // The option is quoted without its value, so --bogus and --bogus=1 must give
                    // the same text.
                    EXPECT_EQ(run.err, program.name + ": unknown option '--bogus'\nTry '" + program.name +
                                           " --help' for more information.\n");
                    break;
            }
        }
    }
    // Checked once after all the runs, so an object left by any of them fails here.
    EXPECT_TRUE(world.Entries().empty()) << "asking the line leaves nothing behind";
}

TEST(EveryProgram, HelpThatCannotBeWrittenEndsWith74) {
    testing::ProgramOptions closed;
    // The child starts without a standard output, so even a correct answer cannot be delivered and
    // must not end with status 0.
    closed.closeStdout = true;
    for (const Program& program : Programs()) {
        for (const char* asked : {"--help", "--version"}) {
            SCOPED_TRACE(program.name + " " + asked);
            ProgramResult run = RunProgram(program.path, {asked}, closed);
            EXPECT_EQ(run.status, 74);
            // The failure is told on standard error, the one stream still open for it, in the same
            // words for help and version.
            EXPECT_EQ(run.err, program.name + ": cannot write to standard output\n");
        }
    }
}

}  // namespace
}  // namespace quenby
