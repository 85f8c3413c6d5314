// Reading the command line: what each good line means, and that every bad
// one is refused with a message that names the mistake.
#include "cli/arguments.h"

#include <gtest/gtest.h>

namespace quenby::cli {
namespace {

using Args = std::vector<std::string>;

// Brackets keep empty arguments and embedded spaces visible in a failure trace: {"set",
// "--comment", ""} becomes [set][--comment][].
std::string Joined(const Args& args) {
    std::string line;
    for (const std::string& arg : args) line += "[" + arg + "]";
    return line;
}

// Expected values start from a default Arguments, so a case writes down only what its line
// changes. Comparing the whole set of fields then also shows that an option left the others at
// their defaults.
TEST(QuenbyArguments, GoodLines) {
    struct Case {
        Args args;
        Arguments expected;
    };
    // The change is a generic parameter because each lambda in the table has its own type. The
    // result is returned by value, so cases share no state.
    auto with = [](Command command, auto change) {
        Arguments a;
        a.command = command;
        change(a);
        return a;
    };
    // For lines that set nothing beyond the command. Help uses it even after an unknown command,
    // because asking for help wins over that mistake.
    auto same = [](Arguments&) {};
    const Case cases[] = {
        {{"ping"}, with(Command::Ping, same)},
        {{"--json", "ping"}, with(Command::Ping, [](Arguments& a) { a.json = true; })},
        {{"ping", "--json"}, with(Command::Ping, [](Arguments& a) { a.json = true; })},
        {{"output-dir"}, with(Command::OutputDir, same)},
        {{"shoot"}, with(Command::Shoot, same)},
        {{"shoot", "--timeout", "1"}, with(Command::Shoot, [](Arguments& a) { a.timeoutSeconds = 1; })},
        {{"shoot", "--timeout=60", "--wait-for-host", "3600"}, with(Command::Shoot, [](Arguments& a) {
             // Both numbers are the top of their ranges, and the line mixes the --name=value form
             // with the separate-value form.
             a.timeoutSeconds = 60;
             a.waitForHostSeconds = 3600;
         })},
        {{"shoot", "--wait-for-host", "0"}, with(Command::Shoot, [](Arguments& a) { a.waitForHostSeconds = 0; })},
        {{"set", "--shutter", "0"}, with(Command::Set, [](Arguments& a) { a.shutter = 0; })},
        {{"set", "--shutter", "007"}, with(Command::Set, [](Arguments& a) { a.shutter = 7; })},
        {{"set", "--aperture", "2147483647"}, with(Command::Set, [](Arguments& a) { a.aperture = 2147483647; })},
        // The value is the next argument whatever it looks like.
        {{"set", "--comment", "-5 degrees"}, with(Command::Set, [](Arguments& a) { a.comment = "-5 degrees"; })},
        {{"set", "--comment", "--json"}, with(Command::Set, [](Arguments& a) { a.comment = "--json"; })},
        {{"set", "--comment", ""}, with(Command::Set, [](Arguments& a) { a.comment = ""; })},
        {{"set", "--comment="}, with(Command::Set, [](Arguments& a) { a.comment = ""; })},
        {{"set", "--output-dir=/a=b"}, with(Command::Set, [](Arguments& a) { a.outputDir = "/a=b"; })},
        {{"set", "--output-dir", "/x", "--comment", "c", "--aperture", "3", "--shutter", "5", "--json"},
         with(Command::Set, [](Arguments& a) {
             // The options were given in exactly the reverse of this order, with --json last, so
             // the parse must not depend on their order.
             a.json = true;
             a.shutter = 5;
             a.aperture = 3;
             a.comment = "c";
             a.outputDir = "/x";
         })},
        {{"--help"}, with(Command::Help, same)},
        {{"shoot", "--help"}, with(Command::Help, same)},
        {{"no-such-command", "--help"}, with(Command::Help, same)},
        {{"--version"}, with(Command::Version, same)},
        {{"--version", "--help"}, with(Command::Help, same)},
        {{"-h"}, with(Command::Help, same)},
        {{"help"}, with(Command::Help, same)},
        {{"--json", "help"}, with(Command::Help, [](Arguments& a) { a.json = true; })},
        {{"shoot", "-h"}, with(Command::Help, same)},
    };
    for (const Case& c : cases) {
        ParsedArguments parsed = ParseArguments(c.args);
        // The trace is set before the first check, so a failure below names the command line that
        // caused it.
        SCOPED_TRACE(Joined(c.args));
        // ASSERT ends the test here: the field checks below would say nothing useful about a line
        // that was refused, and the error text is printed instead.
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        const Arguments& got = parsed.arguments;
        const Arguments& want = c.expected;
        EXPECT_EQ(got.command, want.command);
        EXPECT_EQ(got.json, want.json);
        EXPECT_EQ(got.timeoutSeconds, want.timeoutSeconds);
        EXPECT_EQ(got.waitForHostSeconds, want.waitForHostSeconds);
        EXPECT_EQ(got.shutter, want.shutter);
        EXPECT_EQ(got.aperture, want.aperture);
        EXPECT_EQ(got.comment, want.comment);
        EXPECT_EQ(got.outputDir, want.outputDir);
    }
}

// The error is compared as a whole, including the quoted value, so a changed wording fails here.
// The json flag is checked although the line was refused, because RunQuenby still has to report
// the mistake in the form that was asked for.
TEST(QuenbyArguments, BadLines) {
    struct Case {
        Args args;
        std::string error;
        // Cases that leave this out assert that the flag stayed off. That includes --json=yes,
        // which is refused and does not switch JSON on.
        bool json = false;
    };
    // Only the start of the message; a case appends the refused value in quotes. The limit is the
    // largest int32_t, so 2147483648 is the first number over it, and the 23-digit value checks
    // that a longer number is refused rather than wrapped.
    const std::string shutterRange = "--shutter takes a whole number from 0 to 2147483647, not ";
    // The range starts at 1, so 0 and 00 are refused by value. The others fail on form: a sign, a
    // space, a unit, hex, an exponent, a fraction or nothing at all is not a plain row of digits.
    const std::string timeoutRange = "--timeout takes a whole number from 1 to 60, not ";
    const Case cases[] = {
        {{}, "no command given"},
        {{"--json"}, "no command given", true},
        {{"snap"}, "unknown command 'snap'"},
        {{""}, "unknown command ''"},
        {{"PING"}, "unknown command 'PING'"},
        {{"pi\nng"}, "unknown command 'pi\\x0Ang'"},
        {{"ping", "extra"}, "unexpected argument 'extra'"},
        {{"ping", "shoot"}, "unexpected argument 'shoot'"},
        {{"help", "shoot"}, "unexpected argument 'shoot'"},
        {{"help", "--timeout", "5"}, "--timeout does not apply to help"},
        {{"shoot", "--bogus"}, "unknown option '--bogus'"},
        {{"shoot", "-t", "5"}, "unknown option '-t'"},
        {{"--json=yes", "ping"}, "--json takes no value"},
        {{"ping", "--timeout", "5"}, "--timeout does not apply to ping"},
        {{"set", "--timeout", "5"}, "--timeout does not apply to set"},
        {{"shoot", "--shutter", "5"}, "--shutter does not apply to shoot"},
        {{"output-dir", "--output-dir", "/x"}, "--output-dir does not apply to output-dir"},
        {{"--timeout", "5", "shoot"}, "--timeout must come after the command it belongs to"},
        {{"shoot", "--timeout"}, "--timeout needs a value"},
        {{"set", "--comment"}, "--comment needs a value"},
        // A release that does not wait returns while the camera captures.
        {{"shoot", "--timeout", "0"}, timeoutRange + "'0'"},
        {{"shoot", "--timeout=00"}, timeoutRange + "'00'"},
        {{"shoot", "--timeout", "61"}, timeoutRange + "'61'"},
        {{"shoot", "--timeout", "-1"}, timeoutRange + "'-1'"},
        {{"shoot", "--timeout", "+5"}, timeoutRange + "'+5'"},
        {{"shoot", "--timeout", " 5"}, timeoutRange + "' 5'"},
        {{"shoot", "--timeout", "5s"}, timeoutRange + "'5s'"},
        {{"shoot", "--timeout", "0x10"}, timeoutRange + "'0x10'"},
        {{"shoot", "--timeout", "1e1"}, timeoutRange + "'1e1'"},
        {{"shoot", "--timeout", "2.5"}, timeoutRange + "'2.5'"},
        {{"shoot", "--timeout", ""}, timeoutRange + "''"},
        {{"shoot", "--timeout="}, timeoutRange + "''"},
        {{"shoot", "--wait-for-host", "3601"}, "--wait-for-host takes a whole number from 0 to 3600, not '3601'"},
        {{"set", "--shutter", "2147483648"}, shutterRange + "'2147483648'"},
        {{"set", "--shutter", "99999999999999999999999"}, shutterRange + "'99999999999999999999999'"},
        {{"set", "--aperture", "-1"}, "--aperture takes a whole number from 0 to 2147483647, not '-1'"},
        {{"set"}, "set needs at least one of --shutter, --aperture, --comment, --output-dir"},
        {{"set", "--json"}, "set needs at least one of --shutter, --aperture, --comment, --output-dir", true},
        {{"set", "--shutter", "1", "--shutter", "1"}, "--shutter is given twice"},
        {{"set", "--comment", "a", "--comment=b"}, "--comment is given twice"},
        {{"shoot", "--timeout", "1", "--timeout", "2"}, "--timeout is given twice"},
        // The first mistake is the one reported, and --json is seen wherever it is.
        {{"shoot", "--timeout", "x", "--bogus", "--json"}, timeoutRange + "'x'", true},
        {{"--json", "snap", "--bogus"}, "unknown command 'snap'", true},
    };
    for (const Case& c : cases) {
        ParsedArguments parsed = ParseArguments(c.args);
        SCOPED_TRACE(Joined(c.args));
        // EXPECT lets the loop go on, so one run shows every line that is wrongly accepted or
        // wrongly worded.
        EXPECT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error, c.error);
        // Holds even when --json comes after the mistake: in "shoot --timeout x --bogus --json"
        // the error is about x, yet the flag is true.
        EXPECT_EQ(parsed.arguments.json, c.json);
    }
}

// Guards against adding an option and forgetting the help. It checks for the words only, so the
// text around them can be rewritten freely.
TEST(QuenbyArguments, UsageNamesEveryCommandAndOption) {
    const std::string& usage = UsageText();
    for (const char* word : {"ping", "shoot", "set", "output-dir", "--json", "--timeout", "--wait-for-host",
                             "--shutter", "--aperture", "--comment", "--output-dir", "--help", "--version"}) {
        // The word is added to the failure message, since the loop has no trace.
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
    // The help goes out exactly as it stands, with no newline added by main, so the text must end
    // its own last line.
    EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace quenby::cli
