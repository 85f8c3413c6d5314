// Runs a program as a user would, and keeps what it printed on each stream.
#pragma once

#include "tests/support/child_process.h"

#include <string>
#include <vector>

namespace quenby::testing {

struct ProgramResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
    bool timedOut = false;  // killed when it had not ended within the time given
};

// A program that has not ended within `timeoutMs` is killed: a hang fails
// the test that ran it instead of holding the suite.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options = {}, int timeoutMs = ChildProcess::kForever);

}  // namespace quenby::testing
