#include "lapse/options.h"

#include "common/lapse/frame_name.h"
#include "common/narrow_path.h"
#include "common/option_walk.h"

#include <set>

namespace quenby::lapse {

std::string Usage() {
    return
        "Usage: quenby-lapse --every TIME [--frames N | --until TIME | --forever] [options]\n"
        "Takes a picture through the Quenby host every TIME and files each one under a name of its own.\n"
        "\n"
        "  --every TIME           time from one frame to the next: seconds from 0.1 to 86400, decimals\n"
        "                         allowed (0.5), or with a unit: 5s, 2m, 1.5h; below 0.6 s every frame is\n"
        "                         late (the host is asked every 0.5 s whether its picture is saved)\n"
        "  --frames N             stop after N frames (a failed one counts, and a slot passed while the host\n"
        "                         was gone)\n"
        "  --until TIME           take no frame at or after TIME, local time: HH:MM[:SS] (the next one)\n"
        "                         or YYYY-MM-DD HH:MM[:SS]\n"
        "  --forever              run until stopped (the default)\n"
        "  --name PATTERN         where each frame goes (default " +
        std::string(kDefaultPattern) +
        "): of the frame's\n"
        "                         local start time %Y %y %m %d %H %I %M %S %p %j %a %A %b %B %F, the same\n"
        "                         of the run's start within %{start:...} (%{start:%F}: one folder for a\n"
        "                         night), the frame number %n (%04n: four digits, zero-padded), and %% for\n"
        "                         a percent sign; a name already taken gets -1, -2 ... before its extension\n"
        "  --latest FILE          keep the newest frame also in FILE, replaced in one step; not a name\n"
        "                         a frame could be filed under, in a folder that exists; it may be a hard\n"
        "                         link to the frame\n"
        "  --exec CMD             run CMD after each frame, with QUENBY_PATH (absolute), QUENBY_FRAME and\n"
        "                         QUENBY_RESULT set (74 and an empty path for a frame not filed, whose\n"
        "                         picture stays at QUENBY_HOST_PATH); CMD is split at spaces and run\n"
        "                         without a shell\n"
        "  --shell                run CMD through the shell (/bin/sh -c, or cmd /c on Windows)\n"
        "  --max-hooks N          run at most N commands at once (1 to 100, default 4); a frame whose\n"
        "                         command would be one more runs none, and says so\n"
        "  --hooks-at-end leave|wait|stop\n"
        "                         commands still running when the run is over get 10 s, then are left to\n"
        "                         finish on their own (the default), or stopped with all they started;\n"
        "                         or are waited for, however long they take\n"
        "  --ignore-hook-failures a command that failed leaves the exit status alone\n"
        "  --late skip|catch-up   when a frame runs past the next slot: drop the missed slots (the default),\n"
        "                         or take one frame at once and then go on with the grid\n"
        "  --align                put the frames on the clock, counted from local midnight: with\n"
        "                         --every 300 at :00, :05, :10 ...\n"
        "  --on-error stop|continue\n"
        "                         end at the first failed frame (the default), or go on: a busy camera is\n"
        "                         tried again every second within the slot, a host that is gone is waited for\n"
        "                         until the last slot of --frames or --until\n"
        "  --wait-for-host SECONDS  at the start, wait up to so long for the host and its camera\n"
        "  --quiet                print nothing but errors\n"
        "  --verbose              also print each hook that ended well\n"
        "  --json                 print one JSON object a frame on standard output (one line each); the\n"
        "                         first and last lines go to standard error\n"
        "  -h, --help             show this text\n"
        "  --version              show the version\n"
        "\n"
        "Ctrl+C (SIGTERM, SIGHUP) ends the run after the frame under way; a second one abandons that frame\n"
        "at once. A signal ignored when the run starts (nohup) stays ignored, for the --exec command too.\n"
        "A run whose standard output cannot be written any more ends after the frame under way.\n"
        "Exit status: 0 when done or stopped, the camera's result code when a failed frame ended the run,\n"
        "74 when a frame could not be filed or FILE not replaced (with --on-error continue too, once the run\n"
        "ends) or standard output could not be written, 69 when the run came to its end without a frame,\n"
        "123 when a command of --exec failed (ended with a status other than 0 or by a signal, could not\n"
        "start, or did not run for --max-hooks; one left running does not count) unless\n"
        "--ignore-hook-failures, 130 when a second Ctrl+C abandoned the frame under way, 64 for a bad\n"
        "command line or a folder of FILE that does not exist.\n";
}

namespace {

// Compares plain characters, so the locale has no say and a negative char does no harm.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Seconds as "12", "0.5" or "1.250": whole digits, then up to three decimals.
bool ParseMs(const std::string& text, std::int64_t* ms) {
    std::size_t i = 0;
    std::int64_t whole = 0;
    // A digit must come first, which refuses ".5" as well as any sign.
    if (text.empty() || !IsDigit(text[0])) return false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        whole = whole * 10 + (text[i] - '0');
        // Tested after each digit, so the number cannot overflow however long the text is. The
        // limit also leaves room for ParseSpan to multiply by 3600.
        if (whole > 1'000'000'000) return false;
    }
    std::int64_t fraction = 0;
    int decimals = 0;
    if (i < text.size() && text[i] == '.') {
        // A point needs a digit after it: "5." is refused.
        if (++i == text.size()) return false;
        for (; i < text.size() && IsDigit(text[i]); ++i) {
            // A fourth decimal is refused, not rounded, so a value is either kept exactly or
            // turned down.
            if (++decimals > 3) return false;
            fraction = fraction * 10 + (text[i] - '0');
        }
    }
    // Anything left over, such as a letter or a second point, makes the whole text invalid.
    if (i != text.size()) return false;
    // Fills the decimals up to thousandths: "0.5" has read 5 with one decimal, which becomes 50
    // and then 500 ms.
    for (; decimals < 3; ++decimals) fraction *= 10;
    *ms = whole * 1000 + fraction;
    return true;
}

// A span as "90", "1.5", "5s", "2m" or "1h": a number of seconds, or of the
// unit after it.
bool ParseSpan(const std::string& text, std::int64_t* ms) {
    static const std::pair<char, std::int64_t> kUnits[] = {{'s', 1}, {'m', 60}, {'h', 3600}};
    for (const auto& [suffix, seconds] : kUnits) {
        // A lone "s" is not taken as a unit without a number; it falls through to ParseMs, which
        // refuses it.
        if (text.size() > 1 && text.back() == suffix) {
            std::int64_t count = 0;
            // The number before the unit may have decimals: "1.5h" gives 1500 ms for the 1.5,
            // times 3600 makes 5400000 ms.
            if (!ParseMs(text.substr(0, text.size() - 1), &count)) return false;
            *ms = count * seconds;
            return true;
        }
    }
    return ParseMs(text, ms);
}

bool ParseCount(const std::string& text, std::int64_t* count) {
    // Ten digits are enough for kMostFrames and cannot overflow 64 bits. Leading zeros count
    // towards the ten.
    if (text.empty() || text.size() > 10) return false;
    std::int64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    *count = value;
    return true;
}

ParsedLine Bad(std::string error) {
    ParsedLine line;
    line.what = ParsedLine::Bad;
    line.error = std::move(error);
    return line;
}

}  // namespace

ParsedLine ParseOptions(const std::vector<std::string>& args) {
    static const std::set<std::string> kFlags = {"--forever", "--shell", "--align", "--quiet", "--verbose",
                                                 "--json", "--ignore-hook-failures"};
    static const std::set<std::string> kValued = {"--every",         "--frames",    "--until",     "--name",
                                                  "--latest",        "--exec",      "--late",      "--on-error",
                                                  "--wait-for-host", "--max-hooks", "--hooks-at-end"};
    // What only a command of --exec makes sense with.
    static const char* const kForHooks[] = {"--shell", "--max-hooks", "--hooks-at-end", "--ignore-hook-failures"};
    ParsedLine line;
    Options& o = line.options;
    bool everyGiven = false;
    int ends = 0;
    std::set<std::string> given;
    // The walk hands each option on here, each at most once.
    auto take = [&](const common::Given& option) -> std::string {
        const std::string& name = option.name;
        const std::string& value = option.value;
        given.insert(name);
        if (name == "--every") {
            everyGiven = true;
            if (!ParseSpan(value, &o.everyMs) || !CheckEvery(o.everyMs).empty()) {
                return "--every needs 0.1 to 86400 seconds (at most three decimals), or 5s, 2m, 1h, not '" + value +
                       "'";
            }
        } else if (name == "--frames") {
            if (!ParseCount(value, &o.frames) || !CheckFrames(o.frames).empty()) {
                return "--frames needs a whole number from 1 to 1000000000, not '" + value + "'";
            }
            o.end = End::Frames;
            ++ends;
        } else if (name == "--until") {
            if (!ParseUntilTime(value, &o.until)) {
                return std::string("--until needs a local time as ") + kUntilForms + ", not '" + value + "'";
            }
            o.untilText = value;
            o.end = End::Until;
            ++ends;
        } else if (name == "--forever") {
            o.end = End::Forever;
            ++ends;
        } else if (name == "--name") {
            std::string problem = CheckPattern(value);
            if (!problem.empty()) return "--name '" + value + "': " + problem;
            o.pattern = value;
        } else if (name == "--latest") {
            if (value.empty()) return "--latest needs a file name";
            o.latest = value;
        } else if (name == "--exec") {
            if (value.find_first_not_of(" \t") == std::string::npos) return "--exec needs a command";
            o.exec = value;
        } else if (name == "--shell") {
            o.shell = true;
        } else if (name == "--late") {
            if (value == "skip") {
                o.late = LatePolicy::Skip;
            } else if (value == "catch-up") {
                o.late = LatePolicy::CatchUp;
            } else {
                return "--late needs 'skip' or 'catch-up', not '" + value + "'";
            }
        } else if (name == "--align") {
            o.align = true;
        } else if (name == "--on-error") {
            if (value == "stop") {
                o.onError = ErrorPolicy::Stop;
            } else if (value == "continue") {
                o.onError = ErrorPolicy::Continue;
            } else {
                return "--on-error needs 'stop' or 'continue', not '" + value + "'";
            }
        } else if (name == "--wait-for-host") {
            if (!ParseMs(value, &o.waitForHostMs) || !CheckWaitForHost(o.waitForHostMs).empty()) {
                return "--wait-for-host needs seconds from 0 to 86400, not '" + value + "'";
            }
        } else if (name == "--max-hooks") {
            if (!ParseCount(value, &o.maxHooks) || !CheckMaxHooks(o.maxHooks).empty()) {
                return "--max-hooks needs a whole number from 1 to 100, not '" + value + "'";
            }
        } else if (name == "--hooks-at-end") {
            if (value == "leave") {
                o.hooksAtEnd = HooksAtEnd::Leave;
            } else if (value == "wait") {
                o.hooksAtEnd = HooksAtEnd::Wait;
            } else if (value == "stop") {
                o.hooksAtEnd = HooksAtEnd::Stop;
            } else {
                return "--hooks-at-end needs 'leave', 'wait' or 'stop', not '" + value + "'";
            }
        } else if (name == "--ignore-hook-failures") {
            o.hookFailuresCount = false;
        } else if (name == "--quiet") {
            o.quiet = true;
        } else if (name == "--verbose") {
            o.verbose = true;
        } else if (name == "--json") {
            o.json = true;
        }
        return "";
    };
    std::vector<common::Option> table;
    for (const std::string& name : kFlags) table.push_back(common::Flag(name, take).Once());
    for (const std::string& name : kValued) table.push_back(common::Valued(name, take).Once());
    common::Walked walked = common::WalkOptions(args, table);
    if (walked.what != common::Walked::Run) {
        ParsedLine asked;
        asked.what = walked.what == common::Walked::Help      ? ParsedLine::Help
                     : walked.what == common::Walked::Version ? ParsedLine::Version
                                                              : ParsedLine::Bad;
        asked.error = walked.error;
        return asked;
    }
    if (!everyGiven) return Bad("--every is required");
    if (ends > 1) return Bad("--frames, --until and --forever exclude each other");
    for (const char* name : kForHooks) {
        if (given.count(name) > 0 && o.exec.empty()) return Bad(std::string(name) + " goes with --exec");
    }
    if (o.quiet && o.verbose) return Bad("--quiet and --verbose exclude each other");
    // A frame filed there would be replaced by the next one.
    std::string problem = o.latest.empty() ? "" : CheckLatest(o.pattern, o.latest);
    if (!problem.empty()) return Bad("--latest '" + o.latest + "' " + problem + " (--name '" + o.pattern + "')");
    return line;
}

}  // namespace quenby::lapse
