/*
 * Reads the words after the program name into an Arguments struct, or into one line saying what is
 * wrong, and builds the help texts from tables. ParseArguments makes a Line, whose Read hands
 * common::WalkOptions a list of options with callbacks, plus TakeCommand for the other words. The
 * callbacks and TakeCommand fill the Line's arguments_ as the walk goes on, returning "" to accept
 * a word or a complaint to refuse it. Options that belong to a command look at haveCommand_, so
 * the command has to be taken first. Rules about the whole line are checked after the walk.
 */
#include "cli/arguments.h"

#include "common/lapse/frame_name.h"
#include "common/option_walk.h"
#include "lib/QuenbyLib.h"

#include <functional>
#include <iterator>
#include <limits>

namespace quenby::cli {
namespace {

using common::Given;
using common::Option;
using common::Quoted;

// Steps have no upper limit here but the width of the type: 2147483647 is accepted, 2147483648 is
// refused.
constexpr std::int32_t kLargestStep = std::numeric_limits<std::int32_t>::max();

// Each command with what its help says: the whole text and the text of one
// command are made of these lines, so that the two never disagree.
struct CommandInfo {
    // Compared whole and case-sensitively with the word on the line.
    const char* name;
    Command command;
    const char* synopsis;  // what follows the name on its usage line
    const char* what;      // one line or more, '\n' between them
    // Each name must equal the start of a kOptions spelling, up to its first space, or its help
    // entry has no words. --json is left out because CommandUsageText adds it itself.
    std::vector<const char*> options;  // its own, in the order the help tells them
};

// The help row stays last, because InfoOf falls back to the last row. The order is also the one
// the usage text lists the commands in.
const CommandInfo kCommands[] = {
    {"ping", Command::Ping, "", "ask whether the host runs and its camera is ready; prints \"ready\"", {}},
    {"shoot", Command::Shoot, "[--timeout S] [--wait-for-host S] [--filename PATTERN [--overwrite]]",
     "take a picture; prints the path the host saved it under, or with --filename\n"
     "the path it was filed under",
     {"--timeout", "--wait-for-host", "--filename", "--overwrite"}},
    {"set", Command::Set, "[--shutter N] [--aperture N] [--comment TEXT] [--output-dir DIR]",
     "change settings, in this order, stopping at the first refusal",
     {"--shutter", "--aperture", "--comment", "--output-dir"}},
    {"output-dir", Command::OutputDir, "", "print the host's output directory", {}},
    {"doctor", Command::Doctor, "",
     "print where the library looks for the host and why there, the windows\n"
     "and the shared block found there; calls nothing and changes nothing",
     {}},
    {"help", Command::Help, "[COMMAND]", "print this text, or what COMMAND does and the options it takes", {}},
};

// A limit of the public header as the help text spells it.
#define QUENBY_LIMIT_TEXT(limit) QUENBY_LIMIT_DIGITS(limit)
// The second step is needed because # does not expand its argument: with one macro alone the help
// would show the limit's name instead of its value.
#define QUENBY_LIMIT_DIGITS(limit) #limit

// Each option as its help tells it: spelled with its value, then its words.
struct OptionInfo {
    // The part before the first space is the key OptionEntry searches by, so "-h, --help" has the
    // key "-h,".
    const char* spelled;
    const char* what;
};

// Help text only: what is accepted is decided by the list in Line::Read, so a new option needs a
// place in both. The ranges of --timeout and --wait-for-host are typed out here and must follow
// the constants given to Number.
const OptionInfo kOptions[] = {
    {"--json", "print one JSON object on standard output instead of plain text"},
    {"--timeout S", "wait up to S seconds (1 to 60, default 60) for the picture to be saved"},
    {"--wait-for-host S", "while the host is not running or busy, try again for up to S seconds\n(0 to 3600)"},
    {"--filename PATTERN",
     "move the picture to a name made of PATTERN (from the current directory;\n"
     "missing folders are made), never replacing a file: local time fields\n"
     "%Y %y %m %d %H %I %M %S %p %j %a %A %b %B %F, %n the lowest number from 1\n"
     "whose name is free (%04n: four digits), %% a percent sign; without %n a\n"
     "taken name gets -1, -2 ... before its extension"},
    {"--overwrite", "with --filename: replace a file of that name (%n is then 1)"},
    {"--shutter N", "shutter speed step, 0 = longest"},
    {"--aperture N", "aperture step, 0 = widest"},
    {"--comment TEXT", "comment the host adds to images (at most " QUENBY_LIMIT_TEXT(QUENBYLIB_COMMENT_MAX) " bytes)"},
    {"--output-dir DIR",
     "directory the host saves pictures in (at most " QUENBY_LIMIT_TEXT(QUENBYLIB_OUTPUT_PATH_MAX) " bytes)"},
    {"-h, --help", "print this text; after a command, what it does and the options it takes"},
    {"--version", "print the version"},
};

// Where the words of a help entry begin.
constexpr std::size_t kWordsColumn = 24;

// Words of a help entry, each line of them indented to `column` after the first.
std::string Lines(const char* what, std::size_t column) {
    std::string text;
    for (const char* c = what; *c != '\0'; ++c) {
        text += *c;
        // The indent follows every newline, so a text that ended in '\n' would leave a last line
        // of nothing but spaces.
        if (*c == '\n') text.append(column, ' ');
    }
    return text + "\n";
}

// "  LEFT  WORDS", the words' further lines under their first; a left side
// too long for its column has the words on the lines below it.
std::string Entry(const std::string& left, const char* what) {
    std::string text = "  " + left;
    // Keeps at least two spaces between the sides. "  --timeout S" is 13 characters and gets 11
    // spaces; a left side of 22 still fits with 2, while one of 23 sends the words to the next
    // line.
    if (text.size() + 1 < kWordsColumn) {
        text.append(kWordsColumn - text.size(), ' ');
    } else {
        text += "\n" + std::string(kWordsColumn, ' ');
    }
    return text + Lines(what, kWordsColumn);
}

std::string CommandLeft(const CommandInfo& info) {
    // An empty synopsis adds no space, so the usage line of ping does not end in a blank.
    return *info.synopsis == '\0' ? info.name : std::string(info.name) + " " + info.synopsis;
}

// The option's entry, found by its name ("--timeout" for "--timeout S").
std::string OptionEntry(const std::string& name) {
    for (const OptionInfo& option : kOptions) {
        std::string spelled = option.spelled;
        // Without a space find gives npos and substr keeps the whole spelling, which is how
        // "--json" matches.
        if (spelled.substr(0, spelled.find(' ')) == name) return Entry(spelled, option.what);
    }
    // A name with no entry is still listed, with nothing beside it.
    return Entry(name, "");
}

// A command's entry; help's for --version, which has none.
const CommandInfo& InfoOf(Command command) {
    for (const CommandInfo& info : kCommands) {
        if (info.command == command) return info;
    }
    return kCommands[std::size(kCommands) - 1];
}

// Only plain decimal digits: no sign, no spaces, no hex, nothing after.
bool ParseWhole(const std::string& text, std::int32_t smallest, std::int32_t largest, std::int32_t* value) {
    // Without this, empty text would skip the loop and pass as 0 wherever the range starts at 0.
    if (text.empty()) return false;
    // 64 bits, because n can be as high as 2147483647 before a step, and ten times that plus a
    // digit overflows 32 bits.
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        // Checked at each digit, so n stays bounded however long the text is.
        if (n > largest) return false;
    }
    // Has to wait for the last digit: with a range from 1, "05" is 0 after its first digit and yet
    // a good 5. On any refusal *value is left as it was.
    if (n < smallest) return false;
    *value = static_cast<std::int32_t>(n);
    return true;
}

// The line as read so far. --json, --help and --version go anywhere; every
// other option belongs to one command and comes after it.
class Line {
public:
    // Meant for one call per Line, as nothing resets arguments_ or haveCommand_ between calls.
    ParsedArguments Read(const std::vector<std::string>& args) {
        Arguments& a = arguments_;
        // The callbacks hold `this` and references into arguments_, so the list must not outlive
        // this Line; it is used only for the walk below.
        const std::vector<Option> options = {
            common::Flag("--json",
                         [&a](const Given&) {
                             // No Belongs check, which is what lets --json stand before the
                             // command.
                             a.json = true;
                             return std::string();
                         }),
            Number("--timeout", Command::Shoot, kShortestReleaseTimeout, kLongestReleaseTimeout,
                   [&a](std::int32_t n) { a.timeoutSeconds = n; }),
            Number("--wait-for-host", Command::Shoot, 0, kLongestHostWait,
                   [&a](std::int32_t n) { a.waitForHostSeconds = n; }),
            common::Valued("--filename",
                           [this](const Given& given) {
                               // Place before pattern: a --filename after the wrong command is
                               // told so, whatever its pattern looks like.
                               std::string wrong = Belongs(given, Command::Shoot);
                               if (!wrong.empty()) return wrong;
                               wrong = lapse::CheckShotPattern(given.value);
                               if (!wrong.empty()) return given.name + " " + Quoted(given.value) + ": " + wrong;
                               arguments_.filename = given.value;
                               return std::string();
                           })
                .Once()
                .Needs("a pattern"),
            common::Flag("--overwrite",
                         [this](const Given& given) {
                             std::string wrong = Belongs(given, Command::Shoot);
                             if (wrong.empty()) arguments_.overwrite = true;
                             return wrong;
                         })
                .Once(),
            Number("--shutter", Command::Set, 0, kLargestStep, [&a](std::int32_t n) { a.shutter = n; }),
            Number("--aperture", Command::Set, 0, kLargestStep, [&a](std::int32_t n) { a.aperture = n; }),
            Text("--comment", Command::Set, a.comment),
            Text("--output-dir", Command::Set, a.outputDir),
        };
        common::Walked walked =
            common::WalkOptions(args, options, [this](const std::string& arg) { return TakeCommand(arg); });
        ParsedArguments parsed;
        // Copied before the checks, so that a refused line still carries what was read; UsageError
        // needs json from it.
        parsed.arguments = a;
        // Returns ahead of the checks below and without reading walked.error, so "set --help" is
        // not refused for naming no setting. "help shoot --help" keeps the topic shoot.
        if (walked.what == common::Walked::Help || walked.what == common::Walked::Version) {
            // "shoot --help" is help on shoot.
            if (haveCommand_ && a.command != Command::Help) parsed.arguments.helpOn = a.command;
            parsed.arguments.command = walked.what == common::Walked::Help ? Command::Help : Command::Version;
            return parsed;
        }
        // The walk's error comes first, and each later check runs only while there is none, so one
        // mistake is reported.
        parsed.error = walked.error;
        // The flag is asked, not the command, because Command::Help is also the default when no
        // command was given.
        if (parsed.error.empty() && !haveCommand_) parsed.error = "no command given";
        // Only the finished walk can tell, since --overwrite may stand before --filename.
        if (parsed.error.empty() && a.overwrite && !a.filename) parsed.error = "--overwrite needs --filename";
        // Tests whether the options were given, not their values: "set --shutter 0" is a good
        // line.
        if (parsed.error.empty() && a.command == Command::Set && !a.shutter && !a.aperture && !a.comment &&
            !a.outputDir) {
            parsed.error = "set needs at least one of --shutter, --aperture, --comment, --output-dir";
        }
        return parsed;
    }

private:
    // "" when an option of `command` may stand here.
    std::string Belongs(const Given& given, Command command) const {
        // "--timeout 5 shoot" ends here, while "set --timeout 5" gets the answer below.
        if (!haveCommand_) return given.name + " must come after the command it belongs to";
        if (arguments_.command != command) {
            return given.name + " does not apply to " + InfoOf(arguments_.command).name;
        }
        return "";
    }

    Option Number(const char* name, Command command, std::int32_t smallest, std::int32_t largest,
                  std::function<void(std::int32_t)> store) {
        // The range and `store` are captured by value, since the callback runs after this function
        // has returned.
        return common::Valued(name, [this, command, smallest, largest, store](const Given& given) {
                   std::string wrong = Belongs(given, command);
                   if (!wrong.empty()) return wrong;
                   std::int32_t number = 0;
                   // For example, 3601 given to --wait-for-host is answered with the range 0 to
                   // 3600.
                   if (!ParseWhole(given.value, smallest, largest, &number)) {
                       return given.name + " takes a whole number from " + std::to_string(smallest) + " to " +
                              std::to_string(largest) + ", not " + Quoted(given.value);
                   }
                   // Reached only when place and number are both good, so a refused value leaves
                   // the field unset or at its default.
                   store(number);
                   return std::string();
               })
            .Once();
    }

    Option Text(const char* name, Command command, std::optional<std::string>& slot) {
        // `slot` is captured by reference, so it must be a field of arguments_ or something else
        // that lives as long as the walk.
        return common::Valued(name, [this, command, &slot](const Given& given) {
                   std::string wrong = Belongs(given, command);
                   if (wrong.empty()) slot = given.value;
                   return wrong;
               })
            .Once();
    }

    std::string TakeCommand(const std::string& arg) {
        // Goes before the next test, which would refuse the topic. In "help shoot set" shoot
        // becomes the topic, and set, finding helpOn filled, is unexpected.
        if (haveCommand_ && arguments_.command == Command::Help && !arguments_.helpOn) return TakeTopic(arg);
        if (haveCommand_) return "unexpected argument " + Quoted(arg);
        // Counted as the command even when unknown, so that what follows
        // is not reported as a second mistake.
        haveCommand_ = true;
        for (const CommandInfo& info : kCommands) {
            if (arg == info.name) {
                arguments_.command = info.command;
                return "";
            }
        }
        return "unknown command " + Quoted(arg);
    }

    // The command "help" is asked about.
    std::string TakeTopic(const std::string& arg) {
        // The command stays Help and only helpOn changes. "help help" works, as help has a row;
        // "help version" is refused, as Version has none.
        for (const CommandInfo& info : kCommands) {
            if (arg == info.name) {
                arguments_.helpOn = info.command;
                return "";
            }
        }
        return "no help on " + Quoted(arg) + ", which is not a command";
    }

    Arguments arguments_;
    // Set by the first word that is not an option, known or not.
    bool haveCommand_ = false;
};

}  // namespace

// A new Line for each call keeps one parse from leaking into the next; the result holds copies, so
// the Line may go.
ParsedArguments ParseArguments(const std::vector<std::string>& args) { return Line().Read(args); }

const std::string& UsageText() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::string text = [] {
        std::string usage =
            "Usage: quenby [--json] <command> [<options>]\n"
            "       quenby help [<command>]\n"
            "\n"
            "Commands:\n";
        for (const CommandInfo& info : kCommands) usage += Entry(CommandLeft(info), info.what);
        usage += "\nOptions:\n";
        for (const OptionInfo& option : kOptions) usage += Entry(option.spelled, option.what);
        // The statuses are typed out, not taken from the constants in cli/results.h, so a change
        // to one such as kUnknownResultStatus needs a change here.
        return usage +
               "\n"
               "Ctrl+C lets the call under way finish (a picture may take up to a minute) and ends a wait for the\n"
               "host at once; a second Ctrl+C abandons the call.\n"
               "\n"
               "Exit status: 0 done, 1 Quenby not running, 2 no camera, 3 busy, 4 failed, 5 release refused,\n"
               "8 directory refused, 9 comment too long, 64 usage error, 70 unknown result from the library,\n"
               "74 the picture was taken but could not be filed under --filename (it stays where the host\n"
               "saved it), or standard output could not be written, 130 abandoned by a second Ctrl+C.\n"
               "When Quenby is not running, standard error also says where quenby looked for it and why\n"
               "there (XDG_RUNTIME_DIR on Linux; see 'quenby doctor').\n";
    }();
    return text;
}

std::string CommandUsageText(Command command) {
    const CommandInfo& info = InfoOf(command);
    // The 2 matches the two spaces written before the first line, so further lines align with it.
    std::string text = "Usage: quenby [--json] " + CommandLeft(info) + "\n\n  " + Lines(info.what, 2);
    text += "\nOptions:\n";
    for (const char* name : info.options) text += OptionEntry(name);
    text += OptionEntry("--json");
    return text + "\nEvery command and the exit statuses: 'quenby help'.\n";
}

}  // namespace quenby::cli
