// quenby-rig's command line: what each command takes, and the first
// mistake told in words.
#include "rig/controller/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenby::rig::controller {
namespace {

// One command line and its expected outcome. For outcomes other than Bad the error stays empty and
// is not compared.
struct LineCase {
    std::vector<std::string> args;
    ParsedLine::What what;
    std::string error;  // a part of the mistake's words, for Bad
};

TEST(RigOptionsTest, LinesAndTheirMistakes) {
    const std::string c = "--credentials";
    // Some rows show which rule wins. --version is honoured even after the unknown --bogus, and
    // what follows init is not judged here, so --whatever passes. An empty value is fine for
    // --comment but not for --output-dir. In the row with --every 0.5 and --at-lead 500 both come
    // to 500 ms, so the lead must be strictly shorter than the interval.
    const std::vector<LineCase> cases = {
        {{c, "f", "nodes"}, ParsedLine::Run, ""},
        {{"nodes", c, "f", "--json"}, ParsedLine::Run, ""},
        {{c, "f", "shoot", "--at", "+500", "--gather", "d", "--nodes", "a,b", "--deadline", "2.5"}, ParsedLine::Run, ""},
        {{c, "f", "lapse", "--every", "1", "--frames", "3", "--at-lead", "100"}, ParsedLine::Run, ""},
        {{c, "f", "set", "--comment", ""}, ParsedLine::Run, ""},
        {{"init", "dir", "--nodes", "a"}, ParsedLine::Init, ""},
        {{c, "f", "init", "--whatever"}, ParsedLine::Init, ""},
        {{"--help"}, ParsedLine::Help, ""},
        {{c, "f", "shoot", "--bogus", "--version"}, ParsedLine::Version, ""},
        {{}, ParsedLine::Bad, "no command given"},
        {{"shoot"}, ParsedLine::Bad, "needs --credentials"},
        {{c, "f", "fire"}, ParsedLine::Bad, "unknown command 'fire'"},
        {{c, "f", "shoot", "nodes"}, ParsedLine::Bad, "one command at a time"},
        {{c, "f", "shoot", "--at", "500"}, ParsedLine::Bad, "--at '500': give +MS"},
        {{c, "f", "shoot", "--at", "+5x"}, ParsedLine::Bad, "give +MS"},
        {{c, "f", "shoot", "--at", "+100", "--now"}, ParsedLine::Bad, "give one of them"},
        {{c, "f", "shoot", "--deadline", "0"}, ParsedLine::Bad, "--deadline '0': give seconds"},
        {{c, "f", "shoot", "--deadline", "1.2345"}, ParsedLine::Bad, "give seconds"},
        {{c, "f", "shoot", "--deadline", "-1"}, ParsedLine::Bad, "give seconds"},
        {{c, "f", "shoot", "--nodes", "a,,b"}, ParsedLine::Bad, "a node's name"},
        {{c, "f", "shoot", "--nodes", "a/b"}, ParsedLine::Bad, "a node's name"},
        {{c, "f", "shoot", "--shutter", "3"}, ParsedLine::Bad, "--shutter is not an option of shoot"},
        {{c, "f", "nodes", "--nodes", "a"}, ParsedLine::Bad, "--nodes is not an option of nodes"},
        {{c, "f", "set"}, ParsedLine::Bad, "set needs at least one of"},
        {{c, "f", "set", "--shutter", "-1"}, ParsedLine::Bad, "--shutter '-1'"},
        {{c, "f", "set", "--output-dir", ""}, ParsedLine::Bad, "--output-dir needs a folder"},
        {{c, "f", "lapse", "--frames", "3"}, ParsedLine::Bad, "lapse needs --every"},
        {{c, "f", "lapse", "--every", "1"}, ParsedLine::Bad, "lapse needs --frames"},
        {{c, "f", "lapse", "--every", "1", "--frames", "0"}, ParsedLine::Bad, "--frames '0'"},
        {{c, "f", "lapse", "--every", "0.5", "--frames", "2", "--at-lead", "500"}, ParsedLine::Bad,
         "--at-lead must be shorter"},
        {{c, "f", "lapse", "--every", "1", "--frames", "2", "--now"}, ParsedLine::Bad, "--now is not an option of lapse"},
        {{c, "f", c, "g", "nodes"}, ParsedLine::Bad, "given twice"},
        {{c, "f", "shoot", "--gather"}, ParsedLine::Bad, "--gather needs a folder"},
    };
    for (const LineCase& line : cases) {
        std::string joined;
        // The joined line names the failing row in the test's output; an empty command line gives
        // an empty trace.
        for (const std::string& arg : line.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        ParsedLine parsed = ParseRigLine(line.args);
        EXPECT_EQ(parsed.what, line.what) << parsed.error;
        if (line.what == ParsedLine::Bad) {
            // A part of the message is enough, so the words around it can change without touching
            // the table.
            EXPECT_NE(parsed.error.find(line.error), std::string::npos) << parsed.error;
        }
    }
}

TEST(RigOptionsTest, ValuesTaken) {
    // Options are given here on both sides of the verb, and each value is then checked in the form
    // and unit the program works with.
    ParsedLine shoot = ParseRigLine({"--credentials", "c.cred", "shoot", "--at", "+750", "--nodes", "cam1,cam2,cam1",
                                     "--deadline", "2.5", "--tolerance-ms", "20", "--gather", "home", "--json"});
    ASSERT_EQ(shoot.what, ParsedLine::Run) << shoot.error;
    const RigOptions& o = shoot.options;
    EXPECT_EQ(o.credentials, "c.cred");
    EXPECT_EQ(o.verb, Verb::Shoot);
    // The plus sign is part of the syntax and not of the value: +750 is kept as 750.
    EXPECT_EQ(o.atPlusMs, 750);
    EXPECT_FALSE(o.now);
    // Must hold before the list is dereferenced below.
    ASSERT_TRUE(o.nodes);
    // The second cam1 is dropped and the order of first mention kept: cam1,cam2,cam1 becomes cam1,
    // cam2.
    EXPECT_EQ(*o.nodes, (std::vector<std::string>{"cam1", "cam2"}));
    // Seconds on the command line become whole milliseconds: 2.5 gives 2500. The table above
    // refuses 1.2345, which would not come out whole.
    EXPECT_EQ(o.deadlineMs, 2500);
    EXPECT_EQ(o.toleranceMs, 20);
    EXPECT_EQ(o.gatherDir, "home");
    EXPECT_TRUE(o.json);

    // With nothing but the required parts given, the defaults show: a lead of 200 ms and a
    // deadline of 10 seconds.
    ParsedLine defaults = ParseRigLine({"--credentials", "c", "shoot"});
    ASSERT_EQ(defaults.what, ParsedLine::Run);
    EXPECT_EQ(defaults.options.atPlusMs, 200);
    EXPECT_EQ(defaults.options.deadlineMs, 10000);
    // Left out, --nodes stays unset, which is not the same as an empty list.
    EXPECT_FALSE(defaults.options.nodes);

    ParsedLine set = ParseRigLine({"--credentials", "c", "set", "--aperture", "4", "--comment", "take 2"});
    ASSERT_EQ(set.what, ParsedLine::Run) << set.error;
    EXPECT_EQ(set.options.settings.aperture, 4);
    // A setting that was not given stays unset, so it can be told from one given a value.
    EXPECT_FALSE(set.options.settings.shutter);
    EXPECT_EQ(set.options.settings.comment, "take 2");

    ParsedLine lapse = ParseRigLine({"--credentials", "c", "lapse", "--every", "0.25", "--frames", "7"});
    ASSERT_EQ(lapse.what, ParsedLine::Run) << lapse.error;
    // 0.25 seconds becomes 250 ms, and the default lead of 200 ms checked below is shorter than
    // that.
    EXPECT_EQ(lapse.options.everyMs, 250);
    EXPECT_EQ(lapse.options.frames, 7);
    EXPECT_EQ(lapse.options.leadMs, 200);

    ParsedLine init = ParseRigLine({"init", "rig", "--nodes", "a,b"});
    ASSERT_EQ(init.what, ParsedLine::Init);
    // The words after init are handed on as they came: a,b is not split into names here.
    EXPECT_EQ(init.initArgs, (std::vector<std::string>{"rig", "--nodes", "a,b"}));
}

}  // namespace
}  // namespace quenby::rig::controller
