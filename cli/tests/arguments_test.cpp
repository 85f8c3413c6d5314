// Reading the command line: what each good line means, and that every bad
// one is refused with a message that names the mistake.
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace quenby::cli {
namespace {

using Args = std::vector<std::string>;

// Brackets each argument on its own, so an empty one or one with spaces stays visible in a
// failure's trace: {"set", "--comment", ""} becomes "[set][--comment][]". Joining with spaces
// would lose the last argument.
std::string Joined(const Args& args) {
    std::string line;
    for (const std::string& arg : args) line += "[" + arg + "]";
    return line;
}

TEST(QuenbyArguments, GoodLines) {
    struct Case {
        Args args;
        Arguments expected;
    };
    // Starts from a default-constructed Arguments, so a row names only the fields its line
    // changes. As the loop below compares the listed fields one by one, a row also checks that the
    // fields it leaves out kept their defaults.
    auto with = [](Command command, auto change) {
        Arguments a;
        a.command = command;
        change(a);
        return a;
    };
    // The change that changes nothing, for lines whose only effect is the command itself.
    auto same = [](Arguments&) {};
    const Case cases[] = {
        {{"ping"}, with(Command::Ping, same)},
        {{"--json", "ping"}, with(Command::Ping, [](Arguments& a) { a.json = true; })},
        {{"ping", "--json"}, with(Command::Ping, [](Arguments& a) { a.json = true; })},
        {{"output-dir"}, with(Command::OutputDir, same)},
        {{"shoot"}, with(Command::Shoot, same)},
        {{"shoot", "--timeout", "1"}, with(Command::Shoot, [](Arguments& a) { a.timeoutSeconds = 1; })},
        {{"shoot", "--timeout=60", "--wait-for-host", "3600"}, with(Command::Shoot, [](Arguments& a) {
             // One line uses both spellings of a value, "--timeout=60" and "--wait-for-host 3600".
             // The two numbers are the tops of their ranges: BadLines has 61 and 3601 refused.
             a.timeoutSeconds = 60;
             a.waitForHostSeconds = 3600;
         })},
        {{"shoot", "--wait-for-host", "0"}, with(Command::Shoot, [](Arguments& a) { a.waitForHostSeconds = 0; })},
        {{"shoot", "--filename", "shot-%n.jpg"},
         with(Command::Shoot, [](Arguments& a) { a.filename = "shot-%n.jpg"; })},
        {{"--json", "shoot", "--overwrite", "--filename=%F/%H%M%S.jpg", "--timeout", "9"},
         with(Command::Shoot, [](Arguments& a) {
             // The flag stands before the command here and the options after it come in no special
             // order. The fields must come out the same as for any other order.
             a.json = true;
             a.timeoutSeconds = 9;
             a.filename = "%F/%H%M%S.jpg";
             a.overwrite = true;
         })},
        // The pattern is the next argument whatever it looks like.
        {{"shoot", "--filename", "-%n.jpg"}, with(Command::Shoot, [](Arguments& a) { a.filename = "-%n.jpg"; })},
        {{"shoot", "--filename", "100%% %d.jpg"},
         with(Command::Shoot, [](Arguments& a) { a.filename = "100%% %d.jpg"; })},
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
             // The options arrive in the reverse of the order in which the fields are set here,
             // with --json last. Parsing must not depend on which setting comes first.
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
        SCOPED_TRACE(Joined(c.args));
        // ASSERT rather than EXPECT: the fields of a refused line say nothing useful, so the test
        // ends here with the parser's message. The rows after a failing one are then not run.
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
        EXPECT_EQ(got.filename, want.filename);
        EXPECT_EQ(got.overwrite, want.overwrite);
    }
}

TEST(QuenbyArguments, BadLines) {
    struct Case {
        Args args;
        std::string error;
        // Whether --json must have been noticed although the line is refused. It matters because
        // the caller still has to choose between plain text and JSON for reporting the mistake.
        // Rows that leave it out expect false, as "--json=yes" does, since a value makes that
        // option wrong.
        bool json = false;
    };
    // The shared start of the range messages; each row appends the value in quotes just as it was
    // typed, so "00" is reported as '00' and not as 0. The top is the largest 32-bit signed
    // number: 2147483648 is the first one refused, and the 23-digit row shows that a number too
    // long for the wider integer types is refused too instead of wrapping into the range.
    const std::string shutterRange = "--shutter takes a whole number from 0 to 2147483647, not ";
    // The rows that use this pin down what counts as a whole number: digits and nothing else. A
    // sign, a leading space, a unit, hex, an exponent or a fraction is refused, though strtol
    // would take some of these or stop quietly at the first odd character.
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
        {{"help", "shoot", "ping"}, "unexpected argument 'ping'"},
        {{"help", "snap"}, "no help on 'snap', which is not a command"},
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
        // A pattern is checked before anything reaches the host.
        {{"shoot", "--filename"}, "--filename needs a pattern"},
        {{"shoot", "--filename", ""}, "--filename '': the pattern is empty"},
        {{"shoot", "--filename="}, "--filename '': the pattern is empty"},
        {{"shoot", "--filename", "shots/"}, "--filename 'shots/': the pattern names a folder, not a file"},
        {{"shoot", "--filename", "%Q.jpg"}, "--filename '%Q.jpg': unknown field %Q"},
        {{"shoot", "--filename", "%04d.jpg"}, "--filename '%04d.jpg': only %n takes a width, not %04d"},
        {{"shoot", "--filename", "a\n%"}, "--filename 'a\\x0A%': the pattern ends in a lone %"},
        {{"shoot", "--filename", "%n/shot.jpg"},
         "--filename '%n/shot.jpg': %n counts the pictures of one folder, so it goes in the file's name, not a "
         "folder's"},
        {{"shoot", "--filename", "a", "--filename", "b"}, "--filename is given twice"},
        {{"shoot", "--overwrite"}, "--overwrite needs --filename"},
        {{"shoot", "--overwrite", "--json"}, "--overwrite needs --filename", true},
        {{"shoot", "--overwrite=yes", "--filename", "a"}, "--overwrite takes no value"},
        {{"shoot", "--overwrite", "--overwrite", "--filename", "a"}, "--overwrite is given twice"},
        {{"set", "--filename", "a", "--comment", "c"}, "--filename does not apply to set"},
        {{"ping", "--overwrite"}, "--overwrite does not apply to ping"},
        {{"--filename", "a", "shoot"}, "--filename must come after the command it belongs to"},
        // The first mistake is the one reported, and --json is seen wherever it is.
        {{"shoot", "--timeout", "x", "--bogus", "--json"}, timeoutRange + "'x'", true},
        {{"--json", "snap", "--bogus"}, "unknown command 'snap'", true},
    };
    for (const Case& c : cases) {
        ParsedArguments parsed = ParseArguments(c.args);
        SCOPED_TRACE(Joined(c.args));
        EXPECT_FALSE(parsed.ok());
        // The whole message is compared, so its wording, the quoting and the \x0A written for a
        // newline are part of what is promised. EXPECT lets the remaining rows run after a
        // mismatch.
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.arguments.json, c.json);
    }
}

// "help shoot" and "shoot --help" ask about shoot; anything else on a line
// that asks for help is the whole text.
TEST(QuenbyArguments, HelpOnOneCommand) {
    // The second member is the command helped on, or nullopt for the whole text. Asking for help
    // wins over other mistakes: "shoot --bogus -h" is still help on shoot, and "help snap --help"
    // gives the whole text, while "help snap" alone is refused in BadLines.
    const std::pair<Args, std::optional<Command>> cases[] = {
        {{"help", "shoot"}, Command::Shoot},
        {{"help", "output-dir"}, Command::OutputDir},
        {{"help", "help"}, Command::Help},
        {{"--json", "help", "set"}, Command::Set},
        {{"shoot", "--help"}, Command::Shoot},
        {{"shoot", "--bogus", "-h"}, Command::Shoot},
        {{"help", "snap", "--help"}, std::nullopt},
        {{"help", "--help"}, std::nullopt},
        {{"help"}, std::nullopt},
        {{"--help"}, std::nullopt},
        {{"snap", "--help"}, std::nullopt},
        {{"--help", "doctor"}, Command::Doctor},
    };
    for (const auto& [args, on] : cases) {
        SCOPED_TRACE(Joined(args));
        ParsedArguments parsed = ParseArguments(args);
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        // The command is Help even when the line names shoot, and the command asked about travels
        // separately in helpOn. Code that acts on the command therefore prints a text instead of
        // taking a picture.
        EXPECT_EQ(parsed.arguments.command, Command::Help);
        EXPECT_EQ(parsed.arguments.helpOn, on);
    }
}

// A command's own text says what the whole one says of it, word for word,
// and names its own options only.
TEST(QuenbyArguments, EachCommandsTextIsTheWholeOnesPart) {
    // Each command with the options that belong to it alone. Ping and Doctor have none, which the
    // loop checks by finding every one of the listed options absent from their texts.
    const std::pair<Command, std::vector<std::string>> cases[] = {
        {Command::Shoot, {"--timeout", "--wait-for-host", "--filename", "--overwrite"}},
        {Command::Set, {"--shutter", "--aperture", "--comment", "--output-dir"}},
        {Command::Ping, {}},
        {Command::Doctor, {}},
    };
    // The options searched for in each text, wanted or not. An option missing from this list is
    // not noticed when it turns up under the wrong command, so a new one belongs here as well as
    // in its command's row.
    const std::vector<std::string> every = {"--timeout", "--wait-for-host", "--filename", "--overwrite",
                                            "--shutter", "--aperture",      "--comment",  "--output-dir"};
    for (const auto& [command, options] : cases) {
        const std::string text = CommandUsageText(command);
        SCOPED_TRACE(text);
        // Calling rfind with position 0 tries a match only at the very start, which makes it a
        // test for a prefix.
        EXPECT_EQ(text.rfind("Usage: quenby [--json] ", 0), 0u);
        EXPECT_EQ(text.back(), '\n');
        // Every line but the usage line and the last, which points to the whole text.
        std::size_t start = text.find('\n') + 1;
        // The condition finds the end of the line and also stops before the last one, whose
        // newline is the final character, so that end + 1 equals the size. With "U\n\nX\nL\n", of
        // size 7, the lines looked at are the empty one and "X"; for "L" end is 6 and the loop
        // ends. It counts on the closing newline checked above.
        for (std::size_t end; (end = text.find('\n', start)) + 1 < text.size(); start = end + 1) {
            const std::string line = text.substr(start, end - start);
            if (line.empty() || line == "Options:") continue;
            // The indent is dropped because the two texts may set it differently. The newline
            // added to the search makes the match run to the end of a line, so a line cut short in
            // the command's text is caught.
            EXPECT_NE(UsageText().find(line.substr(line.find_first_not_of(' ')) + "\n"), std::string::npos) << line;
        }
        for (const std::string& option : every) {
            bool own = std::find(options.begin(), options.end(), option) != options.end();
            // The newline and two spaces in front and the space behind tie the match to an
            // option's own entry, so a mention in the usage line or in a description does not
            // count. Comparing with `own` checks both directions: its own options are there and
            // the others are not.
            EXPECT_EQ(text.find("\n  " + option + " ") != std::string::npos, own) << option;
        }
        // Kept out of `every` because it belongs to all the commands tested here, including those
        // with no options of their own.
        EXPECT_NE(text.find("\n  --json "), std::string::npos);
    }
}

TEST(QuenbyArguments, UsageNamesEveryCommandAndOption) {
    const std::string& usage = UsageText();
    for (const char* word : {"ping", "shoot", "set", "output-dir", "--json", "--timeout", "--wait-for-host",
                             "--shutter", "--aperture", "--comment", "--output-dir", "--help", "--version"}) {
        // Looks for the word anywhere in the text; the test says that each word is mentioned, not
        // where or how it is explained.
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
    // The help command's output is compared with this text as it is in the command tests, so the
    // closing newline has to come from the text itself.
    EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace quenby::cli
