/*
 * Walks a command line from left to right over a table of options and says whether the program
 * should run, print help or its version, or report a mistake. Run feeds arguments to Step, which
 * looks options up with Find and hands values to the table's functions; mistakes go through Fail.
 * Run and Step share `cursor_`, because an option's value may be the next argument.
 */
#include "common/option_walk.h"

#include <cstddef>
#include <cstdio>

namespace quenby::common {
namespace {

// Keeps references to the caller's arguments and table, so it must not outlive them; WalkOptions
// uses it within a single expression.
class Walk {
public:
    Walk(const std::vector<std::string>& args, const std::vector<Option>& options, const TakeArgument& arguments)
        : args_(args), options_(options), arguments_(arguments), seen_(options.size(), false) {}

    Walked Run() {
        while (cursor_ < args_.size()) Step(args_[cursor_++]);
        Walked walked;
        if (help_) {
            walked.what = Walked::Help;
        } else if (version_) {
            walked.what = Walked::Version;
        } else if (!error_.empty()) {
            walked.what = Walked::Bad;
            walked.error = error_;
        }
        return walked;
    }

private:
    // An empty `why` means no mistake, so the result of a take function can be passed in directly.
    void Fail(const std::string& why) {
        if (error_.empty()) error_ = why;
    }

    void Step(const std::string& arg) {
        // "-" alone is an argument by custom (standard input).
        if (optionsEnded_ || arg.size() < 2 || arg[0] != '-') return TakeArgumentHere(arg);
        if (arg == "--") {
            optionsEnded_ = true;
            return;
        }
        std::string name = arg;
        bool hasValue = false;
        std::string value;
        std::size_t equals = arg.find('=');
        // Only long names are split, at the first "=": "--name=a=b" gives the value "a=b", while
        // "-n=x" stays whole and is unknown to Find.
        if (arg[1] == '-' && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        // Matched before the table, so an entry there with one of these names would never be
        // reached.
        bool* asked = name == "--help" || name == "-h" ? &help_ : name == "--version" ? &version_ : nullptr;
        if (asked != nullptr) {
            if (hasValue) return Fail(name + " takes no value");
            *asked = true;
            return;
        }
        std::size_t index = Find(name);
        if (index == options_.size()) return Fail("unknown option " + Quoted(name));
        const Option& option = options_[index];
        if (!option.valued && hasValue) return Fail(name + " takes no value");
        if (option.valued && !hasValue) {
            // The next argument is the value whatever it looks like: a
            // comment may well begin with "-".
            if (cursor_ == args_.size()) return Fail(name + " needs " + option.needs);
            // Moving the cursor here keeps Run from handing the value to Step as an argument of
            // its own.
            value = args_[cursor_++];
        }
        // Comes after the value is consumed; otherwise the 5 of a second "--every 5" would be
        // walked as a separate argument.
        if (option.once && seen_[index]) return Fail(name + " is given twice");
        seen_[index] = true;
        if (option.take) Fail(option.take(Given{name, value}));
    }

    // The option's place in the table, or the table's size. A letter stands
    // alone: no bundled letters, no value run on ("-ofile" is unknown).
    std::size_t Find(const std::string& name) const {
        std::size_t index = 0;
        for (; index < options_.size(); ++index) {
            const Option& option = options_[index];
            // Reading `name[1]` is in range: Step sends anything shorter than two characters to
            // TakeArgumentHere, and a name cut at "=" still has its two dashes.
            if (name[1] == '-' ? name == option.name : name.size() == 2 && name[1] == option.letter) break;
        }
        return index;
    }

    void TakeArgumentHere(const std::string& arg) {
        if (!arguments_) return Fail("unexpected argument " + Quoted(arg));
        Fail(arguments_(arg));
    }

    const std::vector<std::string>& args_;
    const std::vector<Option>& options_;
    const TakeArgument& arguments_;
    std::vector<bool> seen_;
    std::size_t cursor_ = 0;
    bool optionsEnded_ = false;
    bool help_ = false;
    bool version_ = false;
    std::string error_;
};

}  // namespace

Option Flag(std::string name, TakeOption take) {
    Option option;
    option.name = std::move(name);
    option.take = std::move(take);
    return option;
}

Option Valued(std::string name, TakeOption take) {
    Option option = Flag(std::move(name), std::move(take));
    option.valued = true;
    return option;
}

Walked WalkOptions(const std::vector<std::string>& args, const std::vector<Option>& options,
                   const TakeArgument& arguments) {
    return Walk(args, options, arguments).Run();
}

std::string OnOneLine(const std::string& text) {
    std::string shown;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and get escaped
    // as control bytes.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            // Room for the backslash, the "x", two hex digits and the terminator: a newline
            // becomes \x0A.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string Quoted(const std::string& text) { return "'" + OnOneLine(text) + "'"; }

}  // namespace quenby::common
