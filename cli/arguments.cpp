#include "cli/arguments.h"

#include "common/option_walk.h"

#include <functional>
#include <limits>

namespace quenby::cli {
namespace {

using common::Given;
using common::Option;
using common::Quoted;

constexpr std::int32_t kLargestStep = std::numeric_limits<std::int32_t>::max();

struct CommandInfo {
    const char* name;
    Command command;
};

const CommandInfo kCommands[] = {
    {"ping", Command::Ping},
    {"shoot", Command::Shoot},
    {"set", Command::Set},
    {"output-dir", Command::OutputDir},
    {"doctor", Command::Doctor},
    {"help", Command::Help},
};

const char* CommandName(Command command) {
    for (const CommandInfo& info : kCommands) {
        if (info.command == command) return info.name;
    }
    return "?";
}

// Only plain decimal digits: no sign, no spaces, no hex, nothing after.
bool ParseWhole(const std::string& text, std::int32_t smallest, std::int32_t largest, std::int32_t* value) {
    if (text.empty()) return false;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        if (n > largest) return false;
    }
    if (n < smallest) return false;
    *value = static_cast<std::int32_t>(n);
    return true;
}

// The line as read so far. --json, --help and --version go anywhere; every
// other option belongs to one command and comes after it.
class Line {
public:
    ParsedArguments Read(const std::vector<std::string>& args) {
        Arguments& a = arguments_;
        const std::vector<Option> options = {
            common::Flag("--json",
                         [&a](const Given&) {
                             a.json = true;
                             return std::string();
                         }),
            Number("--timeout", Command::Shoot, kShortestReleaseTimeout, kLongestReleaseTimeout,
                   [&a](std::int32_t n) { a.timeoutSeconds = n; }),
            Number("--wait-for-host", Command::Shoot, 0, kLongestHostWait,
                   [&a](std::int32_t n) { a.waitForHostSeconds = n; }),
            Number("--shutter", Command::Set, 0, kLargestStep, [&a](std::int32_t n) { a.shutter = n; }),
            Number("--aperture", Command::Set, 0, kLargestStep, [&a](std::int32_t n) { a.aperture = n; }),
            Text("--comment", Command::Set, a.comment),
            Text("--output-dir", Command::Set, a.outputDir),
        };
        common::Walked walked =
            common::WalkOptions(args, options, [this](const std::string& arg) { return TakeCommand(arg); });
        ParsedArguments parsed;
        parsed.arguments = a;
        if (walked.what == common::Walked::Help || walked.what == common::Walked::Version) {
            parsed.arguments.command = walked.what == common::Walked::Help ? Command::Help : Command::Version;
            return parsed;
        }
        parsed.error = walked.error;
        if (parsed.error.empty() && !haveCommand_) parsed.error = "no command given";
        if (parsed.error.empty() && a.command == Command::Set && !a.shutter && !a.aperture && !a.comment &&
            !a.outputDir) {
            parsed.error = "set needs at least one of --shutter, --aperture, --comment, --output-dir";
        }
        return parsed;
    }

private:
    // "" when an option of `command` may stand here.
    std::string Belongs(const Given& given, Command command) const {
        if (!haveCommand_) return given.name + " must come after the command it belongs to";
        if (arguments_.command != command) return given.name + " does not apply to " + CommandName(arguments_.command);
        return "";
    }

    Option Number(const char* name, Command command, std::int32_t smallest, std::int32_t largest,
                  std::function<void(std::int32_t)> store) {
        return common::Valued(name, [this, command, smallest, largest, store](const Given& given) {
                   std::string wrong = Belongs(given, command);
                   if (!wrong.empty()) return wrong;
                   std::int32_t number = 0;
                   if (!ParseWhole(given.value, smallest, largest, &number)) {
                       return given.name + " takes a whole number from " + std::to_string(smallest) + " to " +
                              std::to_string(largest) + ", not " + Quoted(given.value);
                   }
                   store(number);
                   return std::string();
               })
            .Once();
    }

    Option Text(const char* name, Command command, std::optional<std::string>& slot) {
        return common::Valued(name, [this, command, &slot](const Given& given) {
                   std::string wrong = Belongs(given, command);
                   if (wrong.empty()) slot = given.value;
                   return wrong;
               })
            .Once();
    }

    std::string TakeCommand(const std::string& arg) {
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

    Arguments arguments_;
    bool haveCommand_ = false;
};

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& args) { return Line().Read(args); }

const std::string& UsageText() {
    static const std::string text =
        "Usage: quenby [--json] <command> [<options>]\n"
        "\n"
        "Commands:\n"
        "  ping                  ask whether the host runs and its camera is ready; prints \"ready\"\n"
        "  shoot [--timeout S] [--wait-for-host S]\n"
        "                        take a picture; prints the path the host saved it under\n"
        "  set [--shutter N] [--aperture N] [--comment TEXT] [--output-dir DIR]\n"
        "                        change settings, in this order, stopping at the first refusal\n"
        "  output-dir            print the host's output directory\n"
        "  doctor                print where the library looks for the host and why there, the windows\n"
        "                        and the shared block found there; calls nothing and changes nothing\n"
        "  help                  print this text\n"
        "\n"
        "Options:\n"
        "  --json                print one JSON object on standard output instead of plain text\n"
        "  --timeout S           wait up to S seconds (1 to 60, default 60) for the picture to be saved\n"
        "  --wait-for-host S     while the host is not running or busy, try again for up to S seconds\n"
        "                        (0 to 3600)\n"
        "  --shutter N           shutter speed step, 0 = longest\n"
        "  --aperture N          aperture step, 0 = widest\n"
        "  --comment TEXT        comment the host adds to images (at most 255 bytes)\n"
        "  --output-dir DIR      directory the host saves pictures in (at most 260 bytes)\n"
        "  -h, --help            print this text\n"
        "  --version             print the version\n"
        "\n"
        "Ctrl+C lets the call under way finish (a picture may take up to a minute) and ends a wait for the\n"
        "host at once; a second Ctrl+C abandons the call.\n"
        "\n"
        "Exit status: 0 done, 1 Quenby not running, 2 no camera, 3 busy, 4 failed, 5 release refused,\n"
        "8 directory refused, 9 comment too long, 64 usage error, 70 unknown result from the library,\n"
        "74 done but standard output could not be written, 130 abandoned by a second Ctrl+C.\n"
        "When Quenby is not running, standard error also says where quenby looked for it and why\n"
        "there (XDG_RUNTIME_DIR on Linux; see 'quenby doctor').\n";
    return text;
}

}  // namespace quenby::cli
