// How quenby, quenby-lapse, quenby-web and quenby-host read their command
// lines: each declares a table of its options and this walks the line over
// it, so that the convention they share lives here once. Options are
// "--name value", "--name=value" or "-x value"; "--" ends them; -h/--help and
// --version count wherever they stand and whatever else is wrong (help
// first); anything else that is wrong is told in one line, the first
// mistake only. What each program says about its own values stays its own:
// a table's take function returns those words.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quenby::common {

// An option as the line gave it: spelled as written ("-o" or "--output-dir"),
// so that a message names what the person typed, and its value ("" for a flag).
struct Given {
    std::string name;
    std::string value;
};

// Takes what an option was given: "" when taken, else the one line saying why not.
using TakeOption = std::function<std::string(const Given&)>;
// The same for an argument that is not an option.
using TakeArgument = std::function<std::string(const std::string& arg)>;

struct Option {
    std::string name;  // "--every"
    char letter = 0;   // 'o' for -o; 0 for none
    bool valued = false;
    // A second one is a mistake ("--every is given twice"); otherwise each
    // one is taken in turn.
    bool once = false;
    // What "NAME needs ..." says when the value is missing.
    std::string needs = "a value";
    TakeOption take;

    Option& Letter(char c) {
        letter = c;
        return *this;
    }
    Option& Once() {
        once = true;
        return *this;
    }
    Option& Needs(std::string words) {
        needs = std::move(words);
        return *this;
    }
};

Option Flag(std::string name, TakeOption take);
Option Valued(std::string name, TakeOption take);

struct Walked {
    enum What { Run, Help, Version, Bad } what = Run;
    std::string error;  // for Bad: the first mistake, in one line
};

// Walks `args` (the arguments after the program's name). Every option and
// argument is handed on in order, also after a mistake (a program may want
// to know of a flag wherever it stood); only the first mistake is kept.
// Without `arguments`, any argument that is not an option is a mistake.
Walked WalkOptions(const std::vector<std::string>& args, const std::vector<Option>& options,
                   const TakeArgument& arguments = nullptr);

// A text from the command line as a message shows it, in quotes, with
// control bytes as \xNN so that the message stays on its line.
std::string Quoted(const std::string& text);
// The same without the quotes.
std::string OnOneLine(const std::string& text);

}  // namespace quenby::common
