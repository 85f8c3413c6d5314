// What a program run prints on each stream and its exit status, and the
// answers every program gives alike to a line that asked for its usage text
// or its version, or that was wrong.
#pragma once

#include "common/option_walk.h"

#include <string>

namespace quenby::common {

inline constexpr int kUsageStatus = 64;       // EX_USAGE
inline constexpr int kOutputLostStatus = 74;  // EX_IOERR: standard output could not be written

struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

// A program as its answers name it.
struct ProgramWords {
    std::string name;     // "quenby-lapse"
    std::string version;  // "1.0.0"
    std::string usage;    // the text --help prints, ending with a newline
};

// "PROG: WHAT" (on one line, whatever WHAT holds), then where to read more.
std::string UsageErrorText(const std::string& program, const std::string& what);

// The answer to a walked line that is not to run: the usage text or the
// version on standard output (status 0), or the usage error (status 64).
Outcome Answer(const ProgramWords& program, const Walked& line);

// Writes the outcome's two streams and returns its status; when standard
// output took not all of it, standard error says so and a status of 0
// becomes 74 (any other says more than the lost output).
int WriteOutcome(const std::string& program, const Outcome& outcome);

}  // namespace quenby::common
