/*
 * Turns the argument list into a ParsedArguments in one pass from left to right, calling neither
 * the library nor the host. Two tables drive the pass: one maps command words to commands, the
 * other ties each valued option to its command and its range. An option is judged against the
 * command already seen, so the command has to stand before it. The first mistake is remembered and
 * the pass still runs to its end, because a later --help, --version or --json changes what the
 * caller does with the result.
 */
#include "cli/arguments.h"

#include <cstdio>
#include <limits>

namespace quenby::cli {
namespace {

enum class Option { Timeout, WaitForHost, Shutter, Aperture, Comment, OutputDir };

struct OptionInfo {
    Option option;
    const char* name;
    Command command;       // the one command it belongs to
    std::int32_t smallest;  // for numbers
    std::int32_t largest;   // for numbers; -1 for text
};

// Stands in the `largest` column to mark a text option. It cannot clash with a real upper limit,
// as no numeric row has a negative one.
constexpr std::int32_t kText = -1;
constexpr std::int32_t kLargestStep = std::numeric_limits<std::int32_t>::max();

const OptionInfo kOptions[] = {
    {Option::Timeout, "--timeout", Command::Shoot, kShortestReleaseTimeout, kLongestReleaseTimeout},
    {Option::WaitForHost, "--wait-for-host", Command::Shoot, 0, kLongestHostWait},
    {Option::Shutter, "--shutter", Command::Set, 0, kLargestStep},
    {Option::Aperture, "--aperture", Command::Set, 0, kLargestStep},
    {Option::Comment, "--comment", Command::Set, 0, kText},
    {Option::OutputDir, "--output-dir", Command::Set, 0, kText},
};

struct CommandInfo {
    const char* name;
    Command command;
};

// Version has no row, so `quenby version` is an unknown command and only --version asks for it.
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

// An argument as it may be shown in a one-line message: control bytes
// would break the line, so they are shown as \xNN.
std::string Shown(const std::string& text) {
    std::string shown = "'";
    // The bytes are read as unsigned: where char is signed, every byte from 0x80 up would be
    // negative, pass the `< 0x20` test and turn accented letters into escapes.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            // Backslash, x, two hex digits and the closing zero: a tab becomes \x09.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown + "'";
}

// Only plain decimal digits: no sign, no spaces, no hex, nothing after.
bool ParseWhole(const std::string& text, std::int32_t smallest, std::int32_t largest, std::int32_t* value) {
    // Without this the loop would not run and `--shutter=` would be read as step 0.
    if (text.empty()) return false;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        // Tested after each digit, so n stays far inside 64 bits however long the text is. With a
        // limit of 60, "601" goes 6, 60, 601 and stops there.
        if (n > largest) return false;
    }
    // The lower limit has to wait for the last digit: "05" passes through 0 on its way to 5.
    if (n < smallest) return false;
    *value = static_cast<std::int32_t>(n);
    return true;
}

// The state of one pass, good for a single Run. It keeps a reference to the caller's vector, which
// must outlive it.
class Walk {
public:
    explicit Walk(const std::vector<std::string>& args) : args_(args) {}

    ParsedArguments Run() {
        while (cursor_ < args_.size()) Step(args_[cursor_++]);
        ParsedArguments parsed;
        parsed.arguments = arguments_;
        // Help and version win over any mistake: `shoot --bogus --help` returns with an empty
        // error and prints the usage text. Help also wins over version.
        if (help_ || version_) {
            parsed.arguments.command = help_ ? Command::Help : Command::Version;
            return parsed;
        }
        if (error_.empty() && !haveCommand_) Fail("no command given");
        if (error_.empty() && arguments_.command == Command::Help) return parsed;
        // Tests whether a value was given, not what it is: `set --shutter 0` and `set --comment=`
        // both pass.
        if (error_.empty() && arguments_.command == Command::Set && !arguments_.shutter && !arguments_.aperture &&
            !arguments_.comment && !arguments_.outputDir) {
            Fail("set needs at least one of --shutter, --aperture, --comment, --output-dir");
        }
        parsed.error = error_;
        return parsed;
    }

private:
    // Keeps only the first mistake; later ones are often its consequences.
    void Fail(const std::string& why) {
        if (error_.empty()) error_ = why;
    }

    void Step(const std::string& arg) {
        // An empty argument and a lone "-" count as command words. The length test also makes
        // arg[1] below valid.
        if (arg.size() < 2 || arg[0] != '-') {
            TakeCommand(arg);
            return;
        }
        if (arg == "-h") {
            help_ = true;
            return;
        }
        if (arg[1] != '-') {
            Fail("unknown option " + Shown(arg));
            return;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        // Splits at the first "=", so `--comment=a=b` gives the value "a=b". `--comment=` gives an
        // empty value, which is not the same as none.
        std::size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
        }
        // Flags may stand before or after the command and may be repeated, unlike the options in
        // the table.
        bool* flag = name == "--json"      ? &arguments_.json
                     : name == "--help"    ? &help_
                     : name == "--version" ? &version_
                                           : nullptr;
        if (flag != nullptr) {
            if (inlineValue) {
                Fail(name + " takes no value");
            } else {
                *flag = true;
            }
            return;
        }
        for (const OptionInfo& info : kOptions) {
            if (name == info.name) {
                TakeOption(info, inlineValue);
                return;
            }
        }
        // A bare "--" ends here too: there is no marker for the end of the options.
        Fail("unknown option " + Shown(name));
    }

    void TakeCommand(const std::string& arg) {
        if (haveCommand_) {
            Fail("unexpected argument " + Shown(arg));
            return;
        }
        for (const CommandInfo& info : kCommands) {
            if (arg == info.name) {
                arguments_.command = info.command;
                haveCommand_ = true;
                return;
            }
        }
        // Counted as the command all the same, so that what follows is
        // not reported as a second mistake.
        haveCommand_ = true;
        // The command itself stays at its default, Help.
        Fail("unknown command " + Shown(arg));
    }

    void TakeOption(const OptionInfo& info, const std::optional<std::string>& inlineValue) {
        std::optional<std::string> value = inlineValue;
        // The next argument is the value whatever it looks like: a comment
        // may well begin with "-".
        if (!value && cursor_ < args_.size()) value = args_[cursor_++];
        if (!value) {
            Fail(std::string(info.name) + " needs a value");
            return;
        }
        if (!haveCommand_) {
            Fail(std::string(info.name) + " must come after the command it belongs to");
            return;
        }
        // After an unknown command this compares with the default Help and fails as well, but Fail
        // drops that second message.
        if (arguments_.command != info.command) {
            Fail(std::string(info.name) + " does not apply to " + CommandName(arguments_.command));
            return;
        }
        // Text is stored as it comes; its length is not checked here, so one that is too long is
        // refused only when the setting is applied.
        if (info.largest == kText) {
            std::optional<std::string>& slot =
                info.option == Option::Comment ? arguments_.comment : arguments_.outputDir;
            if (slot) {
                Fail(std::string(info.name) + " is given twice");
                return;
            }
            slot = *value;
            return;
        }
        std::int32_t number = 0;
        if (!ParseWhole(*value, info.smallest, info.largest, &number)) {
            Fail(std::string(info.name) + " takes a whole number from " + std::to_string(info.smallest) + " to " +
                 std::to_string(info.largest) + ", not " + Shown(*value));
            return;
        }
        switch (info.option) {
            case Option::Timeout:
                // timeoutSeconds starts with a default and cannot show whether it was given, hence
                // the separate flag.
                if (timeoutGiven_) return Fail("--timeout is given twice");
                timeoutGiven_ = true;
                arguments_.timeoutSeconds = number;
                return;
            case Option::WaitForHost: return Store(arguments_.waitForHostSeconds, info.name, number);
            case Option::Shutter: return Store(arguments_.shutter, info.name, number);
            case Option::Aperture: return Store(arguments_.aperture, info.name, number);
            // Text options have already returned above.
            default: return;
        }
    }

    void Store(std::optional<std::int32_t>& slot, const char* name, std::int32_t number) {
        if (slot) return Fail(std::string(name) + " is given twice");
        slot = number;
    }

    const std::vector<std::string>& args_;
    // The next argument not yet read. Run moves it on before calling Step, so TakeOption finds an
    // option's value right here.
    std::size_t cursor_ = 0;
    Arguments arguments_;
    // Needed because the default command, Help, looks the same as a `help` that was typed.
    bool haveCommand_ = false;
    bool timeoutGiven_ = false;
    bool help_ = false;
    bool version_ = false;
    std::string error_;
};

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& args) { return Walk(args).Run(); }

// Built on the first call and kept, so the reference stays valid. The ranges are written out by
// hand and must be changed together with the limits in the option table.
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
