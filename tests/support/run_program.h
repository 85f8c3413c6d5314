// Runs a program as a user would, and keeps what it printed on each stream.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quenby::testing {

struct ProgramResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

struct ProgramOptions {
    std::string workingDir;     // empty: the test's own
    bool closeStdout = false;   // start it with standard output closed
};

// The directory of the running test program.
std::filesystem::path OwnDirectory();

// Where a program of the build is: its build path, or on Windows (where
// every program sits beside the DLL) the file of that name beside this one.
std::string BuiltProgram(const char* buildPath, const char* fileName);

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options = {});

}  // namespace quenby::testing
