// The command line: what good lines ask for, and what is said about bad ones.
#include "lapse/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace quenby::lapse {
namespace {

using Args = std::vector<std::string>;

// Parses a line that must be accepted and hands back its options. It uses EXPECT because gtest's
// ASSERT macros can't be used in a function that returns a value. A refused line therefore doesn't
// end the test: the caller goes on with whatever line.options holds, and the first failure printed
// carries the parser's own error.
Options Good(const Args& args) {
    ParsedLine line = ParseOptions(args);
    EXPECT_EQ(line.what, ParsedLine::Run) << line.error;
    return line.options;
}

TEST(Options, DefaultsWithOnlyEvery) {
    Options o = Good({"--every", "60"});
    // The line is in seconds and the field in milliseconds: 60 * 1000 = 60000.
    EXPECT_EQ(o.everyMs, 60000);
    EXPECT_EQ(o.end, End::Forever);
    EXPECT_EQ(o.pattern, "%Y%m%d/%H%M%S-%04n.jpg");
    EXPECT_EQ(o.late, LatePolicy::Skip);
    EXPECT_EQ(o.onError, ErrorPolicy::Stop);
    EXPECT_EQ(o.waitForHostMs, 0);
    // Joined with ||, so one flag that is on by default fails the check, though the output won't
    // say which.
    EXPECT_FALSE(o.align || o.quiet || o.shell);
    EXPECT_TRUE(o.latest.empty() && o.exec.empty());
}

TEST(Options, EveryTakesSecondsWithUpToThreeDecimals) {
    // 0.1 and 86400 are the two ends of the accepted range, both included. 2.005 must keep the
    // zeros after its point (2 * 1000 + 5) and has no exact binary form, so a parser that went
    // through double and cut off the rest could land on 2004. Leading zeros are allowed.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1", 1000}, {"0.5", 500}, {"0.1", 100}, {"1.25", 1250}, {"2.005", 2005}, {"86400", 86'400'000},
        {"007", 7000},
    };
    for (const auto& [text, ms] : cases) EXPECT_EQ(Good({"--every", text}).everyMs, ms) << text;
    // A value joined with = must be read just like one given as the next argument.
    EXPECT_EQ(Good({"--every=0.75"}).everyMs, 750);
}

// A night's run is easier written in minutes; plain seconds stay as they were.
TEST(Options, EveryTakesAUnit) {
    // The unit multiplies the decimals too: 1.5m is 1.5 * 60 * 1000 = 90000. The range applies to
    // the product, not to the number as typed, so 1440m and 24h both just reach the limit of
    // 86400000 ms, while 25h is among the bad lines below.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"5s", 5000}, {"0.5s", 500}, {"2m", 120'000}, {"1.5m", 90'000}, {"1h", 3'600'000}, {"24h", 86'400'000},
        {"1440m", 86'400'000}, {"0.1s", 100},
    };
    for (const auto& [text, ms] : cases) EXPECT_EQ(Good({"--every", text}).everyMs, ms) << text;
    EXPECT_EQ(Good({"--every=10m"}).everyMs, 600'000);
}

TEST(Options, VerboseAndJsonAreFlags) {
    Options o = Good({"--every", "1", "--verbose", "--json"});
    EXPECT_TRUE(o.verbose);
    EXPECT_TRUE(o.json);
    // Without this second parse, flags that were stuck on would pass.
    Options plain = Good({"--every", "1"});
    EXPECT_FALSE(plain.verbose || plain.json);
}

// The hooks' bound and what becomes of them at the end, for a run with --exec.
TEST(Options, HooksAsAsked) {
    Options plain = Good({"--every", "1", "--exec", "x"});
    EXPECT_EQ(plain.maxHooks, 4);
    EXPECT_EQ(plain.hooksAtEnd, HooksAtEnd::Leave);
    EXPECT_TRUE(plain.hookFailuresCount);
    // The bounds 1 and 100 are the ends of what --max-hooks takes; 0 and 101 are refused further
    // down.
    const std::tuple<const char*, std::int64_t, HooksAtEnd> cases[] = {
        {"leave", 1, HooksAtEnd::Leave}, {"wait", 100, HooksAtEnd::Wait}, {"stop", 7, HooksAtEnd::Stop}};
    for (const auto& [atEnd, most, wanted] : cases) {
        // --exec has to be on the line, because each of the three hook options is refused without
        // it.
        Options o = Good({"--every", "1", "--exec", "x", "--hooks-at-end", atEnd, "--max-hooks", std::to_string(most),
                          "--ignore-hook-failures"});
        EXPECT_EQ(o.hooksAtEnd, wanted) << atEnd;
        EXPECT_EQ(o.maxHooks, most) << atEnd;
        // The option turns the field off: hookFailuresCount is true until --ignore-hook-failures
        // is given.
        EXPECT_FALSE(o.hookFailuresCount) << atEnd;
    }
}

TEST(Options, EveryWhatIsAsked) {
    // Many options on one line, to show that they don't disturb each other. --frames and --forever
    // can't join in because they exclude --until, nor can --verbose because it excludes --quiet.
    // The --quick inside the --exec value belongs to the command and must not be taken for an
    // option of its own.
    Options o = Good({"--every", "300", "--until", "2031-02-28 07:00:30", "--name", "a/%n.jpg", "--latest",
                      "/www/latest.jpg", "--exec", "upload --quick", "--shell", "--late", "catch-up", "--align",
                      "--on-error", "continue", "--wait-for-host", "30", "--quiet"});
    EXPECT_EQ(o.end, End::Until);
    EXPECT_TRUE(o.until.hasDate);
    EXPECT_EQ(o.until.year, 2031);
    EXPECT_EQ(o.until.month, 2);
    EXPECT_EQ(o.until.day, 28);
    EXPECT_EQ(o.until.hour, 7);
    EXPECT_EQ(o.until.minute, 0);
    EXPECT_EQ(o.until.second, 30);
    // The time is kept as typed next to its parsed fields.
    EXPECT_EQ(o.untilText, "2031-02-28 07:00:30");
    EXPECT_EQ(o.pattern, "a/%n.jpg");
    EXPECT_EQ(o.latest, "/www/latest.jpg");
    EXPECT_EQ(o.exec, "upload --quick");
    EXPECT_TRUE(o.shell && o.align && o.quiet);
    EXPECT_EQ(o.late, LatePolicy::CatchUp);
    EXPECT_EQ(o.onError, ErrorPolicy::Continue);
    EXPECT_EQ(o.waitForHostMs, 30000);
}

TEST(Options, UntilForms) {
    struct Case {
        const char* text;
        // When false, the row expects year, month and day to be 0.
        bool hasDate;
        int year, month, day, hour, minute, second;
    };
    // The hour may have one digit, but the minutes need two: 7:05 is good and 12:5 is a bad line
    // below. Seconds left out become 0, and a date is joined to its time by a space or a T. 2028
    // is a leap year, so its February 29th stands, while that of 2030 is refused.
    const Case cases[] = {
        {"07:00", false, 0, 0, 0, 7, 0, 0},
        {"7:05", false, 0, 0, 0, 7, 5, 0},
        {"23:59:59", false, 0, 0, 0, 23, 59, 59},
        {"2030-12-31 00:00", true, 2030, 12, 31, 0, 0, 0},
        {"2028-02-29T12:30:05", true, 2028, 2, 29, 12, 30, 5},
    };
    for (const Case& c : cases) {
        Options o = Good({"--every", "1", "--until", c.text});
        EXPECT_EQ(o.until.hasDate, c.hasDate) << c.text;
        // Compared as tuples, so a mismatch prints all six numbers of both sides at once.
        EXPECT_EQ(std::make_tuple(o.until.year, o.until.month, o.until.day, o.until.hour, o.until.minute,
                                  o.until.second),
                  std::make_tuple(c.year, c.month, c.day, c.hour, c.minute, c.second))
            << c.text;
    }
}

TEST(Options, FramesAndForever) {
    // --frames comes before --every here, as the order of options must not matter.
    Options o = Good({"--frames", "20", "--every", "1"});
    EXPECT_EQ(o.end, End::Frames);
    EXPECT_EQ(o.frames, 20);
    // Asking for --forever gives the same end as naming no end at all.
    EXPECT_EQ(Good({"--every", "1", "--forever"}).end, End::Forever);
}

TEST(Options, HelpAndVersionWinWherever) {
    // A bad value earlier on the line must not end the parse before --help is seen: '--every x'
    // alone would be an error. Help also wins over version, even when --version comes first.
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"--every", "x", "--help"}, Args{"--version", "-h"}}) {
        EXPECT_EQ(ParseOptions(args).what, ParsedLine::Help);
    }
    // The same holds for --version, here after a bad value and after an unknown option.
    for (const Args& args : {Args{"--version"}, Args{"--every", "x", "--version"}, Args{"--bogus", "--version"}}) {
        EXPECT_EQ(ParseOptions(args).what, ParsedLine::Version);
    }
}

TEST(Options, BadLinesSayWhatIsWrong) {
    // Errors are compared in full, so a change to the parser's wording or to a limit it quotes has
    // to be made here as well. These two strings hold the shared beginnings, and each row adds the
    // refused value in quotes, exactly as typed, spaces included.
    const std::string every = "--every needs 0.1 to 86400 seconds (at most three decimals), or 5s, 2m, 1h, not ";
    const std::string until = "--until needs a local time as HH:MM[:SS] or YYYY-MM-DD HH:MM[:SS], not ";
    // Several rows sit one step outside a limit: 0.09 is 90 ms, 86400.001 is 86400001 ms. A value
    // such as -1 is still taken as the option's value, not as another option. In the --latest rows
    // the default pattern can yield 20240309/070509-0007.jpg, and out/latest-2.jpg counts as a
    // name that the pattern out/latest.jpg can lead to. ./www/../out//0002.jpg is compared as
    // out/0002.jpg but quoted as typed. --latest may also precede --name, so the two can only be
    // compared once the whole line is read.
    const std::pair<Args, std::string> cases[] = {
        {{}, "--every is required"},
        {{"--frames", "3"}, "--every is required"},
        {{"--every"}, "--every needs a value"},
        {{"--every", "0"}, every + "'0'"},
        {{"--every", "0.09"}, every + "'0.09'"},
        {{"--every", "86400.001"}, every + "'86400.001'"},
        {{"--every", "1.2345"}, every + "'1.2345'"},
        {{"--every", "-1"}, every + "'-1'"},
        {{"--every", "1e3"}, every + "'1e3'"},
        {{"--every", "1."}, every + "'1.'"},
        {{"--every", ".5"}, every + "'.5'"},
        {{"--every", ""}, every + "''"},
        {{"--every", " 1"}, every + "' 1'"},
        {{"--every", "5x"}, every + "'5x'"},
        {{"--every", "s"}, every + "'s'"},
        {{"--every", "5ss"}, every + "'5ss'"},
        {{"--every", "5 m"}, every + "'5 m'"},
        {{"--every", "1.5.m"}, every + "'1.5.m'"},
        {{"--every", "25h"}, every + "'25h'"},
        {{"--every", "0.05s"}, every + "'0.05s'"},
        {{"--every", "5M"}, every + "'5M'"},
        {{"--every", "1", "--quiet", "--verbose"}, "--quiet and --verbose exclude each other"},
        {{"--every", "1", "--json=yes"}, "--json takes no value"},
        {{"--every", "1", "--every", "2"}, "--every is given twice"},
        {{"--every", "1", "--frames", "0"}, "--frames needs a whole number from 1 to 1000000000, not '0'"},
        {{"--every", "1", "--frames", "2.5"}, "--frames needs a whole number from 1 to 1000000000, not '2.5'"},
        {{"--every", "1", "--frames", "1000000001"},
         "--frames needs a whole number from 1 to 1000000000, not '1000000001'"},
        {{"--every", "1", "--until", "24:00"}, until + "'24:00'"},
        {{"--every", "1", "--until", "12:60"}, until + "'12:60'"},
        {{"--every", "1", "--until", "12:5"}, until + "'12:5'"},
        {{"--every", "1", "--until", "12:00:61"}, until + "'12:00:61'"},
        {{"--every", "1", "--until", "noon"}, until + "'noon'"},
        {{"--every", "1", "--until", "2030-02-29 10:00"}, until + "'2030-02-29 10:00'"},
        {{"--every", "1", "--until", "2030-13-01 10:00"}, until + "'2030-13-01 10:00'"},
        {{"--every", "1", "--until", "2030-12-01"}, until + "'2030-12-01'"},
        {{"--every", "1", "--until", "2030-12-01 10:00 "}, until + "'2030-12-01 10:00 '"},
        {{"--every", "1", "--frames", "2", "--until", "10:00"}, "--frames, --until and --forever exclude each other"},
        {{"--every", "1", "--forever", "--frames", "2"}, "--frames, --until and --forever exclude each other"},
        {{"--every", "1", "--late", "later"}, "--late needs 'skip' or 'catch-up', not 'later'"},
        {{"--every", "1", "--on-error", "ignore"}, "--on-error needs 'stop' or 'continue', not 'ignore'"},
        {{"--every", "1", "--wait-for-host", "-3"}, "--wait-for-host needs seconds from 0 to 86400, not '-3'"},
        {{"--every", "1", "--name", "a/%Q.jpg"}, "--name 'a/%Q.jpg': unknown field %Q"},
        {{"--every", "1", "--name", "frames/"}, "--name 'frames/': the pattern names a folder, not a file"},
        {{"--every", "1", "--latest", ""}, "--latest needs a file name"},
        {{"--every", "1", "--exec", "  "}, "--exec needs a command"},
        {{"--every", "1", "--shell"}, "--shell goes with --exec"},
        {{"--every", "1", "--max-hooks", "2"}, "--max-hooks goes with --exec"},
        {{"--every", "1", "--hooks-at-end", "stop"}, "--hooks-at-end goes with --exec"},
        {{"--every", "1", "--ignore-hook-failures"}, "--ignore-hook-failures goes with --exec"},
        {{"--every", "1", "--exec", "x", "--max-hooks", "0"}, "--max-hooks needs a whole number from 1 to 100, not '0'"},
        {{"--every", "1", "--exec", "x", "--max-hooks", "101"},
         "--max-hooks needs a whole number from 1 to 100, not '101'"},
        {{"--every", "1", "--exec", "x", "--max-hooks", "-1"}, "--max-hooks needs a whole number from 1 to 100, not '-1'"},
        {{"--every", "1", "--exec", "x", "--hooks-at-end", "kill"},
         "--hooks-at-end needs 'leave', 'wait' or 'stop', not 'kill'"},
        {{"--every", "1", "--exec", "x", "--ignore-hook-failures=yes"}, "--ignore-hook-failures takes no value"},
        {{"--every", "1", "--quiet=yes"}, "--quiet takes no value"},
        {{"--every", "1", "--fast"}, "unknown option '--fast'"},
        {{"--every", "1", "-q"}, "unknown option '-q'"},
        {{"--every", "1", "20"}, "unexpected argument '20'"},
        {{"--every", "1", "--name", "out/latest.jpg", "--latest", "out/latest.jpg"},
         "--latest 'out/latest.jpg' is a name a frame could be filed under (--name 'out/latest.jpg')"},
        {{"--every", "1", "--latest", "out/latest-2.jpg", "--name", "out/latest.jpg"},
         "--latest 'out/latest-2.jpg' is a name a frame could be filed under (--name 'out/latest.jpg')"},
        {{"--every", "1", "--name", "out/%04n.jpg", "--latest", "out/0001.jpg"},
         "--latest 'out/0001.jpg' is a name a frame could be filed under (--name 'out/%04n.jpg')"},
        {{"--every", "1", "--name", "out/%04n.jpg", "--latest", "./www/../out//0002.jpg"},
         "--latest './www/../out//0002.jpg' is a name a frame could be filed under (--name 'out/%04n.jpg')"},
        {{"--every", "1", "--latest", "20240309/070509-0007.jpg"},
         "--latest '20240309/070509-0007.jpg' is a name a frame could be filed under (--name "
         "'%Y%m%d/%H%M%S-%04n.jpg')"},
    };
    for (const auto& [args, error] : cases) {
        ParsedLine line = ParseOptions(args);
        EXPECT_EQ(line.what, ParsedLine::Bad) << ::testing::PrintToString(args);
        EXPECT_EQ(line.error, error) << ::testing::PrintToString(args);
    }
}

// --latest and --name compared as the paths they lead to.
TEST(Options, LatestThatAFrameCouldBeFiledUnderIsRefused) {
    // Lets the rows spell one place both as an absolute and as a relative path. They hold only
    // while the working directory stays the same until ParseOptions runs.
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        std::string pattern, latest;
        bool refused;
    };
    // Frame numbers start at 1, which is why 0000 is free for --latest though it fits %04n in
    // form. The folder counts as well as the file name: www/latest.jpg doesn't clash with
    // out/latest.jpg. Names that differ only in case clash on Windows and nowhere else.
    const Case cases[] = {
        {"out/%04n.jpg", here + "/out/0003.jpg", true},
        {here + "/out/%04n.jpg", "out/0003.jpg", true},
        {"out/%04n.jpg", "out/latest.jpg", false},
        {"out/%04n.jpg", "out/0000.jpg", false},
        {"out/latest.jpg", "www/latest.jpg", false},
        {"out/latest.jpg", "latest.jpg", false},
#if defined(_WIN32)
        {"out/%04n.jpg", "OUT\\0001.JPG", true},  // one name on Windows
#else
        {"out/%04n.jpg", "OUT/0001.JPG", false},
#endif
    };
    for (const Case& c : cases) {
        ParsedLine line = ParseOptions({"--every", "1", "--name", c.pattern, "--latest", c.latest});
        // Only the outcome is checked here; the wording is covered by the bad lines above.
        EXPECT_EQ(line.what, c.refused ? ParsedLine::Bad : ParsedLine::Run) << c.pattern << " " << c.latest;
    }
}

// Options a face fills in itself (quenby-web) meet the same bounds as the
// command line's, each problem naming its setting.
TEST(Options, CheckOptionsNamesTheSettingAtFault) {
    struct Case {
        const char* what;
        // Changes an otherwise good set of options; fault names the setting that must then be
        // blamed, or is empty if the options should still pass.
        std::function<void(Options&)> set;
        std::optional<Setting> fault;
    };
    // 99 and 86400001 are each one millisecond out of range. 'no frames' sets only the end, so it
    // relies on the default frame count being out of range. The row after it has a count of -1 but
    // keeps the default end, and passes because the count matters only when the run ends by
    // frames.
    const Case cases[] = {
        {"good", [](Options&) {}, std::nullopt},
        {"every below 0.1 s", [](Options& o) { o.everyMs = 99; }, Setting::Every},
        {"every above a day", [](Options& o) { o.everyMs = 86'400'001; }, Setting::Every},
        {"no frames", [](Options& o) { o.end = End::Frames; }, Setting::Frames},
        {"a frame count the run does not end by", [](Options& o) { o.frames = -1; }, std::nullopt},
        {"an hour 24", [](Options& o) {
             o.end = End::Until;
             o.until.hour = 24;
         }, Setting::Until},
        {"February 30th", [](Options& o) {
             o.end = End::Until;
             // Filled by position: hasDate, year, month, day, hour, minute, second. Reordering the
             // struct's numbers would still compile and quietly change the case.
             o.until = UntilTime{true, 2030, 2, 30, 10, 0, 0};
         }, Setting::Until},
        {"an unknown field", [](Options& o) { o.pattern = "a/%Q.jpg"; }, Setting::Pattern},
        {"latest a frame's name", [](Options& o) {
             o.pattern = "out/%04n.jpg";
             o.latest = "out/0001.jpg";
         }, Setting::Latest},
        {"a wait of more than a day", [](Options& o) { o.waitForHostMs = 86'400'001; }, Setting::WaitForHost},
        {"no hook at once", [](Options& o) { o.maxHooks = 0; }, Setting::MaxHooks},
        {"a hundred and one hooks at once", [](Options& o) { o.maxHooks = 101; }, Setting::MaxHooks},
    };
    for (const Case& c : cases) {
        Options o;
        // Set before c.set runs, so that a row can replace it; the other way round, the two
        // interval rows would be overwritten with a good value.
        o.everyMs = 1000;
        c.set(o);
        std::optional<OptionsProblem> problem = CheckOptions(o);
        EXPECT_EQ(problem.has_value(), c.fault.has_value()) << c.what;
        // EXPECT doesn't stop the test, so both must be known to hold a value before they are
        // dereferenced. If just one does, the check above has already failed.
        if (problem && c.fault) {
            EXPECT_EQ(problem->setting, *c.fault) << c.what;
            EXPECT_FALSE(problem->words.empty()) << c.what;
        }
    }
}

TEST(Options, SecondsAsWritten) {
    // Milliseconds back to seconds in the shortest form: no point for whole seconds and no zeros
    // at the end (500 gives 0.5, not 0.500), while the zeros inside 2.005 stay.
    EXPECT_EQ(SecondsText(60000), "60");
    EXPECT_EQ(SecondsText(500), "0.5");
    EXPECT_EQ(SecondsText(1250), "1.25");
    EXPECT_EQ(SecondsText(2005), "2.005");
    EXPECT_EQ(SecondsText(0), "0");
}

}  // namespace
}  // namespace quenby::lapse
