// Frame names from their pattern: every field, the frame number's widths,
// the numbered names for taken ones, and the patterns refused.
#include "common/lapse/frame_name.h"

#include <gtest/gtest.h>

namespace quenby::lapse {
namespace {

// Saturday 2024-03-09 07:05:09, day 69 of the year.
std::tm Morning() {
    std::tm t{};
    // tm_year counts from 1900, so 124 is 2024, and tm_mon counts from 0, so 2 is March.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 9;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    // Nothing here normalises the struct, so the weekday and the day of the year are set by hand
    // and must be changed along with the date. Sunday is 0, which makes Saturday 6.
    t.tm_wday = 6;
    // Counted from 0 at January 1: 31 + 29 + 8 = 68 in a leap year, which %j prints one higher, as
    // 069.
    t.tm_yday = 68;
    return t;
}

TEST(FrameName, Expansion) {
    const std::tuple<const char*, std::int64_t, const char*> cases[] = {
        {"%Y%m%d/%H%M%S-%04n.jpg", 7, "20240309/070509-0007.jpg"},
        {"%n.jpg", 12345, "12345.jpg"},
        {"%04n.jpg", 12345, "12345.jpg"},  // a width is the least, not the most
        {"%4n|%1n|%9n", 42, "0042|42|000000042"},
        {"%y-%j %I%p", 1, "24-069 07AM"},
        {"%a %A %b %B", 1, "Sat Saturday Mar March"},
        {"%F", 1, "2024-03-09"},
        {"100%% %n%%", 3, "100% 3%"},
        {"plain.jpg", 3, "plain.jpg"},
        {"/srv/lapse/%Y-%m-%d/%H%M-%04n.jpg", 1, "/srv/lapse/2024-03-09/0705-0001.jpg"},
    };
    for (const auto& [pattern, number, name] : cases) {
        EXPECT_EQ(CheckPattern(pattern), "") << pattern;
        EXPECT_EQ(ExpandPattern(pattern, Morning(), Morning(), number), name) << pattern;
    }
}

// Friday 2024-03-08 21:30:00, day 68: the evening a night's run began.
std::tm Evening() {
    std::tm t = Morning();
    t.tm_mday = 8;
    t.tm_hour = 21;
    t.tm_min = 30;
    t.tm_sec = 0;
    t.tm_wday = 5;
    t.tm_yday = 67;
    return t;
}

// Fields within %{start:...} are of the run's start, so that a night's
// frames share one folder across midnight.
TEST(FrameName, RunStartFields) {
    const std::pair<const char*, const char*> cases[] = {
        {"%{start:%F}/%04n-%H%M.jpg", "2024-03-08/0007-0705.jpg"},
        {"%{start:%Y%m%d-%H%M%S}/%F.jpg", "20240308-213000/2024-03-09.jpg"},
        {"%{start:%y %j %I%p %a %A %b %B}", "24 068 09PM Fri Friday Mar March"},
        {"%{start:night-%d}/%d", "night-08/09"},
        {"%{start:100%% %H}/%n", "100% 21/7"},
        {"%{start:%H}}%H", "21}07"},  // the first "}" closes it
        {"{start:%H}", "{start:07}"},
    };
    for (const auto& [pattern, name] : cases) {
        EXPECT_EQ(CheckPattern(pattern), "") << pattern;
        EXPECT_EQ(ExpandPattern(pattern, Morning(), Evening(), 7), name) << pattern;
    }
}

TEST(FrameName, AfternoonAndMidnightHours) {
    std::tm t = Morning();
    t.tm_hour = 0;
    EXPECT_EQ(ExpandPattern("%H %I %p", t, t, 1), "00 12 AM");
    t.tm_hour = 12;
    EXPECT_EQ(ExpandPattern("%H %I %p", t, t, 1), "12 12 PM");
    t.tm_hour = 23;
    EXPECT_EQ(ExpandPattern("%H %I %p", t, t, 1), "23 11 PM");
}

TEST(FrameName, PatternsRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "the pattern is empty"},
        {"frames/", "the pattern names a folder, not a file"},
        {"frames\\", "the pattern names a folder, not a file"},
        {"frame%", "the pattern ends in a lone %"},
        {"frame%04", "the pattern ends in an unfinished field %04"},
        {"%Q.jpg", "unknown field %Q"},
        {"%s.jpg", "unknown field %s"},
        {"%T.jpg", "unknown field %T"},
        {"%0n.jpg", "the width of %0n must be 1 to 9"},
        {"%00n.jpg", "the width of %00n must be 1 to 9"},
        {"%10n.jpg", "the width of %10n must be 1 to 9"},
        {"%010n.jpg", "the width of %010n must be 1 to 9"},
        {"%04d.jpg", "only %n takes a width, not %04d"},
        {"%{start:%F", "the pattern ends in an unfinished field %{start:%F"},
        {"%{start:%F/%n.jpg", "a %{start:...} field holds time fields only, not %n"},
        {"%{start:%F}/%{start:%04n}.jpg", "a %{start:...} field holds time fields only, not %04n"},
        {"%{start:%Q}.jpg", "unknown field %Q"},
        {"%{start:%02H}.jpg", "only %n takes a width, not %02H"},
        {"%{start:}/%n.jpg", "%{start:} names no time field"},
        {"%{start:night}/%n.jpg", "%{start:night} names no time field"},
        {"%{start:%{start:%F}}.jpg", "a %{start:...} field cannot hold another"},
        {"%{stop:%F}/%n.jpg", "unknown field %{stop:%F}"},
        {"%{start}/%n.jpg", "unknown field %{start}"},
        {"%{start%F/%n.jpg", "unknown field %{start%F/%n.jpg"},
    };
    for (const auto& [pattern, problem] : cases) EXPECT_EQ(CheckPattern(pattern), problem) << pattern;
}

// A picture filed on its own counts %n in one folder: the pictures there.
TEST(FrameName, ShotPatternsKeepTheNumberInTheFilesName) {
    struct Case {
        const char* pattern;
        NumberAt at;
        const char* problem;
    };
    const char* inFolder = "%n counts the pictures of one folder, so it goes in the file's name, not a folder's";
    const Case cases[] = {
        {"shot.jpg", NumberAt::Nowhere, ""},
        {"%Y%m%d/%H%M%S.jpg", NumberAt::Nowhere, ""},
        {"100%%n/shot.jpg", NumberAt::Nowhere, ""},  // "%%" then "n": no number
        {"shot-%n.jpg", NumberAt::Name, ""},
        {"%F/shot-%04n.jpg", NumberAt::Name, ""},
        {"C:\\shots\\%n.jpg", NumberAt::Name, ""},
        {"%n/shot.jpg", NumberAt::Folder, inFolder},
        {"a/%n-b/%n.jpg", NumberAt::Folder, inFolder},
        {"%04n\\shot.jpg", NumberAt::Folder, inFolder},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckPattern(c.pattern), "") << c.pattern;
        EXPECT_EQ(WhereNumberIs(c.pattern), c.at) << c.pattern;
        EXPECT_EQ(CheckShotPattern(c.pattern), c.problem) << c.pattern;
    }
    // CheckPattern's refusals come first.
    EXPECT_EQ(CheckShotPattern("%n/%Q.jpg"), "unknown field %Q");
    EXPECT_EQ(CheckShotPattern(""), "the pattern is empty");
}

// A pattern without the frame number or the seconds is allowed: names that
// come out the same are told apart by the numbered names.
TEST(FrameName, NumberedNamesGoBeforeTheExtension) {
    // The extension starts at the last dot of the last path component, so b.tar.gz is split before
    // .gz and the dot in a.d/b doesn't count. A leading dot, as in .hidden, starts no extension. A
    // backslash ends a folder as a slash does, on every platform.
    const std::tuple<const char*, int, const char*> cases[] = {
        {"a/b.jpg", 1, "a/b-1.jpg"},
        {"a/b.jpg", 12, "a/b-12.jpg"},
        {"b", 2, "b-2"},
        {"a.d/b", 1, "a.d/b-1"},
        {"a/.hidden", 1, "a/.hidden-1"},
        {"a/b.tar.gz", 1, "a/b.tar-1.gz"},
        {"C:\\x.y\\b", 1, "C:\\x.y\\b-1"},
    };
    for (const auto& [name, n, numbered] : cases) EXPECT_EQ(NumberedName(name, n), numbered) << name;
}

// Whether --latest could be a frame's name: any time, any number, and the
// numbered names a taken name leads to.
TEST(FrameName, CouldBeFiledAs) {
    struct Case {
        const char* pattern;
        const char* name;
        bool could;
    };
    const Case cases[] = {
        {"out/latest.jpg", "out/latest.jpg", true},
        {"out/latest.jpg", "out/latest-1.jpg", true},
        {"out/latest.jpg", "out/latest-9999.jpg", true},
        {"out/latest.jpg", "out/latest-10000.jpg", false},  // never numbered that far
        {"out/latest.jpg", "out/latest-01.jpg", false},
        {"out/latest.jpg", "out/latest-0.jpg", false},
        {"out/latest.jpg", "out/latest.jpeg", false},
        {"out/latest.jpg", "www/latest.jpg", false},
        {"out/latest.jpg", "out/Latest.jpg", false},
        {"out/%04n.jpg", "out/0001.jpg", true},
        {"out/%04n.jpg", "out/0001-3.jpg", true},
        {"out/%04n.jpg", "out/12345.jpg", true},
        {"out/%04n.jpg", "out/0000.jpg", false},  // frames count from 1
        {"out/%04n.jpg", "out/001.jpg", false},
        {"out/%04n.jpg", "out/012345.jpg", false},
        {"out/%04n.jpg", "out/latest.jpg", false},
        {"out/%n.jpg", "out/7.jpg", true},
        {"out/%n.jpg", "out/07.jpg", false},
        {"out/%n%n.jpg", "out/123.jpg", true},
        {"%Y%m%d/%H%M%S-%04n.jpg", "20240309/070509-0007.jpg", true},
        {"%Y%m%d/%H%M%S-%04n.jpg", "20241309/070509-0007.jpg", false},  // month 13
        {"%Y%m%d/%H%M%S-%04n.jpg", "20240309/240509-0007.jpg", false},  // hour 24
        {"%Y%m%d/%H%M%S-%04n.jpg", "latest.jpg", false},
        {"%y%I%M%S%j.jpg", "99125960366.jpg", true},
        {"%y%I%M%S%j.jpg", "99125960367.jpg", false},
        {"%F %a %B %p.jpg", "2024-03-09 Sat March PM.jpg", true},
        {"%F %a %B %p.jpg", "2024-03-09 Sat Mar PM.jpg", false},
        {"%F %a %B %p.jpg", "2024-03-09 Sat March XM.jpg", false},
        {"%A %b.jpg", "Wednesday Sep.jpg", true},
        {"%A %b.jpg", "Wed Sep.jpg", false},
        {"100%% %n.jpg", "100% 3.jpg", true},
        {"a/.hidden", "a/.hidden-1", true},
        {"a/%n", "a/3-2", true},
        {"%{start:%F}/%04n.jpg", "2024-03-08/0001.jpg", true},
        {"%{start:%F}/%04n.jpg", "2024-03-32/0001.jpg", false},  // day 32
        {"%{start:%F}/%04n.jpg", "latest.jpg", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CouldBeFiledAs(c.pattern, c.name, false), c.could) << c.pattern << " " << c.name;
    EXPECT_TRUE(CouldBeFiledAs("Out/Latest.jpg", "out/LATEST-2.JPG", true));
    EXPECT_TRUE(CouldBeFiledAs("%a%p.jpg", "SATam.jpg", true));
    EXPECT_FALSE(CouldBeFiledAs("%a%p.jpg", "SATam.jpg", false));
}

}  // namespace
}  // namespace quenby::lapse
