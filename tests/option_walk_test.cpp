// The walk every program but QuenbyTest reads its line with: what each
// option and argument is handed on as, which mistake is told and in which
// words, and that help and the version win wherever they stand.
#include "common/option_walk.h"
#include "common/program_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenby::common {
namespace {

using Args = std::vector<std::string>;

// Each option and argument as it was handed on: "NAME=VALUE", "arg:TEXT".
struct Taken {
    Walked walked;
    std::vector<std::string> log;
};

Taken WalkTable(const Args& args, bool withArguments = true) {
    Taken taken;
    auto note = [&taken](const Given& given) {
        taken.log.push_back(given.name + "=" + given.value);
        return std::string();
    };
    const std::vector<Option> table = {
        Flag("--flag", note),
        Valued("--value", note).Letter('v').Once(),
        Valued("--many", note),
        Valued("--dir", note).Needs("a directory"),
        Valued("--picky",
               [&taken](const Given& given) {
                   taken.log.push_back(given.name + "=" + given.value);
                   return given.value == "good" ? std::string() : given.name + " refuses " + Quoted(given.value);
               }),
        Flag("--quiet", note).Letter('q').Once(),
    };
    TakeArgument arguments = [&taken](const std::string& arg) {
        taken.log.push_back("arg:" + arg);
        return arg == "refused" ? std::string("no 'refused' here") : std::string();
    };
    taken.walked = WalkOptions(args, table, withArguments ? arguments : nullptr);
    return taken;
}

TEST(OptionWalk, WhatEachLineHandsOnAndSays) {
    struct Case {
        Args args;
        Walked::What what;
        std::string error;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {{}, Walked::Run, "", {}},
        {{"--flag", "-q"}, Walked::Run, "", {"--flag=", "-q="}},
        {{"--value", "a"}, Walked::Run, "", {"--value=a"}},
        {{"--value=a=b"}, Walked::Run, "", {"--value=a=b"}},
        {{"--value="}, Walked::Run, "", {"--value="}},
        {{"-v", "a"}, Walked::Run, "", {"-v=a"}},
        // The next argument is the value whatever it looks like.
        {{"--value", "--flag"}, Walked::Run, "", {"--value=--flag"}},
        {{"-v", "-5"}, Walked::Run, "", {"-v=-5"}},
        {{"--value", "--help"}, Walked::Run, "", {"--value=--help"}},
        {{"--many", "1", "--many=2"}, Walked::Run, "", {"--many=1", "--many=2"}},
        {{"one", "--flag", "two"}, Walked::Run, "", {"arg:one", "--flag=", "arg:two"}},
        {{"-"}, Walked::Run, "", {"arg:-"}},
        {{"--", "--flag", "-v", "--"}, Walked::Run, "", {"arg:--flag", "arg:-v", "arg:--"}},
        {{"--picky", "good"}, Walked::Run, "", {"--picky=good"}},

        {{"--bogus"}, Walked::Bad, "unknown option '--bogus'", {}},
        {{"--bogus=1"}, Walked::Bad, "unknown option '--bogus'", {}},
        {{"--fla"}, Walked::Bad, "unknown option '--fla'", {}},
        {{"-x"}, Walked::Bad, "unknown option '-x'", {}},
        {{"-vq"}, Walked::Bad, "unknown option '-vq'", {}},
        {{"-vfile"}, Walked::Bad, "unknown option '-vfile'", {}},
        {{"-v=a"}, Walked::Bad, "unknown option '-v=a'", {}},
        {{"--bo\ngus"}, Walked::Bad, "unknown option '--bo\\x0Agus'", {}},
        {{"--flag=1"}, Walked::Bad, "--flag takes no value", {}},
        {{"--flag="}, Walked::Bad, "--flag takes no value", {}},
        {{"--help=yes"}, Walked::Bad, "--help takes no value", {}},
        {{"--value"}, Walked::Bad, "--value needs a value", {}},
        {{"-v"}, Walked::Bad, "-v needs a value", {}},
        {{"--dir"}, Walked::Bad, "--dir needs a directory", {}},
        {{"--value", "1", "-v", "2"}, Walked::Bad, "-v is given twice", {"--value=1"}},
        {{"-q", "--quiet"}, Walked::Bad, "--quiet is given twice", {"-q="}},
        {{"--picky", "bad"}, Walked::Bad, "--picky refuses 'bad'", {"--picky=bad"}},
        {{"refused"}, Walked::Bad, "no 'refused' here", {"arg:refused"}},
        // The first mistake is the one told; the rest is still handed on.
        {{"--bogus", "--picky", "bad", "--flag", "x"},
         Walked::Bad,
         "unknown option '--bogus'",
         {"--picky=bad", "--flag=", "arg:x"}},
        {{"--picky", "bad", "-x"}, Walked::Bad, "--picky refuses 'bad'", {"--picky=bad"}},

        // Help and the version wherever they stand, whatever else is wrong; help first.
        {{"--help"}, Walked::Help, "", {}},
        {{"-h"}, Walked::Help, "", {}},
        {{"--version"}, Walked::Version, "", {}},
        {{"--version", "-h"}, Walked::Help, "", {}},
        {{"--bogus", "--version"}, Walked::Version, "", {}},
        {{"--picky", "bad", "--help"}, Walked::Help, "", {"--picky=bad"}},
        {{"-q", "-q", "--help"}, Walked::Help, "", {"-q="}},
        {{"--", "--help"}, Walked::Run, "", {"arg:--help"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Taken taken = WalkTable(c.args);
        EXPECT_EQ(taken.walked.what, c.what);
        EXPECT_EQ(taken.walked.error, c.error);
        EXPECT_EQ(taken.log, c.log);
    }
}

TEST(OptionWalk, WithoutATakerEveryArgumentIsAMistake) {
    for (const auto& [args, error] : std::vector<std::pair<Args, std::string>>{
             {{"extra"}, "unexpected argument 'extra'"},
             {{"--flag", "-"}, "unexpected argument '-'"},
             {{"--", "--flag"}, "unexpected argument '--flag'"},
             {{"a\tb"}, "unexpected argument 'a\\x09b'"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Taken taken = WalkTable(args, false);
        EXPECT_EQ(taken.walked.what, Walked::Bad);
        EXPECT_EQ(taken.walked.error, error);
    }
}

// A program's own words may hold what the line gave, control bytes and all:
// the message still takes exactly its two lines.
TEST(OptionWalk, AUsageErrorIsTwoLines) {
    EXPECT_EQ(UsageErrorText("prog", "--name 'a\nb\x7F': no"),
              "prog: --name 'a\\x0Ab\\x7F': no\nTry 'prog --help' for more information.\n");
    const ProgramWords prog{"prog", "1.2.3", "Usage: prog\n"};
    Walked bad;
    bad.what = Walked::Bad;
    bad.error = "unknown option '--x'";
    Outcome answer = Answer(prog, bad);
    EXPECT_EQ(answer.status, 64);
    EXPECT_EQ(answer.out, "");
    EXPECT_EQ(answer.err, "prog: unknown option '--x'\nTry 'prog --help' for more information.\n");
}

}  // namespace
}  // namespace quenby::common
