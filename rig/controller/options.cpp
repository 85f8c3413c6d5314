/*
 * Turns the argument list into a command with its options, or into the first mistake found. Read
 * looks for `init` first, since what follows it belongs to another parser. Otherwise the walk
 * stores each value as it meets it and notes the option's name, without asking which command it
 * belongs to, because the command may come later on the line. Check runs after the walk, when the
 * whole line is known. Handlers answer with a string: empty means accepted, anything else is the
 * message for the user.
 */
#include "rig/controller/options.h"

#include "common/option_walk.h"
#include "common/http/listen_address.h"

#include <cstdlib>
#include <functional>
#include <set>
#include <utility>

namespace quenby::rig::controller {
namespace {

using common::Given;
using common::Quoted;

// 24 hours, 86400000 ms: the largest --every, and through ParseSeconds the cap of 86400 on the
// whole part of any number of seconds.
constexpr std::int64_t kLongestMs = 24LL * 3600 * 1000;

// Plain decimal digits only, within [smallest, largest].
bool ParseWhole(const std::string& text, std::int64_t smallest, std::int64_t largest, std::int64_t* value) {
    // Eighteen digits reach at most 999999999999999999, which fits in 64 bits, so the loop below
    // cannot overflow and needs no check at each digit.
    if (text.empty() || text.size() > 18) return false;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    // The range is tested before `value` is written, so a refused text leaves the caller's default
    // as it was. Leading zeros pass: "007" is 7.
    if (n < smallest || n > largest) return false;
    *value = n;
    return true;
}

// Seconds as "10", "0.5" or "2.25", to whole milliseconds.
bool ParseSeconds(const std::string& text, std::int64_t smallestMs, std::int64_t largestMs, std::int64_t* ms) {
    std::size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Both sides of a dot must have digits, so ".5" and "5." are refused. More than three decimals
    // would be finer than a millisecond and are refused rather than rounded.
    if (whole.empty() || (dot != std::string::npos && fraction.empty()) || fraction.size() > 3) return false;
    std::int64_t seconds = 0;
    std::int64_t part = 0;
    if (!ParseWhole(whole, 0, kLongestMs / 1000, &seconds)) return false;
    if (!fraction.empty() && !ParseWhole(fraction, 0, 999, &part)) return false;
    // Pads the fraction to three digits: "2.25" gives part 25, one missing digit makes it 250, and
    // the total is 2250 ms. "0.5" gives 5, then 50, then 500. Without a fraction, part is 0 and
    // stays 0.
    for (std::size_t i = fraction.size(); i < 3; ++i) part *= 10;
    std::int64_t total = seconds * 1000 + part;
    // The limits apply to the sum, not to the parts, so with a smallest of 100 "0.1" passes and
    // "0.099" does not.
    if (total < smallestMs || total > largestMs) return false;
    *ms = total;
    return true;
}

struct VerbName {
    const char* name;
    Verb verb;
};
// The words accepted as commands. A new one also needs its case in Check's switch, and its name in
// the messages of Read and Check and in RigUsage, which spell the list out themselves.
constexpr VerbName kVerbs[] = {
    {"nodes", Verb::Nodes}, {"set", Verb::Set}, {"shoot", Verb::Shoot}, {"lapse", Verb::Lapse}, {"serve", Verb::Serve}};

// Holds what must be remembered between handlers: which command was met and which options were
// given. These are not reset, so one object reads one line; ParseRigLine makes a fresh one for
// each call.
class Line {
public:
    ParsedLine Read(const std::vector<std::string>& args) {
        ParsedLine parsed;
        RigOptions& o = parsed.options;
        // `init` carries a line of its own: everything after it is its.
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Found before the walk because the walk would refuse init's own options as unknown or
            // misplaced. In `--credentials F init DIR --nodes a`, initArgs becomes `DIR --nodes
            // a`, and whatever stood before `init` is not kept.
            if (args[i] == "init") {
                parsed.what = ParsedLine::Init;
                parsed.initArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
                return parsed;
            }
            if (args[i] == "--") break;
            // Steps over the option's value, so that a credentials file named `init` is not taken
            // for the command. Any other word without a leading `--` ends the search, since `init`
            // counts only where a command could stand.
            if (args[i] == "--credentials") ++i;
            else if (args[i].rfind("--", 0) != 0) break;
        }
        // The handlers write through a reference into `parsed.options` and into this object. That
        // holds because the walk is over before Read returns. --credentials is the one option that
        // is not marked, as it goes with each command and Check looks at its value instead.
        const std::vector<common::Option> options = {
            common::Valued("--credentials",
                           [&o](const Given& given) {
                               if (given.value.empty()) return given.name + " needs a file";
                               o.credentials = given.value;
                               return std::string();
                           })
                .Once()
                .Needs("a file"),
            common::Flag("--json",
                         [&o, this](const Given& given) {
                             Mark(given);
                             o.json = true;
                             return std::string();
                         }),
            common::Valued("--nodes", [&o, this](const Given& given) { return Mark(given) + Nodes(given, &o); })
                .Once()
                .Needs("a list of node names"),
            Number("--deadline", [&o](const std::string& v) { return ParseSeconds(v, 100, 3600 * 1000, &o.deadlineMs); },
                   "seconds from 0.1 to 3600"),
            Number("--shutter", [&o](const std::string& v) { return Step(v, &o.settings.shutter); },
                   "a step from 0 up"),
            Number("--aperture", [&o](const std::string& v) { return Step(v, &o.settings.aperture); },
                   "a step from 0 up"),
            common::Valued("--comment",
                           [&o, this](const Given& given) {
                               o.settings.comment = given.value;
                               return Mark(given);
                           })
                .Once()
                .Needs("a text"),
            common::Valued("--output-dir",
                           [&o, this](const Given& given) {
                               if (given.value.empty()) return given.name + " needs a folder";
                               o.settings.outputDir = given.value;
                               return Mark(given);
                           })
                .Once()
                .Needs("a folder"),
            common::Valued("--at",
                           [&o, this](const Given& given) {
                               std::string wrong = Mark(given);
                               if (!wrong.empty()) return wrong;
                               // The plus sign is required and at least one digit must follow it:
                               // "+250" stores 250, while "250", "+" and "+-5" are refused. The
                               // digits are parsed straight into atPlusMs, which keeps its default
                               // of 200 when the text is wrong.
                               if (given.value.size() < 2 || given.value[0] != '+' ||
                                   !ParseWhole(given.value.substr(1), 0, 3600 * 1000, &o.atPlusMs)) {
                                   return given.name + " " + Quoted(given.value) +
                                          ": give +MS, milliseconds from now (+0 to +3600000)";
                               }
                               return std::string();
                           })
                .Once()
                .Needs("+MS"),
            common::Flag("--now",
                         [&o, this](const Given& given) {
                             o.now = true;
                             return Mark(given);
                         })
                .Once(),
            common::Valued("--gather",
                           [&o, this](const Given& given) {
                               if (given.value.empty()) return given.name + " needs a folder";
                               o.gatherDir = given.value;
                               return Mark(given);
                           })
                .Once()
                .Needs("a folder"),
            Number("--tolerance-ms", [&o](const std::string& v) { return ParseWhole(v, 0, 60000, &o.toleranceMs); },
                   "milliseconds from 0 to 60000"),
            Number("--every", [&o](const std::string& v) { return ParseSeconds(v, 100, kLongestMs, &o.everyMs); },
                   "seconds from 0.1 up"),
            Number("--frames", [&o](const std::string& v) { return ParseWhole(v, 1, 1000000, &o.frames); },
                   "a count from 1 to 1000000"),
            common::Valued("--listen",
                           [&o, this](const Given& given) {
                               // ParseListen fills address and port in one go; the defaults in
                               // RigOptions stand when the option is not given.
                               if (!http::ParseListen(given.value, &o.listenAddress, &o.listenPort)) {
                                   return given.name + " " + Quoted(given.value) +
                                          ": give ADDRESS[:PORT] (a port from 1 to 65535)";
                               }
                               return Mark(given);
                           })
                .Once()
                .Needs("ADDRESS[:PORT]"),
            common::Valued("--token-file",
                           [&o, this](const Given& given) {
                               if (given.value.empty()) return given.name + " needs a file";
                               o.tokenFile = given.value;
                               return Mark(given);
                           })
                .Once()
                .Needs("a file"),
            Number("--at-lead", [&o](const std::string& v) { return ParseWhole(v, 0, 60000, &o.leadMs); },
                   "milliseconds from 0 to 60000"),
        };
        // Called for an argument that is not an option. The first one must name a command, and a
        // second is refused whatever it says, so `shoot nodes` is a mistake and not two commands.
        common::Walked walked = common::WalkOptions(args, options, [this, &o](const std::string& arg) {
            if (haveVerb_) return "one command at a time: " + Quoted(arg) + " after " + verbName_;
            for (const VerbName& verb : kVerbs) {
                if (arg == verb.name) {
                    haveVerb_ = true;
                    verbName_ = verb.name;
                    o.verb = verb.verb;
                    return std::string();
                }
            }
            return "unknown command " + Quoted(arg) + " (nodes, set, shoot, lapse, serve, init)";
        });
        if (walked.what == common::Walked::Help) parsed.what = ParsedLine::Help;
        if (walked.what == common::Walked::Version) parsed.what = ParsedLine::Version;
        // Help, version and a bad line return before Check, so `--help` works without a command or
        // credentials.
        if (walked.what != common::Walked::Run) {
            parsed.error = walked.error;
            if (walked.what == common::Walked::Bad) parsed.what = ParsedLine::Bad;
            return parsed;
        }
        // `what` starts as Run, so an empty answer from Check leaves the line ready to run.
        parsed.error = Check(o);
        if (!parsed.error.empty()) parsed.what = ParsedLine::Bad;
        return parsed;
    }

private:
    // An option that takes a number checked by `parse`.
    common::Option Number(const std::string& name, std::function<bool(const std::string&)> parse,
                          std::string range) {
        // `parse` stores the number itself and returns false when the text is no number or out of
        // range; `range` is the wording for that message. Both are captured by copy, since the
        // option outlives this call.
        return common::Valued(name,
                              [this, parse, range](const Given& given) {
                                  std::string wrong = Mark(given);
                                  if (!wrong.empty()) return wrong;
                                  if (!parse(given.value)) return given.name + " " + Quoted(given.value) + ": give " + range;
                                  return std::string();
                              })
            .Once()
            .Needs("a number");
    }

    static bool Step(const std::string& text, std::optional<std::int32_t>* step) {
        std::int64_t n = 0;
        // 2147483647 is the largest 32-bit signed value, so the cast below cannot change the
        // number. The optional stays unset when the option is absent, which keeps a step of 0
        // apart from no step given.
        if (!ParseWhole(text, 0, 2147483647, &n)) return false;
        *step = static_cast<std::int32_t>(n);
        return true;
    }

    static std::string Nodes(const Given& given, RigOptions* o) {
        std::vector<std::string> names;
        std::size_t start = 0;
        while (true) {
            // For "a,b" the first pass finds the comma at 1 and takes "a"; the second starts at 2,
            // finds none, takes "b" and ends. A trailing or doubled comma yields an empty name,
            // which is refused as not a node's name.
            std::size_t comma = given.value.find(',', start);
            std::string name = given.value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!ValidNodeName(name)) {
                return given.name + " " + Quoted(name) + ": a node's name is 1 to 32 of A-Z a-z 0-9 _ -";
            }
            bool seen = false;
            // A repeated name is dropped and the first place kept: "a,b,a" gives a, b.
            for (const std::string& other : names) seen = seen || other == name;
            if (!seen) names.push_back(name);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // Stored once the whole list has passed, so a bad name leaves no partial list.
        o->nodes = names;
        return std::string();
    }

    // Notes which options the line gave, for the command's check; the
    // mistakes of an option that belongs to another command are told there.
    std::string Mark(const Given& given) {
        given_.insert(given.name);
        return std::string();
    }

    std::string Check(const RigOptions& o) const {
        // Needed as a flag of its own, because `verb` defaults to Nodes and would otherwise look
        // like a command the user gave.
        if (!haveVerb_) return "no command given (nodes, set, shoot, lapse, serve, init)";
        if (o.credentials.empty()) return verbName_ + " needs --credentials FILE";
        static const std::set<std::string> kCommon = {"--json", "--nodes", "--deadline"};
        static const std::set<std::string> kSet = {"--shutter", "--aperture", "--comment", "--output-dir"};
        static const std::set<std::string> kShoot = {"--at", "--now", "--gather", "--tolerance-ms"};
        static const std::set<std::string> kLapse = {"--every", "--frames", "--at-lead", "--gather", "--tolerance-ms"};
        static const std::set<std::string> kServe = {"--listen", "--token-file", "--gather", "--deadline", "--tolerance-ms"};
        // The set is sorted, so with several misplaced options the message names the first in
        // alphabetical order, not the first on the line.
        for (const std::string& name : given_) {
            bool fits = name == "--json";
            switch (o.verb) {
            // `nodes` takes no marked option but --json; even --nodes and --deadline are refused
            // for it.
            case Verb::Nodes: break;
            case Verb::Set: fits = fits || kCommon.count(name) || kSet.count(name); break;
            case Verb::Shoot: fits = fits || kCommon.count(name) || kShoot.count(name); break;
            case Verb::Lapse: fits = fits || kCommon.count(name) || kLapse.count(name); break;
            // Assigned rather than or-ed, so --json does not fit `serve`. Its own list repeats the
            // ones it shares with `shoot`.
            case Verb::Serve: fits = kServe.count(name) > 0; break;
            }
            if (!fits) return name + " is not an option of " + verbName_;
        }
        if (o.verb == Verb::Set && o.settings.Empty()) {
            return "set needs at least one of --shutter, --aperture, --comment, --output-dir";
        }
        // The given names are asked, not the value: atPlusMs is 200 by default and cannot tell
        // whether --at was on the line.
        if (o.verb == Verb::Shoot && o.now && given_.count("--at")) return "--at and --now: give one of them";
        if (o.verb == Verb::Lapse) {
            if (!given_.count("--every")) return "lapse needs --every S";
            if (!given_.count("--frames")) return "lapse needs --frames N";
            // Each command must leave after the shot before it was due. The default lead counts
            // too: `--every 0.2` without --at-lead compares 200 with 200 and is refused, while
            // `--every 0.2 --at-lead 100` passes.
            if (o.leadMs >= o.everyMs) return "--at-lead must be shorter than --every";
        }
        return std::string();
    }

    bool haveVerb_ = false;
    std::string verbName_;
    std::set<std::string> given_;
};

}  // namespace

ParsedLine ParseRigLine(const std::vector<std::string>& args) {
    return Line().Read(args);
}

std::string RigUsage() {
    return "Usage: quenby-rig --credentials FILE COMMAND [options]\n"
           "       quenby-rig init DIR --nodes NAME[,NAME...] [options]   (quenby-rig init --help)\n"
           "Fires the cameras of a rig of quenby-node machines together, through the rig's MQTT broker.\n"
           "\n"
           "Commands:\n"
           "  nodes                      every node the broker knows of: online, host, free disk, clock, last shot\n"
           "  set [settings]             applies settings on the nodes; a line per node\n"
           "      --shutter N  --aperture N  --comment TEXT  --output-dir DIR\n"
           "  shoot                      fires the nodes together; a line per node\n"
           "      --at +MS               fire MS milliseconds after sending, on the nodes' clocks (default +200)\n"
           "      --now                  fire as each node receives the command\n"
           "      --tolerance-ms N       a node that gets the command later than that after its time\n"
           "                             refuses it as late (default 50)\n"
           "      --gather DIR           fetch each picture into DIR/SHOT/NODE.jpg, its SHA-256 checked\n"
           "  lapse --every S --frames N fires N shots S seconds apart (options of shoot too)\n"
           "      --at-lead MS           send each command this long before its time (default 200)\n"
           "  serve                      a page of the nodes and the last shot, with Shoot (pictures in --gather DIR,\n"
           "                             default ./shots)\n"
           "      --listen ADDRESS[:PORT]  where the page listens (default 127.0.0.1:8090); any address but\n"
           "                             loopback needs a token\n"
           "      --token-file FILE      the token clients must send (first line of FILE); without it one is\n"
           "                             made and printed in the page's address\n"
           "      --gather, --deadline, --tolerance-ms as for shoot\n"
           "\n"
           "Options of set, shoot and lapse:\n"
           "  --nodes A,B                these nodes (default: every node online)\n"
           "  --deadline S               wait this long for the nodes' answers after the shot's time (default 10)\n"
           "  --json                     one JSON object instead of lines (nodes too)\n"
           "  --credentials FILE         the controller's file from quenby-rig init\n"
           "  -h, --help  --version\n"
           "\n"
           "Exit status: 0 done (every node; serve: stopped); 3 some nodes failed or missing (named on standard error);\n"
           "4 none succeeded, or no node was online; 64 bad command line or credentials file;\n"
           "69 broker unreachable in time (serve: or the page cannot listen); 77 the broker refused the credentials.\n";
}

}  // namespace quenby::rig::controller
